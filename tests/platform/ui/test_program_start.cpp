/*
 * Checks how the program gets its runtime folder, the one named by XDG_RUNTIME_DIR, before Qt asks
 * for it. Each test works in its own temporary folder, points TMPDIR there and calls
 * prepareProgramEnvironment, which returns the folder and sets the variable. The environment
 * belongs to the whole process, so guards put the old values back at the end of their scope.
 * Folder modes are read from the file system and must be exactly 0700 for a folder that is made.
 */
#include "platform/ui/program_start.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
public:
    // A null value means that the variable is to be unset during the test. qgetenv returns an
    // empty array both for an unset and for an empty variable, so m_had keeps the two apart for
    // the destructor.
    EnvGuard(const char* name, const QByteArray* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Just the pointer is kept, so the name has to outlive the guard, as a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Qt's message handler is a plain function pointer and cannot capture anything, hence the global
// list.
QStringList qtWarnings;
void collectWarnings(QtMsgType, const QMessageLogContext&, const QString& text) {
    qtWarnings << text;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    // lstat looks at the path itself and does not follow a symbolic link. A failed call gives 0,
    // which matches no expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ProgramStart, MakesAPrivateRuntimeFolderThatQtTakesWithoutAWord) {
    QTemporaryDir tmp;
    const QByteArray tmpPath = QFile::encodeName(tmp.path());
    EnvGuard tmpdir("TMPDIR", &tmpPath);
    EnvGuard runtime("XDG_RUNTIME_DIR", nullptr);

    const QString folder = qz::ui::prepareProgramEnvironment();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(tmp.path() + QStringLiteral("/")));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QFile::encodeName(folder));

    qtWarnings.clear();
    // Installed around this single call, so that no other message ends up in the list.
    const auto previous = qInstallMessageHandler(collectWarnings);
    const QString qtFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    EXPECT_EQ(qtFolder, folder);
    EXPECT_TRUE(qtWarnings.isEmpty()) << qtWarnings.join(QLatin1Char('\n')).toStdString();

    // A later start finds the folder again instead of making another one.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(qz::ui::prepareProgramEnvironment(), folder);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST(ProgramStart, KeepsAUsableSettingAndRefusesAFolderOthersCanEnter) {
    QTemporaryDir tmp;
    const QByteArray tmpPath = QFile::encodeName(tmp.path());
    EnvGuard tmpdir("TMPDIR", &tmpPath);

    const QByteArray own = tmpPath + "/own";
    ASSERT_EQ(::mkdir(own.constData(), 0700), 0);
    {
        EnvGuard runtime("XDG_RUNTIME_DIR", &own);
        EXPECT_EQ(qz::ui::prepareProgramEnvironment(), QFile::decodeName(own));
        EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), own);
    }

    // A folder others can enter, and the fixed name held by a folder of that kind: neither is used.
    const QByteArray open = tmpPath + "/open";
    ASSERT_EQ(::mkdir(open.constData(), 0755), 0);
    // mkdir's mode is cut down by the umask, for example 0777 to 0755 with umask 022. chmod sets
    // it exactly.
    ASSERT_EQ(::chmod(open.constData(), 0755), 0);
    // Has to be spelled like the name prepareProgramEnvironment tries, user number included;
    // otherwise the name would not be taken and the fallback not tested.
    const QByteArray fixed = tmpPath + "/qz-runtime-" + QByteArray::number(uint(::geteuid()));
    ASSERT_EQ(::mkdir(fixed.constData(), 0777), 0);
    ASSERT_EQ(::chmod(fixed.constData(), 0777), 0);
    EnvGuard runtime("XDG_RUNTIME_DIR", &open);
    const QString folder = qz::ui::prepareProgramEnvironment();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_NE(folder, QFile::decodeName(open));
    EXPECT_NE(folder, QFile::decodeName(fixed));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(QFile::decodeName(fixed)), 0777u); // left as it was
}

} // namespace
