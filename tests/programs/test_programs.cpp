// Every program started as its users start it, on a demo installation (a configuration with
// an ERP database, the takeover's sample files), once in German and once in English: its first
// window is saved to the test artefacts folder as <program>_<de|en>.png, and its stderr carries
// none of the platform layer's notes. The backup tool's unattended run, as a scheduled task
// starts it, prints only its own messages too.
#include "platform/translate/translate.h"
#include "tests/support/artefacts.h"
#include "tests/support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Limits each single wait; a program that hangs is waited for twice, before and after it is
// killed.
constexpr int kRunTimeoutMs = 60000;

// Each name serves both as the file to copy and start and as the first part of its picture's name.
const char* const kPrograms[] = {"vrax3",          "qzssetup3",        "QZSADMIN3",
                                 "qzsliveupdate3", "qzdatabasebackup", "qzkdi_from_ascii",
                                 "QZSOskilKDI3",   "QZSVRAX2DATEN"};
// Files a program reads beside itself.
const char* const kBesideFiles[] = {"qzssetup3.sil", "erp3.sib"};

// The notes of Qt's platform layer that must not reach a user's (or cron's) stderr.
const char* const kNoise[] = {"This plugin does not support", "propagateSizeHints", "qt.qpa."};

QString artefacts() {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

// An exit code of -1 stands for a program that did not end normally.
struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString stderrText;
};

// The installation is built once and shared by the tests, so its state is static: gtest makes a
// new fixture object per test. A test first checks demoReady, then starts programs through run(),
// which gives each the same redirected environment.
class ProgramsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_programs";
            // QCoreApplication keeps referring to argc and argv for as long as it lives, so they
            // must be static rather than locals of this call.
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        env = new qz::test::TempRegistry;
        prog = env->path() + QStringLiteral("/prog/");
        QDir().mkpath(prog);
        // The copies keep their execute permission, as QFile::copy takes over the permissions of
        // the source.
        for (const char* p : kPrograms)
            QFile::copy(QStringLiteral(QZ_PROGRAM_DIR "/") + QLatin1String(p), prog + QLatin1String(p));
        for (const char* f : kBesideFiles)
            QFile::copy(QStringLiteral(QZ_PROGRAM_DIR "/") + QLatin1String(f), prog + QLatin1String(f));
        // environment() names this file to the offscreen platform, so it has to exist before the
        // first run() below.
        QFile screen(env->path() + QStringLiteral("/screen.json"));
        if (screen.open(QIODevice::WriteOnly))
            screen.write(R"({"screens": [{"name": "office", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screen.close();
        // The main program the starter and the live update look for beside themselves.
        QFile erp(prog + QStringLiteral("VRAX3.BIN"));
        if (erp.open(QIODevice::WriteOnly)) erp.write("#!/bin/sh\nexit 0\n");
        erp.close();
        // A file made through QFile is not executable by itself. The bit is set before the copy
        // below so that the copy has it too; both spellings are needed where file names are
        // case-sensitive.
        erp.setPermissions(erp.permissions() | QFile::ExeOwner);
        QFile::copy(prog + QStringLiteral("VRAX3.BIN"), prog + QStringLiteral("vrax3.bin"));
        // The demo setup goes through run() as well, so it is given the same registry,
        // configuration and data folders as the programs tested later.
        const ProgramRun demo =
            run(QStringLiteral(QZ_LEGACY_DEMO_SETUP),
                {env->path() + QStringLiteral("/QZROOT"), env->path() + QStringLiteral("/samples")});
        // The outcome is kept instead of checked here, so each test can stop with the setup's
        // stderr as its message.
        demoReady = demo.finished && demo.exitCode == 0;
        demoMessage = demo.stderrText;
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }

    static QProcessEnvironment environment() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // A screen of an office workstation, 1280 x 1024 (the offscreen default is 800 x 600).
        e.insert(QStringLiteral("QT_QPA_PLATFORM"),
                 QStringLiteral("offscreen:configfile=") + env->path() + QStringLiteral("/screen.json"));
        // These three point into the temporary folder, so the programs get neither the registry
        // folder nor the configuration and data folders of whoever runs the tests.
        e.insert(QStringLiteral("QZ_REGISTRY_DIR"), env->registryDir());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), env->path() + QStringLiteral("/config"));
        e.insert(QStringLiteral("XDG_DATA_HOME"), env->path() + QStringLiteral("/data"));
        // A value inherited from the caller would otherwise reach runs that want no picture; run()
        // sets it again only when given a path.
        e.remove(QStringLiteral("QZ_WINDOW_SHOT"));
        return e;
    }

    static ProgramRun run(const QString& program, const QStringList& args, const QString& shot = {}) {
        QProcessEnvironment e = environment();
        if (!shot.isEmpty()) e.insert(QStringLiteral("QZ_WINDOW_SHOT"), shot);
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(prog);
        // A program that reads its input meets the end of file at once instead of waiting for a
        // terminal.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(program, args);
        ProgramRun r;
        // False covers a program that could not be started as well as one that ran too long, so
        // callers look at finished before the exit code.
        r.finished = p.waitForFinished(kRunTimeoutMs);
        if (!r.finished) {
            p.kill();
            // The second wait collects the killed process before QProcess is destroyed, which
            // would otherwise happen while it may still be running.
            p.waitForFinished(kRunTimeoutMs);
        }
        // After a crash or a kill exitCode() has no meaning, so -1 takes its place and cannot pass
        // for success.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // A plain, case-sensitive search for the known fragments; other output passes. On a hit the
    // whole stderr is shown.
    static void expectNoNoise(const ProgramRun& r, const QString& what) {
        for (const char* n : kNoise)
            EXPECT_FALSE(r.stderrText.contains(QLatin1String(n))) << what.toStdString() << ":\n"
                                                                  << r.stderrText.toStdString();
    }

    static qz::test::TempRegistry* env;
    static QString prog;
    static bool demoReady;
    static QString demoMessage;
};

qz::test::TempRegistry* ProgramsTest::env = nullptr;
QString ProgramsTest::prog;
bool ProgramsTest::demoReady = false;
QString ProgramsTest::demoMessage;

TEST_F(ProgramsTest, FirstWindowOfEveryProgramInGermanAndEnglish) {
    ASSERT_TRUE(demoReady) << demoMessage.toStdString();
    const struct {
        int language;
        const char* code;
    } languages[] = {{qz::translate::kGerman, "de"}, {qz::translate::kEnglish, "en"}};
    for (const auto& l : languages) {
        // The language is stored before any program of the round starts.
        ASSERT_TRUE(qz::translate::writeUserLanguage(l.language));
        for (const char* p : kPrograms) {
            const QString name = QLatin1String(p) + QLatin1Char('_') + QLatin1String(l.code);
            const QString shot = artefacts() + name + QStringLiteral(".png");
            // A picture left by an earlier run would satisfy the checks below even if this run
            // saved none.
            QFile::remove(shot);
            const ProgramRun r = run(prog + QLatin1String(p), {}, shot);
            // Stops the entire test, the second language included, whereas the EXPECT checks below
            // let the remaining programs run.
            ASSERT_TRUE(r.finished) << name.toStdString();
            EXPECT_EQ(r.exitCode, 0) << name.toStdString() << ":\n" << r.stderrText.toStdString();
            const QImage image(shot);
            EXPECT_FALSE(image.isNull()) << name.toStdString() << ":\n" << r.stderrText.toStdString();
            // A missing or unreadable picture has width 0 and fails here too; beyond that, the
            // bound rejects a window too small to be a real one.
            EXPECT_GE(image.width(), 300) << name.toStdString();
            expectNoNoise(r, name);
        }
    }
}

TEST_F(ProgramsTest, AnUnattendedBackupPrintsOnlyItsOwnMessages) {
    ASSERT_TRUE(demoReady) << demoMessage.toStdString();
    const QString dest = env->path() + QStringLiteral("/archives");
    QDir().mkpath(dest);
    // No picture path is passed, so the tool runs without QZ_WINDOW_SHOT, and its arguments alone
    // must make it finish.
    const ProgramRun r = run(prog + QStringLiteral("qzdatabasebackup"),
                             {QStringLiteral("db=erpconfig"), QStringLiteral("unattended"),
                              QStringLiteral("autoexit"), QStringLiteral("destination=") + dest});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    // An exit code of 0 does not show that anything was written, so at least one plain file must
    // lie directly in the new folder.
    EXPECT_FALSE(QDir(dest).entryList(QDir::Files).isEmpty());
    expectNoNoise(r, QStringLiteral("unattended backup"));
}

} // namespace
