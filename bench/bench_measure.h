// What the benchmarks that compare streams with other programs share: the peak memory of a job
// in this process and of a program run beside it, and the sizes taken from the environment.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qz::bench {

constexpr double kBytesPerMB = 1024.0 * 1024.0;

// A size from the environment (a positive whole number), else the default.
inline qint64 sizeFromEnv(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 v = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && v > 0 ? v : fallback;
}

// A line "<key>: <n> kB" of /proc/self/status in bytes; 0 when absent.
inline qint64 procStatusBytes(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Resets this process's high-water mark of the resident set to its present size (Linux 4.0
// and later); false when it cannot, and then a peak read afterwards is the process's own.
inline bool resetPeakMark() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The memory a job adds to this process at its peak: the kernel's high-water mark of the
// resident set is reset when the job starts and read against the resident set the process
// had then.
class ExtraPeak {
public:
    ExtraPeak() {
        resetPeakMark();
        base_ = procStatusBytes("VmRSS");
    }
    double mb() const { return double(qMax<qint64>(0, procStatusBytes("VmHWM") - base_)) / kBytesPerMB; }

private:
    qint64 base_ = 0;
};

// A program run to its end with its wall time and peak resident set.
struct ChildRun {
    bool ok = false; // started and exited with 0
    double seconds = 0;
    double peakMb = 0;
};

// Runs argv (found on PATH), its standard output into stdoutFile when given, else to
// /dev/null. The peak comes from GNU time, which starts the program: a program started from
// this process directly would count this process's memory as its own (the kernel carries the
// resident set over into the new program's peak).
inline ChildRun runChild(const QStringList& argv, const QString& stdoutFile = QString()) {
    ChildRun out;
    QTemporaryDir dir;
    const QString peakFile = dir.filePath(QStringLiteral("peak"));
    QStringList command{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                        QStringLiteral("-o"), peakFile};
    command += argv;
    std::vector<QByteArray> args;
    for (const QString& a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> ptrs;
    for (QByteArray& a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray target = stdoutFile.isEmpty() ? QByteArray("/dev/null") : stdoutFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return out;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly))
        out.peakMb = peak.readAll().trimmed().split('\n').last().toDouble() * 1024.0 / kBytesPerMB; // kB
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

} // namespace qz::bench
