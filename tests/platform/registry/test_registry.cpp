/*
 * Checks the registry through its public calls and, where the stored form matters, through the
 * hive file itself. Values are written with one Registry object and often read back with another,
 * so that the result must come from the shared hive and not from the writing object. The later
 * tests go below the interface: they look at file permissions, let two processes write at once,
 * damage the file and make it unwritable. Most tests must open a key before they touch values,
 * since value calls work on the key opened last.
 */
#include "platform/registry/registry.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qz::registry;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each one gets a TempRegistry of its own.
    qz::test::TempRegistry env;
};

TEST_F(RegistryTest, RoundTripsEveryTypeAndKeepsFirstCase) {
    {
        // This writer is gone before the reader below opens the key in another case.
        Registry r;
        ASSERT_TRUE(r.openKey(QStringLiteral("\\Software\\Norquell\\Test"), true));
        r.writeString(QStringLiteral("Text"), QStringLiteral("Grüße €"));
        r.writeExpandString(QStringLiteral("Exp"), QStringLiteral("%HOME%/x"));
        // The empty entry in the middle must survive; it neither ends the list nor drops out.
        r.writeMultiString(QStringLiteral("Multi"), {QStringLiteral("a"), QString(), QStringLiteral("c")});
        r.writeInteger(QStringLiteral("Int"), -42);
        // 2 to the power of 40 does not fit into 32 bits, so a value cut to an integer would show.
        r.writeInt64(QStringLiteral("Big"), 1LL << 40);
        r.writeBool(QStringLiteral("Flag"), true);
        r.writeFloat(QStringLiteral("Float"), 3.25);
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        r.writeBinary(QStringLiteral("Bin"), QByteArray("\0\x01\xff", 3));
    }
    Registry r;
    ASSERT_TRUE(r.openKeyReadOnly(QStringLiteral("\\SOFTWARE\\norquell\\test")));
    EXPECT_EQ(r.readString(QStringLiteral("text")), QStringLiteral("Grüße €"));
    // The text comes back as written, with the variable not expanded.
    EXPECT_EQ(r.readString(QStringLiteral("EXP")), QStringLiteral("%HOME%/x"));
    EXPECT_EQ(r.readMultiString(QStringLiteral("multi")),
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")}));
    EXPECT_EQ(r.readInteger(QStringLiteral("int")), -42);
    EXPECT_EQ(r.readInt64(QStringLiteral("big")), 1LL << 40);
    EXPECT_TRUE(r.readBool(QStringLiteral("flag")));
    EXPECT_DOUBLE_EQ(r.readFloat(QStringLiteral("float")), 3.25);
    EXPECT_EQ(r.readBinary(QStringLiteral("bin")), QByteArray("\0\x01\xff", 3));
    // A bool has no type of its own and is kept as a DWord; a float is kept as Binary.
    EXPECT_EQ(r.dataType(QStringLiteral("FLAG")), ValueType::DWord);
    EXPECT_EQ(r.dataType(QStringLiteral("float")), ValueType::Binary);
    // Value names come in the order of writing, unlike key names, which are sorted.
    EXPECT_EQ(r.valueNames(), (QStringList{"Text", "Exp", "Multi", "Int", "Big", "Flag", "Float", "Bin"}));

    // Rewriting with another case keeps the first spelling of key and value names.
    Registry w;
    ASSERT_TRUE(w.openKey(QStringLiteral("\\software\\NORQUELL\\TEST"), true));
    w.writeInteger(QStringLiteral("INT"), 7);
    // Index 3 is the place Int had before, so the rewrite keeps the position as well as the
    // spelling.
    EXPECT_EQ(w.valueNames().at(3), QStringLiteral("Int"));
    EXPECT_EQ(w.readInteger(QStringLiteral("Int")), 7);
    ASSERT_TRUE(w.openKey(QStringLiteral("\\Software"), false));
    EXPECT_EQ(w.keyNames(), QStringList{QStringLiteral("Norquell")});
}

TEST_F(RegistryTest, MissingAndMistypedValues) {
    Registry r;
    ASSERT_TRUE(r.openKey(QStringLiteral("\\K"), true));
    r.writeString(QStringLiteral("s"), QStringLiteral("x"));
    EXPECT_EQ(r.readString(QStringLiteral("missing")), QString()); // missing text reads empty
    EXPECT_THROW(r.readInteger(QStringLiteral("missing")), RegistryError);
    // A value of another type is an error and is not converted.
    EXPECT_THROW(r.readInteger(QStringLiteral("s")), RegistryError);
    EXPECT_THROW(r.readFloat(QStringLiteral("s")), RegistryError);
    EXPECT_FALSE(r.openKey(QStringLiteral("\\Nope"), false));
    EXPECT_FALSE(r.openKeyReadOnly(QStringLiteral("\\Nope")));
    ASSERT_TRUE(r.openKeyReadOnly(QStringLiteral("\\K")));
    // The key exists and was writable before; the write is refused only because it was reopened
    // read-only.
    EXPECT_THROW(r.writeString(QStringLiteral("s"), QStringLiteral("y")), RegistryError);
}

TEST_F(RegistryTest, SubkeysSortedWithoutCaseRelativePathsAndDeletion) {
    Registry r;
    ASSERT_TRUE(r.openKey(QStringLiteral("\\Root"), true));
    for (const char* n : {"beta", "Alpha", "gamma", "ALPHA2"})
        ASSERT_TRUE(r.openKey(QStringLiteral("\\Root\\") + n, true));
    ASSERT_TRUE(r.openKey(QStringLiteral("\\Root"), false));
    // A plain byte order would put ALPHA2 before Alpha, because a capital L sorts before a small
    // one.
    EXPECT_EQ(r.keyNames(), (QStringList{"Alpha", "ALPHA2", "beta", "gamma"}));
    ASSERT_TRUE(r.openKey(QStringLiteral("beta\\deep"), true)); // relative to \Root
    EXPECT_EQ(r.currentPath(), QStringLiteral("Root\\beta\\deep"));
    r.writeInteger(QStringLiteral("v"), 1);
    EXPECT_TRUE(r.deleteValue(QStringLiteral("V")));
    EXPECT_FALSE(r.deleteValue(QStringLiteral("V")));
    // Deletes the key with everything below it, although r still has beta\deep open.
    EXPECT_TRUE(r.deleteKey(QStringLiteral("\\ROOT\\BETA")));
    EXPECT_FALSE(r.keyExists(QStringLiteral("\\Root\\beta\\deep")));
    EXPECT_FALSE(r.deleteKey(QStringLiteral("\\Root\\beta")));
    EXPECT_TRUE(r.keyExists(QStringLiteral("\\root\\gamma")));
}

TEST_F(RegistryTest, UserHiveIsPrivate) {
    Registry r;
    ASSERT_TRUE(r.openKey(QStringLiteral("\\K"), true));
    r.writeString(QStringLiteral("secret"), QStringLiteral("x"));
    // Masks out the owner's bits; none of the group's or others' read and write bits may be left.
    EXPECT_EQ(QFileInfo(hiveFile(Hive::CurrentUser)).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_FALSE(QFile::exists(hiveFile(Hive::CurrentUser) + QStringLiteral(".tmp")));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerProcess = 60;
    Registry init;
    ASSERT_TRUE(init.openKey(QStringLiteral("\\Race"), true));
    // The key exists before the fork, so the two processes compete only over values. Each then
    // opens a Registry of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const QString prefix = child == 0 ? QStringLiteral("child") : QStringLiteral("parent");
    Registry r;
    r.openKey(QStringLiteral("\\Race"), true);
    for (int i = 0; i < kPerProcess; ++i)
        r.writeInteger(prefix + QString::number(i), i);
    // _exit skips destructors and the rest of the test run, so the child neither cleans up the
    // parent's TempRegistry nor reports results of its own.
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 60 values from each side make 120. A process that wrote back a hive it had read before the
    // other's change would lose some of them.
    EXPECT_EQ(r.valueNames().size(), 2 * kPerProcess);
    for (int i = 0; i < kPerProcess; ++i) {
        EXPECT_EQ(r.readInteger(QStringLiteral("child") + QString::number(i)), i);
        EXPECT_EQ(r.readInteger(QStringLiteral("parent") + QString::number(i)), i);
    }
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndLeftAlone) {
    Registry r;
    ASSERT_TRUE(r.openKey(QStringLiteral("\\K"), true));
    QFile f(hiveFile(Hive::CurrentUser));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // JSON that breaks off in the middle, written behind the back of the open Registry.
    f.write("{\"format\":\"norquell-registry\",\"root\":{\"keys\":[");
    f.close();
    try {
        r.writeString(QStringLiteral("x"), QStringLiteral("y"));
        FAIL() << "no error for a damaged hive";
    } catch (const RegistryError& e) {
        EXPECT_TRUE(e.message().contains(hiveFile(Hive::CurrentUser))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("damaged")));
    }
    EXPECT_THROW(r.keyExists(QStringLiteral("\\K")), RegistryError);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The broken bytes are still there, so neither the failed write nor the failed lookup replaced
    // them with a new hive.
    EXPECT_EQ(f.readAll(), QByteArray("{\"format\":\"norquell-registry\",\"root\":{\"keys\":["));
}

// Writing what a value already holds changes nothing on disk: the hive is neither locked nor
// rewritten, so a configuration folder that cannot be written (here: the lock cannot be taken;
// as root also a read-only file system) stops only writes that change something.
TEST_F(RegistryTest, UnchangedWritesLeaveTheHiveAlone) {
    Registry r;
    ASSERT_TRUE(r.openKey(QStringLiteral("\\Software\\Backup"), true));
    const QStringList list{QStringLiteral("a"), QStringLiteral("b")};
    const auto writeAll = [&] {
        r.writeString(QStringLiteral("Ziel"), QStringLiteral("/srv/backups/"));
        r.writeInteger(QStringLiteral("tage"), 14);
        r.writeMultiString(QStringLiteral("liste"), list);
        r.writeBinary(QStringLiteral("bytes"), QByteArray("\x01\x02", 2));
    };
    writeAll();
    const QString hive = hiveFile(Hive::CurrentUser);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(hive).constData(), &before), 0);
    // Run once for each kind of obstacle. It holds before by reference and so compares with the
    // values of the latest stat.
    const auto unwritable = [&](const char* how) {
        Registry again;
        EXPECT_NO_THROW({
            ASSERT_TRUE(again.openKey(QStringLiteral("\\software\\BACKUP"), true));
            writeAll();
            again.writeString(QStringLiteral("ZIEL"), QStringLiteral("/srv/backups/"));
            EXPECT_FALSE(again.deleteValue(QStringLiteral("nie")));
        }) << how;
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(hive).constData(), &after), 0);
        // A new file renamed over the hive would change the inode, and a write in place would
        // change the time; both are compared.
        EXPECT_EQ(after.st_ino, before.st_ino) << how;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << how;
        // The counter-check: a real change must fail here, or the obstacle would not be one and
        // the checks above would prove nothing.
        try {
            again.writeString(QStringLiteral("Ziel"), QStringLiteral("/srv/anders/"));
            ADD_FAILURE() << how << ": a change was not refused";
        } catch (const RegistryError& e) {
            EXPECT_TRUE(e.message().contains(hive)) << e.what();
        }
        EXPECT_EQ(again.readString(QStringLiteral("Ziel")), QStringLiteral("/srv/backups/")) << how;
    };
    const QString lock = hive + QStringLiteral(".lock");
    // The plain file has to go first, as mkpath cannot make a folder where a file stands.
    QFile::remove(lock);
    ASSERT_TRUE(QDir().mkpath(lock));
    unwritable("the lock file is a folder");
    QDir(lock).removeRecursively();

    qz::test::SmallDisk disk(QFileInfo(hive).path(), 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    // The hive now lies on another file system, so its inode and time are taken afresh before the
    // second run.
    ASSERT_EQ(::stat(QFile::encodeName(hive).constData(), &before), 0);
    ASSERT_TRUE(disk.setReadOnly(true));
    unwritable("a read-only file system");
    ASSERT_TRUE(disk.setReadOnly(false));
}

} // namespace
