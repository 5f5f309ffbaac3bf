/*
 * Runs the environment, temporary name, copy, recycle, program start and folder helpers against
 * real files and processes. Started programs are small shell scripts that record their working
 * folder and arguments in a file, which the tests then compare byte for byte. Starts that do not
 * wait need waitForFile before the record is read; starts that wait can be checked at once. Error
 * messages are caught by a replaced reporter, and environment changes are confined to guards, so
 * the process is left as it was found.
 */
#include "foundation/ztools_shellapi.h"

#include "platform/fs/error_report.h"
#include "platform/fs/file_ops.h"
#include "tests/platform/fs/fs_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qz::fs::test::EnvGuard;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

// Keeps just the permission bits. A path that cannot be read gives 0 because the struct starts
// zeroed.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Writes the script and gives it mode 0755 so that it can be started directly. A failed ASSERT
// ends this helper but not the test that called it.
void makeExecutable(const QString& path, const QByteArray& script) {
    ASSERT_TRUE(writeFile(path, script));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

// A script that writes its working folder and its arguments, one per line, to "out".
QString recorder(const QString& folder, const QString& name = QStringLiteral("record")) {
    const QString script = folder + QLatin1Char('/') + name;
    // The record is written to out.part and renamed when complete, so a test that polls for out
    // cannot read half of it. The quoted "$@" keeps an argument with blanks on one line.
    makeExecutable(script, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                               QFile::encodeName(folder) + "/out.part\" && mv \"" +
                               QFile::encodeName(folder) + "/out.part\" \"" + QFile::encodeName(folder) +
                               "/out\"\n");
    return script;
}

// Polls for up to ten seconds, because a start without waiting returns before the script has
// finished. After a timeout the file is read all the same and the caller's comparison fails.
QByteArray waitForFile(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) && timer.elapsed() < 10000)
        QThread::msleep(10);
    return readFile(path);
}

// Collects error messages in place of the current reporter for as long as the object lives.
class ErrorCapture {
public:
    ErrorCapture() {
        // The reporter holds this object's address, so the destructor has to put the previous one
        // back before the message list goes away.
        m_previous = qz::fs::setErrorReporter([this](const QString& m) { messages.append(m); });
    }
    ~ErrorCapture() { qz::fs::setErrorReporter(m_previous); }
    QStringList messages;

private:
    qz::fs::ErrorReporter m_previous;
};

// The tests below run with their own Trash.
class ShellApiTest : public ::testing::Test {
protected:
    QTemporaryDir data;
    QTemporaryDir work;
    // Needs data to be constructed first, since its path becomes the value.
    EnvGuard dataHome{"XDG_DATA_HOME", data.path()};
    QString w(const QString& name) const { return work.path() + QLatin1Char('/') + name; }
    QString trashed(const QString& name) const {
        return data.path() + QStringLiteral("/Trash/files/") + name;
    }
};

} // namespace

TEST(QzEnvironment, UpperCasedTrimmedButPathsKeepTheirCase) {
    struct Case {
        std::optional<QString> value;
        QString expected;
    };
    // Values are trimmed, and upper-cased unless they are paths, whose case matters here. The
    // longest value accepted has 254 characters; one more gives an empty result, as does an unset
    // variable.
    const Case cases[] = {
        {QStringLiteral("  pc-Lager  "), QStringLiteral("PC-LAGER")},
        {QStringLiteral("/tmp/x"), QStringLiteral("/tmp/x")},
        {QStringLiteral(" /home/Anna/Temp "), QStringLiteral("/home/Anna/Temp")},
        {QString(254, QLatin1Char('a')), QString(254, QLatin1Char('A'))},
        {QString(255, QLatin1Char('a')), QString()},
        {std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        // The guard lives for one pass, so no case sees the value of the one before.
        EnvGuard guard("QZ_TEST_VALUE", c.value);
        EXPECT_EQ(qzGetEnvironmentVariable(QStringLiteral("QZ_TEST_VALUE")), c.expected);
    }
    EXPECT_EQ(qzGetEnvironmentVariable(QString()), QString());
}

TEST(QzEnvironment, WindowsNamesHaveValuesHereToo) {
    // Both names are unset to force the substitutes: the upper-cased host name and some non-empty
    // user name.
    EnvGuard computer("COMPUTERNAME", std::nullopt);
    EnvGuard user("USERNAME", std::nullopt);
    EXPECT_EQ(qzGetEnvironmentVariable(QStringLiteral("COMPUTERNAME")),
              QSysInfo::machineHostName().toUpper());
    EXPECT_FALSE(qzGetEnvironmentVariable(QStringLiteral("USERNAME")).isEmpty());
    EnvGuard temp("TEMP", std::nullopt);
    EXPECT_TRUE(QDir::isAbsolutePath(qzGetEnvironmentVariable(QStringLiteral("TEMP"))));
}

TEST(QzTempName, CreatedExclusivelyInTheUntouchedTempFolder) {
    QTemporaryDir tmp;
    // The mixed case would be lost if the temporary path were upper-cased like other values, and
    // the files would then miss this folder.
    const QString folder = tmp.path() + QStringLiteral("/MixedCase");
    ASSERT_TRUE(QDir().mkpath(folder));
    EnvGuard temp("TEMP", folder);
    const QString first = qzMakeTempFilename(QStringLiteral("erpdb.add."), QStringLiteral(".gzip"));
    const QString second = qzMakeTempFilename(QStringLiteral("erpdb.add."), QStringLiteral(".gzip"));
    // The name is the prefix, 17 digits, an optional dash with a number, and the suffix. The
    // optional part leaves room for telling apart two names with the same digits. The folder is
    // escaped because its characters could mean something in a pattern.
    const QRegularExpression pattern(QRegularExpression::escape(folder + QStringLiteral("/erpdb.add.")) +
                                     QStringLiteral("\\d{17}(-\\d+)?\\.gzip"));
    EXPECT_TRUE(pattern.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(pattern.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
    // The file already exists when the name is returned, so no other process can take the name in
    // between. Mode 0600 keeps it to its owner.
    EXPECT_TRUE(QFileInfo(first).isFile());
    EXPECT_EQ(modeOf(first), mode_t(0600));

    const QString dir = qzMakeTempDirname(QStringLiteral("qzopdm"), QString());
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(dir.startsWith(folder + QStringLiteral("/qzopdm")));
}

TEST(QzTempName, WithoutTempTheUsersOwnFolderIsUsed) {
    // With both variables unset, no folder is given from outside and the function has to pick its
    // own.
    EnvGuard temp("TEMP", std::nullopt);
    EnvGuard tmpdir("TMPDIR", std::nullopt);
    const QString name = qzMakeTempFilename(QStringLiteral("qz"), QStringLiteral(".tmp"));
    ASSERT_TRUE(QDir::isAbsolutePath(name)) << name.toStdString();
    // Mode 0700 shows that the folder is private to the user and not the shared temporary one.
    EXPECT_EQ(modeOf(QFileInfo(name).absolutePath()), mode_t(0700));
    // This file lies outside the test's temporary folders, so nothing else would remove it.
    QFile::remove(name);
}

TEST_F(ShellApiTest, RecycleFileGoesToTheTrash) {
    ASSERT_TRUE(writeFile(w(QStringLiteral("Old.LNG")), "x"));
    EXPECT_TRUE(qzRecycleFile(w(QStringLiteral("old.lng")))); // found without case
    // The trash entry has the spelling on disk, not the one asked for.
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("Old.LNG"))));
    EXPECT_FALSE(qzRecycleFile(w(QStringLiteral("missing"))));
    EXPECT_FALSE(qzRecycleFile(QString()));
}

TEST_F(ShellApiTest, CopyResultsAndModes) {
    const QString tool = w(QStringLiteral("tool"));
    makeExecutable(tool, "#!/bin/sh\n");
    ASSERT_TRUE(writeFile(w(QStringLiteral("dest")), "kept"));

    // The third argument allows overwriting and the fourth removes the source afterwards. Result 1
    // means that the destination existed and nothing was changed.
    EXPECT_EQ(qzCopyFile(tool, w(QStringLiteral("dest")), false, false), 1);
    EXPECT_EQ(readFile(w(QStringLiteral("dest"))), QByteArray("kept"));

    EXPECT_EQ(qzCopyFile(tool, w(QStringLiteral("dest")), true, false), 0);
    EXPECT_EQ(readFile(w(QStringLiteral("dest"))), QByteArray("#!/bin/sh\n"));
    // The copy takes over the source's mode, so a copied program can still be started.
    EXPECT_EQ(modeOf(w(QStringLiteral("dest"))), mode_t(0755));
    // The overwritten file is recycled, not lost.
    EXPECT_EQ(readFile(trashed(QStringLiteral("dest"))), QByteArray("kept"));

    // A move is a copy after which the source goes to the trash, so it can still be recovered from
    // there.
    EXPECT_EQ(qzCopyFile(tool, w(QStringLiteral("moved")), false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(tool));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("tool"))));
    EXPECT_EQ(modeOf(w(QStringLiteral("moved"))), mode_t(0755));
}

TEST_F(ShellApiTest, CopyErrorsRaiseAndKeepTheSource) {
    EXPECT_THROW(qzCopyFile(w(QStringLiteral("missing")), w(QStringLiteral("d")), false, true),
                 qz::fs::IoError);
    // A failed copy must not leave an empty destination that looks like a result.
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("d"))));

    ASSERT_TRUE(writeFile(w(QStringLiteral("src")), "s"));
    ASSERT_TRUE(QDir().mkpath(w(QStringLiteral("folder/inner"))));
    // A folder in the destination's place is neither trashed nor written into.
    EXPECT_THROW(qzCopyFile(w(QStringLiteral("src")), w(QStringLiteral("folder")), true, true),
                 qz::fs::IoError);
    EXPECT_TRUE(QFileInfo(w(QStringLiteral("folder/inner"))).isDir());
    EXPECT_EQ(readFile(w(QStringLiteral("src"))), QByteArray("s"));
    // Moving was asked for, but the source may be recycled only after the copy has succeeded.
    EXPECT_THROW(qzCopyFile(w(QStringLiteral("src")), w(QStringLiteral("nodir/x")), false, true),
                 qz::fs::IoError);
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("src"))));
}

TEST_F(ShellApiTest, StartProgramTakesDatabaseParametersAsArguments) {
    recorder(work.path());
    ErrorCapture errors;
    struct Case {
        QString file;
        QString parameters;
        QByteArray args;
    };
    // A {parameter:...:} block in the file name replaces the separate parameters, with or without
    // a blank before it. Its text is split at blanks and quotes, but no shell sees it: $(touch
    // pwned); arrives as the two arguments $(touch and pwned);. Where the closing :} is absent,
    // the program starts with no arguments at all, not even the separate ones.
    const Case cases[] = {
        {w(QStringLiteral("record {parameter:-x 1:}")), QStringLiteral("ignored"), "-x\n1\n"},
        {w(QStringLiteral("record{parameter:$(touch pwned); \"a b\" `id`:}")), QString(),
         "$(touch\npwned);\na b\n`id`\n"},
        {w(QStringLiteral("record {parameter:-x 1")), QStringLiteral("ignored"), ""},
        {w(QStringLiteral("record")), QStringLiteral("--flag \"with blank\""), "--flag\nwith blank\n"},
        {w(QStringLiteral("RECORD.exe")), QStringLiteral("a"), "a\n"}, // Windows name of the program
    };
    for (const Case& c : cases) {
        // Removes the record of the previous case; otherwise waitForFile would return that one at
        // once.
        QFile::remove(w(QStringLiteral("out")));
        ASSERT_EQ(qzStartProgram(c.file, QString(), c.parameters), 0) << c.file.toStdString();
        // An empty folder means the program's own folder.
        EXPECT_EQ(waitForFile(w(QStringLiteral("out"))), QFile::encodeName(work.path()) + "\n" + c.args)
            << c.file.toStdString();
    }
    // A shell would have run the touch command and left this file in the working folder.
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("pwned"))));
    EXPECT_TRUE(errors.messages.isEmpty());
}

TEST_F(ShellApiTest, StartFailureIsReported) {
    ErrorCapture errors;
    // A start that fails gives -1 and one message that names the program.
    EXPECT_EQ(qzStartProgram(w(QStringLiteral("missing-tool")), QString(), QString()), -1);
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_TRUE(errors.messages[0].contains(QStringLiteral("missing-tool")));
    // An elevated start shows no error dialogs.
    EXPECT_EQ(qzStartProgram(w(QStringLiteral("missing-tool")), QString(), QString(), true), -1);
    EXPECT_EQ(errors.messages.size(), 1);

    // The length is given because the data ends in a NUL, at which a plain string conversion would
    // stop. The executable bit is set below so that permissions are not the reason for the
    // failure.
    ASSERT_TRUE(writeFile(w(QStringLiteral("fake.exe")), QByteArray("MZ\x90\0", 4)));
    ::chmod(QFile::encodeName(w(QStringLiteral("fake.exe"))).constData(), 0755);
    EXPECT_EQ(
        qzShellExecute(QStringLiteral("open"), w(QStringLiteral("fake.exe")), QString(), QString(), 1, true),
        -1);
    EXPECT_EQ(
        qzShellExecute(QStringLiteral("Open"), w(QStringLiteral("fake.exe")), QString(), QString(), 1, false),
        -1);
    // An unknown verb is refused and reported like a failed start.
    EXPECT_EQ(qzShellExecute(QStringLiteral("frobnicate"), w(QStringLiteral("fake.exe")), QString(),
                             QString(), 1, false),
              -1);
    // One message from the first start and one from each of the three calls above; the elevated
    // start added none.
    EXPECT_EQ(errors.messages.size(), 4);
}

TEST_F(ShellApiTest, DocumentsOpenThroughXdgOpen) {
    // A stand-in xdg-open first in PATH records what it was asked to open.
    const QString bin = w(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    recorder(bin, QStringLiteral("xdg-open"));
    EnvGuard path("PATH", bin + QStringLiteral(":") + QString::fromLocal8Bit(qgetenv("PATH")));
    const QString document = w(QStringLiteral("Angebot 7.pdf"));
    ASSERT_TRUE(writeFile(document, "%PDF"));

    // The document is found despite the different case, and xdg-open gets the spelling on disk.
    // The -x is dropped, since parameters belong to programs and not to documents.
    ASSERT_EQ(qzStartProgram(w(QStringLiteral("angebot 7.PDF")), QString(), QStringLiteral("-x")), 0);
    EXPECT_EQ(waitForFile(bin + QStringLiteral("/out")),
              QFile::encodeName(work.path()) + "\n" + QFile::encodeName(document) + "\n");
    // Without this, the check after the next call could pass or fail on the old record.
    QFile::remove(bin + QStringLiteral("/out"));
    EXPECT_EQ(qzShellExecute(QStringLiteral("open"), QStringLiteral("https://example.org/a?b=1"), QString(),
                             work.path(), 1, true),
              0);
    // Read without polling, because the last argument above made the call wait until the script
    // had ended.
    EXPECT_EQ(readFile(bin + QStringLiteral("/out")),
              QFile::encodeName(work.path()) + "\nhttps://example.org/a?b=1\n");
}

TEST_F(ShellApiTest, ShellExecuteWaitsForTheExitCodeWhileEventsRun) {
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // A process can hold just one QCoreApplication, so one is made only if the test runner has
    // none. Timers need it to fire.
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    // The script ends with its first argument as exit code, so the parameter 3 has to come back as
    // the result.
    makeExecutable(w(QStringLiteral("slow")), "#!/bin/sh\nsleep 0.3\nexit \"$1\"\n");
    bool timerRan = false;
    // A timer of zero length fires only when events are processed. It can therefore run only if
    // the wait below keeps the event loop going during the 0.3 seconds.
    QTimer::singleShot(0, [&timerRan]() { timerRan = true; });
    EXPECT_EQ(qzShellExecute(QStringLiteral("open"), w(QStringLiteral("slow")), QStringLiteral("3"),
                             work.path(), 1, true),
              3);
    EXPECT_TRUE(timerRan);
    // An empty verb is accepted as well. This call does not wait, and 0 stands for a successful
    // start.
    EXPECT_EQ(
        qzShellExecute(QString(), QStringLiteral("/bin/true"), QStringLiteral("3"), QString(), 1, false), 0);
}

TEST(QzFolders, AddBackslashAndCheckDirExists) {
    struct Case {
        QString in;
        QString out;
    };
    // The path is trimmed and ends in exactly one slash. Blank input becomes empty and gets no
    // slash, since that would turn it into the root folder.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("  /data/a  "), QStringLiteral("/data/a/")},
        {QStringLiteral("/data/a/"), QStringLiteral("/data/a/")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        QString path = c.in;
        qzAddBackslash(path);
        EXPECT_EQ(path, c.out) << c.in.toStdString();
    }

    QTemporaryDir tmp;
    const QString data = tmp.path() + QStringLiteral("/Data");
    ASSERT_TRUE(QDir().mkpath(data));
    EXPECT_TRUE(qzCheckDirExists(data, false));
    EXPECT_TRUE(qzCheckDirExists(data + QStringLiteral("/"), false));
    // The folder is found although its name is given in another case.
    EXPECT_TRUE(qzCheckDirExists(tmp.path() + QStringLiteral("/DATA/"), false));
    EXPECT_FALSE(qzCheckDirExists(tmp.path() + QStringLiteral("/none"), false));
    // With the second argument true the folder is created, here with all three levels.
    EXPECT_TRUE(qzCheckDirExists(tmp.path() + QStringLiteral("/a/b/c/"), true));
    EXPECT_TRUE(QFileInfo(tmp.path() + QStringLiteral("/a/b/c")).isDir());
    // An empty path is refused even when creation is allowed.
    EXPECT_FALSE(qzCheckDirExists(QString(), true));
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/file"), ""));
    EXPECT_FALSE(qzCheckDirExists(tmp.path() + QStringLiteral("/file"), false));

    qzCreateDir(tmp.path() + QStringLiteral("/one"));
    // Just one level is made: two does not exist, so levels cannot be created, and the call
    // returns without raising.
    qzCreateDir(tmp.path() + QStringLiteral("/two/levels"));
    EXPECT_TRUE(QFileInfo(tmp.path() + QStringLiteral("/one")).isDir());
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/two")));
}

TEST(QzFileList, AppendsMatchingFilesOnly) {
    QTemporaryDir tmp;
    for (const char* name : {"a.LNG", "b.lng", ".c.lng", "d.txt"})
        ASSERT_TRUE(writeFile(tmp.path() + QLatin1Char('/') + QLatin1String(name), ""));
    // A folder whose name fits the mask, to show that it is not listed as a file.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("e.lng")));

    QStringList list{QStringLiteral("kept")};
    EXPECT_TRUE(qzGetFileList(tmp.path(), QStringLiteral("*.lng"), list, false));
    // The matches are added after the existing entry. Hidden files count, and the mask ignores
    // case.
    EXPECT_EQ(list, QStringList({"kept", ".c.lng", "a.LNG", "b.lng"}));

    QStringList withPath;
    // An empty mask stands for all files here, so the four files are listed and the folder is not.
    EXPECT_TRUE(qzGetFileList(tmp.path() + QStringLiteral("/"), QString(), withPath, true));
    EXPECT_EQ(withPath.size(), 4);
    EXPECT_TRUE(withPath.contains(tmp.path() + QStringLiteral("/d.txt")));
    QStringList none;
    // A folder that does not exist is no error; the call succeeds and adds nothing.
    EXPECT_TRUE(qzGetFileList(tmp.path() + QStringLiteral("/missing"), QString(), none, true));
    EXPECT_TRUE(none.isEmpty());
}

TEST(QzFileSize, LargeFilesMissingFilesAndUnreadableFiles) {
    QTemporaryDir tmp;
    const QString big = tmp.path() + QStringLiteral("/big.bin");
    // 3221225477 bytes, above the 2147483647 that a signed 32-bit number can hold, so a size cut
    // to 32 bits would come back wrong.
    const qint64 size = 3LL * 1024 * 1024 * 1024 + 5; // sparse, takes no space
    const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to the full size without writing data.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    EXPECT_EQ(qzGetFileSize(big), size);
    EXPECT_EQ(qzGetFileSize(tmp.path() + QStringLiteral("/BIG.BIN")), size);
    EXPECT_EQ(qzGetFileSize(tmp.path() + QStringLiteral("/missing")), 0);
    // A folder counts as size 0, just like a file that does not exist.
    EXPECT_EQ(qzGetFileSize(tmp.path()), 0);

    // Permissions do not stop root, so the last case could not fail as expected. The checks above
    // have already run by then.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const QString locked = tmp.path() + QStringLiteral("/locked");
    ASSERT_TRUE(writeFile(locked, "x"));
    ::chmod(QFile::encodeName(locked).constData(), 0);
    // An existing file that cannot be read throws, so the caller can tell it from a missing one,
    // which gives 0.
    EXPECT_THROW(qzGetFileSize(locked), qz::fs::IoError);
}
