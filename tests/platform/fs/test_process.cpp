/*
 * Starts real programs, several of them shell scripts written to a temporary folder, and looks at
 * what they were given and how they ended. startDetached returns while the program may still run,
 * so its output is picked up by waitForFile. runAndWait returns once the program has ended, and
 * its output can be read at once. Both take a ProcessRequest and must name the same error for a
 * start that fails.
 */
#include "platform/fs/process.h"

#include "tests/platform/fs/fs_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qz::fs;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

// A script that writes its working folder and each argument on a line of its own.
QString argvRecorder(const QString& folder, const QString& output) {
    const QString script = folder + QStringLiteral("/record");
    // The output is written as .part and then renamed, so whoever waits for the final name never
    // finds it half written. Both paths stand unquoted in the script and must hold no spaces or
    // shell characters.
    writeFile(script, QByteArray("#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > ") +
                          QFile::encodeName(output) + ".part && mv " + QFile::encodeName(output) + ".part " +
                          QFile::encodeName(output) + "\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    return script;
}

// There is no handle to wait on after a detached start, so the file is looked for every 10 ms, for
// about 10 seconds at most.
QByteArray waitForFile(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) && timer.elapsed() < 10000)
        QThread::msleep(10);
    return readFile(path);
}

} // namespace

TEST(FsProcess, DetachedStartPassesArgumentsWithoutAShell) {
    QTemporaryDir tmp;
    const QString out = tmp.path() + QStringLiteral("/out.txt");
    const QString script = argvRecorder(tmp.path(), out);
    ProcessRequest request;
    request.program = script;
    // A shell would expand $HOME and *, split "a b" in two and run touch x. The recorder must get
    // four arguments, each unchanged.
    request.arguments = {QStringLiteral("$HOME"), QStringLiteral("a b"), QStringLiteral("; touch x"),
                         QStringLiteral("*")};
    request.folder = tmp.path();
    const StartResult result = startDetached(request);
    ASSERT_TRUE(result.ok()) << result.message.toStdString();
    EXPECT_GT(result.pid, 0);
    EXPECT_EQ(waitForFile(out), QFile::encodeName(tmp.path()) + "\n$HOME\na b\n; touch x\n*\n");
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/x")));
}

TEST(FsProcess, BareNameIsFoundInTheFolderWithoutCase) {
    QTemporaryDir tmp;
    const QString out = tmp.path() + QStringLiteral("/out.txt");
    argvRecorder(tmp.path(), out);
    ProcessRequest request;
    // The folder holds only "record", so this needs both the search in the request's folder and
    // the match without case.
    request.program = QStringLiteral("RECORD");
    request.folder = tmp.path();
    const RunResult run = runAndWait(request);
    ASSERT_TRUE(run.start.ok()) << run.start.message.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFile(out), QFile::encodeName(tmp.path()) + "\n");
}

TEST(FsProcess, FailedStartsSayWhy) {
    QTemporaryDir tmp;
    const QString text = tmp.path() + QStringLiteral("/notes.txt");
    const QString fake = tmp.path() + QStringLiteral("/fake.exe");
    ASSERT_TRUE(writeFile(text, "hello"));
    // The length 4 keeps the zero byte, which would otherwise end the string. The execute bit set
    // next takes the start past the permission check, so it fails on the format instead.
    ASSERT_TRUE(writeFile(fake, QByteArray("MZ\x90\0", 4)));
    ::chmod(QFile::encodeName(fake).constData(), 0755);

    struct Case {
        QString program;
        QString folder;
        StartError error;
    };
    const Case cases[] = {
        {tmp.path() + QStringLiteral("/missing"), QString(), StartError::NotFound},
        {QStringLiteral("no-such-program-qz"), QString(), StartError::NotFound},
        {text, QString(), StartError::NotExecutable},
        {fake, QString(), StartError::InvalidFormat},
        {QStringLiteral("/bin/true"), tmp.path() + QStringLiteral("/nodir"), StartError::BadFolder},
    };
    for (const Case& c : cases) {
        ProcessRequest request;
        request.program = c.program;
        request.folder = c.folder;
        const StartResult detached = startDetached(request);
        EXPECT_EQ(detached.error, c.error) << c.program.toStdString();
        EXPECT_FALSE(detached.message.isEmpty());
        const RunResult waited = runAndWait(request);
        EXPECT_EQ(waited.start.error, c.error) << c.program.toStdString();
        // No program ran, so there is no exit code to give.
        EXPECT_EQ(waited.exitCode, -1);
    }
}

TEST(FsProcess, WaitGivesTheExitCodeAndNotesACrash) {
    QTemporaryDir tmp;
    const QString script = tmp.path() + QStringLiteral("/exit7");
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\nexit 7\n"));
    ::chmod(QFile::encodeName(script).constData(), 0755);
    ProcessRequest request;
    request.program = script;
    RunResult run = runAndWait(request, 10);
    EXPECT_TRUE(run.start.ok());
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_FALSE(run.crashed);

    request.program = QStringLiteral("/bin/sh");
    // The shell replaces $$ with its own process number and kills itself, with a signal that
    // cannot be caught.
    request.arguments = {QStringLiteral("-c"), QStringLiteral("kill -KILL $$")};
    run = runAndWait(request, 10);
    EXPECT_TRUE(run.crashed);
    // An end by signal has no exit code either and gives the same -1 as a failed start. Use
    // start.ok() and crashed to tell the two apart.
    EXPECT_EQ(run.exitCode, -1);
}

TEST(FsProcess, ParameterTextBecomesArguments) {
    struct Case {
        const char* text;
        QStringList args;
    };
    // Double quotes hold words together and are dropped. Shell characters have no meaning, and
    // empty text gives an empty list rather than one empty argument.
    const Case cases[] = {
        {"-x 1", {"-x", "1"}},
        {"  -a   \"two words\" ", {"-a", "two words"}},
        {"$(rm -rf ~) ; |", {"$(rm", "-rf", "~)", ";", "|"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitArguments(QString::fromUtf8(c.text)), c.args) << c.text;
}
