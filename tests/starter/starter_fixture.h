// Shared set-up of the starter tests: a temporary registry, XDG folders, a program folder
// with a stand-in VRAX3.BIN that records its arguments, and a data root.
#pragma once

#include "foundation/erpsettingsunit.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace qz::test {

inline bool writeFile(const QString& path, const QByteArray& data, bool executable = false) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) return false;
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stand-in main program: writes each argument on a line of started.txt beside it (renamed
// into place when complete), its session id to session.txt and its working folder to cwd.txt.
inline QByteArray standInProgram(const QByteArray& tag = "stand-in") {
    return "#!/bin/sh\n"
           "# " +
           tag +
           "\n"
           "dir=$(dirname \"$0\")\n"
           "pwd > \"$dir/cwd.txt\"\n"
           "cut -d' ' -f6 /proc/$$/stat > \"$dir/session.txt\"\n"
           "echo " +
           tag +
           " > \"$dir/program.txt\"\n"
           ": > \"$dir/started.tmp\"\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/started.tmp\"; done\n"
           "mv \"$dir/started.tmp\" \"$dir/started.txt\"\n";
}

// Waits up to ten seconds for a file that a started process writes.
inline bool waitForFile(const QString& path) {
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired()) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

inline QStringList recordedArguments(const QString& file) {
    QString text = QString::fromUtf8(readFile(file));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

class StarterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_starter";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.append({var, qgetenv(var)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(env.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(env.path() + QStringLiteral("/data")));
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
        prog = env.path() + QStringLiteral("/prog/");
        root = env.path() + QStringLiteral("/QZROOT/");
        QDir().mkpath(prog);
        QDir().mkpath(root + QStringLiteral("UPDATES"));
        starterPath = prog + QStringLiteral("vrax3");
    }

    void TearDown() override {
        qz::ui::setMessageHandler({});
        for (const auto& [var, value] : saved) {
            if (value.isEmpty())
                qunsetenv(var);
            else
                qputenv(var, value);
        }
    }

    // Writes configurations (name, description) with the data root of the fixture.
    void addConfigs(const QStringList& names, const QString& lastActive = {}) {
        tqzERPsettings s;
        for (const QString& n : names) {
            __qzerp_config c;
            c.id = 0;
            c.name = n;
            c.description = QStringLiteral("Beschreibung ") + n;
            c.qzroot = root;
            c.stdADS_LOCAL = true;
            ASSERT_TRUE(s.config_write(c));
        }
        s.config_delete(QStringLiteral("erpconfig")); // the default one the first read made
        qz::registry::Registry r;
        ASSERT_TRUE(r.openKey(tqzERPsettings::initKey(), true));
        r.writeString(QStringLiteral("LastActiveDB"), lastActive);
    }

    void installStandIn() {
        ASSERT_TRUE(writeFile(prog + QStringLiteral("VRAX3.BIN"), standInProgram(), true));
    }
    QString started() const { return prog + QStringLiteral("started.txt"); }

    TempRegistry env;
    QList<QPair<const char*, QByteArray>> saved;
    QStringList messages;
    QString prog, root, starterPath;
};

} // namespace qz::test
