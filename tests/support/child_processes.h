// Test helper: several workstations at once, as copies of the running test program.
//
// The test starts ChildProcesses with the name of a DISABLED_ test of the same program; each
// copy runs only that test, with QZ_TEST_CHILD_INDEX (0, 1, ...) and the test's own variables in
// its environment, and reports through its exit code (a failed expectation fails the test).
// Children that call childBarrier() wait there until every child still running has reached it;
// then all go on together (the parent may act first, onBarrier). A child's other output lines
// reach onLine; the whole output is kept for the failure message. run() is bounded in time: a
// child still running at the deadline is killed and the run fails.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace qz::test {

inline constexpr const char* kChildIndexVariable = "QZ_TEST_CHILD_INDEX";
inline constexpr const char* kChildReadyLine = "qz-child-ready";

// The index of this child process; -1 in the test itself.
inline int childIndex() {
    bool ok = false;
    const int i = qEnvironmentVariable(kChildIndexVariable).toInt(&ok);
    return ok ? i : -1;
}

// How many workstations a test starts at once: QZ_TEST_WORKSTATIONS (2 to 16), else 4.
inline int workstations() {
    bool ok = false;
    const int n = qEnvironmentVariable("QZ_TEST_WORKSTATIONS").toInt(&ok);
    return ok && n >= 2 && n <= 16 ? n : 4;
}

// A variable the parent handed to its children.
inline QString childValue(const char* name) {
    return qEnvironmentVariable(name);
}

// In a child: waits until the parent lets all children go on together.
inline void childBarrier() {
    std::fprintf(stdout, "\n%s\n", kChildReadyLine);
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
}

// In a child: tells the parent a line at once (for onLine).
inline void childSay(const QString& line) {
    std::fprintf(stdout, "\n%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class ChildProcesses {
public:
    // Called in the parent once all running children have reached a barrier (round 0, 1, ...),
    // before they go on.
    std::function<void(int round)> onBarrier;
    // Each line a child writes, other than its barrier lines.
    std::function<void(int child, const QString& line)> onLine;

    // Runs `count` copies of this program, each running only `test` (Suite.DISABLED_Name), and
    // waits until all have ended, at most timeoutMs. True when all ended in time with exit code 0.
    bool run(const QString& test, int count, const QMap<QString, QString>& variables, int timeoutMs) {
        children_.clear();
        round_ = 0;
        timedOut_ = false;
        QEventLoop loop;
        int running = count;
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<Child>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kChildIndexVariable), QString::number(i));
            for (auto it = variables.begin(); it != variables.end(); ++it)
                env.insert(it.key(), it.value());
            c->process.setProcessEnvironment(env);
            c->process.setProcessChannelMode(QProcess::MergedChannels);
            QObject::connect(&c->process, &QProcess::readyReadStandardOutput, &loop, [this, i] { read(i); });
            QObject::connect(&c->process, &QProcess::finished, &loop, [this, i, &running, &loop] {
                read(i);
                children_[size_t(i)]->ended = true;
                if (--running == 0) loop.quit();
                release();
            });
            children_.push_back(std::move(c));
        }
        for (auto& c : children_)
            c->process.start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--gtest_filter=") + test,
                              QStringLiteral("--gtest_also_run_disabled_tests"),
                              QStringLiteral("--gtest_brief=1")});
        for (auto& c : children_)
            if (!c->process.waitForStarted(timeoutMs)) {
                killAll();
                return false;
            }
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [this, &loop] {
            timedOut_ = true;
            killAll();
            loop.quit();
        });
        deadline.start(timeoutMs);
        if (running > 0) loop.exec();
        for (auto& c : children_)
            c->process.waitForFinished(timeoutMs);
        bool ok = !timedOut_;
        for (auto& c : children_)
            ok = ok && c->process.exitStatus() == QProcess::NormalExit && c->process.exitCode() == 0;
        return ok;
    }

    // Ends a child at once (SIGKILL), as a workstation that is switched off.
    void kill(int child) { children_[size_t(child)]->process.kill(); }
    bool timedOut() const { return timedOut_; }
    bool killed(int child) const {
        return children_[size_t(child)]->process.exitStatus() == QProcess::CrashExit;
    }
    // Every child's output, for the failure message.
    std::string report() const {
        QString out;
        if (timedOut_) out += QStringLiteral("(timed out)\n");
        for (size_t i = 0; i < children_.size(); ++i)
            out += QStringLiteral("--- child %1 (exit %2):\n%3\n")
                       .arg(i)
                       .arg(children_[i]->process.exitCode())
                       .arg(children_[i]->output);
        return out.toStdString();
    }

private:
    struct Child {
        QProcess process;
        QString output;
        QByteArray partial;
        bool waiting = false;
        bool ended = false;
    };

    void read(int i) {
        Child& c = *children_[size_t(i)];
        c.partial += c.process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = c.partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(c.partial.left(nl));
            c.partial.remove(0, nl + 1);
            if (line == QLatin1String(kChildReadyLine)) {
                c.waiting = true;
                release();
                continue;
            }
            if (line.isEmpty()) continue;
            c.output += line + QLatin1Char('\n');
            if (onLine) onLine(i, line);
        }
    }
    // Lets the children at the barrier go on once every running child is there.
    void release() {
        bool any = false;
        for (auto& c : children_) {
            if (c->ended) continue;
            if (!c->waiting) return;
            any = true;
        }
        if (!any) return;
        if (onBarrier) onBarrier(round_);
        ++round_;
        for (auto& c : children_)
            if (!c->ended && c->waiting) {
                c->waiting = false;
                c->process.write("go\n");
            }
    }
    void killAll() {
        for (auto& c : children_)
            if (c->process.state() != QProcess::NotRunning) c->process.kill();
    }

    std::vector<std::unique_ptr<Child>> children_;
    int round_ = 0;
    bool timedOut_ = false;
};

} // namespace qz::test
