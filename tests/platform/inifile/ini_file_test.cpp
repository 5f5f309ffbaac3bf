/*
 * Writes ini files byte by byte, works on them through IniFile and compares the raw bytes
 * afterwards, because layout, encoding and line ends must survive an edit. Reads are forgiving: a
 * missing file, section or key gives the default. Writes are strict: a name or value that would
 * break the format, or a file that cannot be saved, throws IniFileError and leaves the disk as it
 * was. A write reaches the file before the call returns, so the tests read it back at once without
 * closing anything.
 */
#include "platform/inifile/ini_file.h"
#include "platform/rtl/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using qz::inifile::IniFile;
using qz::inifile::IniFileError;

namespace {

// Gives each test an empty folder of its own, so the list of its entries shows every file a write
// leaves behind.
class IniFileTest : public ::testing::Test {
protected:
    QString path(const char* name = "test.ini") const { return dir_.filePath(QString::fromLatin1(name)); }

    // Opened without the Text flag, so line ends go to disk exactly as given. The file is closed
    // when f goes out of scope, before the test reads it.
    void writeRaw(const QByteArray& bytes, const char* name = "test.ini") const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened gives the same empty result as an empty file.
    QByteArray readRaw(const char* name = "test.ini") const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList folderEntries() const {
        // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot
        // would show up.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir dir_;
};

// Each odd line serves a test: blanks around a key and after a value, a line without an equals
// sign, a key repeated in other case, a comment inside a section, and a second section whose name
// differs only in case.
const QByteArray kSample = "; ADS client settings\r\n"
                           "[Databases]\r\n"
                           "  ZUVORE3 = C:\\data\\db\\zuvore3.add;A  \r\n"
                           "junk line without equals\r\n"
                           "zuvore3=shadowed\r\n"
                           "# hash comment\r\n"
                           "\r\n"
                           "[SETTINGS]\r\n"
                           "RETRY_ADS_CONNECTS=1\r\n"
                           "Flag=yes\r\n"
                           "\r\n"
                           "[databases]\r\n"
                           "Other=second section\r\n";

TEST_F(IniFileTest, LookupsIgnoreCaseTrimAndFirstMatchWins) {
    writeRaw(kSample);
    const IniFile ini(path());
    EXPECT_EQ(ini.fileName(), path());
    // The value ends at the A: the two blanks after it in the file are cut, and the later
    // "shadowed" line is not used.
    EXPECT_EQ(ini.readString("DATABASES", "zuvore3", "-"), "C:\\data\\db\\zuvore3.add;A");
    EXPECT_EQ(ini.readString(" databases ", " Zuvore3 ", "-"), "C:\\data\\db\\zuvore3.add;A");
    // Only the first [Databases] is seen.
    EXPECT_EQ(ini.readString("Databases", "Other", "-"), "-");
    EXPECT_FALSE(ini.valueExists("Databases", "junk line without equals"));
    EXPECT_FALSE(ini.valueExists("Databases", "# hash comment"));
    EXPECT_TRUE(ini.valueExists("settings", "retry_ads_connects"));
    EXPECT_TRUE(ini.sectionExists("SETTINGS"));
    EXPECT_FALSE(ini.sectionExists("missing"));
    EXPECT_EQ(ini.readSections(), (QStringList{"Databases", "SETTINGS"}));
    // The repeated key is listed once, in the spelling of its first line, and the junk and comment
    // lines are not keys.
    EXPECT_EQ(ini.readSection("databases"), (QStringList{"ZUVORE3"}));
    const QList<QPair<QString, QString>> values = ini.readSectionValues("Settings");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0], (QPair<QString, QString>{"RETRY_ADS_CONNECTS", "1"}));
}

TEST_F(IniFileTest, TypedReads) {
    writeRaw("[n]\nplain=42\nneg=-7\nhex=$1A\nhex2=0x1a\nbig=2147483648\nword=twelve\nspace=1 2\n"
             "min=-2147483648\nempty=\nb0=0\nb2=2\nbtrue=true\n");
    const IniFile ini(path());
    struct Case {
        const char* key;
        int expected;
    };
    // $1A and 0x1a are both hexadecimal: 1 * 16 + 10 = 26. 2147483648 is one more than an int can
    // hold and gives the default, while -2147483648 just fits. It is written as -2147483647 - 1
    // because 2147483648 is not an int literal.
    const Case cases[] = {{"plain", 42}, {"neg", -7},    {"hex", 26},   {"hex2", 26},
                          {"big", 99},   {"word", 99},   {"space", 99}, {"min", -2147483647 - 1},
                          {"empty", 99}, {"missing", 99}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.readInteger("n", c.key, 99), c.expected) << c.key;
    EXPECT_FALSE(ini.readBool("n", "b0", true));
    // Any number other than 0 counts as true, not just 1.
    EXPECT_TRUE(ini.readBool("n", "b2", false));
    // Both defaults are tried, since a reader that understood the word "true" would pass this line
    // as well.
    EXPECT_TRUE(ini.readBool("n", "btrue", true)); // not a number: the default
    EXPECT_FALSE(ini.readBool("n", "btrue", false));
}

TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
    const IniFile ini(path("none.ini"));
    EXPECT_EQ(ini.readString("a", "b", "def"), "def");
    EXPECT_TRUE(ini.readSections().isEmpty());
    EXPECT_FALSE(ini.sectionExists("a"));
}

TEST_F(IniFileTest, WritesKeepCommentsOrderAndLayout) {
    writeRaw(kSample);
    IniFile ini(path());
    // Only the value is replaced: the indent, the key's spelling and the blanks around the equals
    // sign stay, but the blanks that followed the old value go. The second zuvore3 line is left
    // alone.
    ini.writeString("databases", "zuvore3", "/srv/db/zuvore3.add;A");    // existing key, first match
    // The end of a section is its last line that is not blank, so the key lands after the hash
    // comment and the empty line still separates the sections.
    ini.writeString("Databases", "ZUVORE3ADD", "/srv/db/zuvore3.add;D"); // new key: end of its section
    ini.writeInteger("settings", "Locks", 1000);
    ini.writeBool("New Section", "On", true); // new section: end of file
    EXPECT_EQ(readRaw(), QByteArray("; ADS client settings\r\n"
                                    "[Databases]\r\n"
                                    "  ZUVORE3 = /srv/db/zuvore3.add;A\r\n"
                                    "junk line without equals\r\n"
                                    "zuvore3=shadowed\r\n"
                                    "# hash comment\r\n"
                                    "ZUVORE3ADD=/srv/db/zuvore3.add;D\r\n"
                                    "\r\n"
                                    "[SETTINGS]\r\n"
                                    "RETRY_ADS_CONNECTS=1\r\n"
                                    "Flag=yes\r\n"
                                    "Locks=1000\r\n"
                                    "\r\n"
                                    "[databases]\r\n"
                                    "Other=second section\r\n"
                                    "[New Section]\r\n"
                                    "On=1\r\n"));
    EXPECT_EQ(folderEntries(), QStringList{"test.ini"}); // no temporary file left
}

TEST_F(IniFileTest, DeleteKeyAndEraseSection) {
    writeRaw(kSample);
    IniFile ini(path());
    // If only the first line went, "shadowed" would come to light and the key would still exist.
    ini.deleteKey("DATABASES", "zuvore3"); // the shadowed duplicate goes too
    EXPECT_FALSE(ini.valueExists("Databases", "ZUVORE3"));
    ini.deleteKey("SETTINGS", "retry_ads_connects");
    EXPECT_FALSE(ini.valueExists("SETTINGS", "RETRY_ADS_CONNECTS"));
    EXPECT_EQ(ini.readString("SETTINGS", "Flag"), "yes");

    // If the second section stayed, it would become the first match and sectionExists would still
    // find the name.
    ini.eraseSection("databases"); // both sections of that name
    EXPECT_FALSE(ini.sectionExists("Databases"));
    // A section reaches from its header to the next one, so its comments, junk and blank lines go
    // with it. The comment above the first header belongs to no section and stays, as does the
    // blank line at the end of [SETTINGS].
    EXPECT_EQ(readRaw(), QByteArray("; ADS client settings\r\n"
                                    "[SETTINGS]\r\n"
                                    "Flag=yes\r\n"
                                    "\r\n"));

    // Deleting what is not there writes nothing and creates no file.
    IniFile absent(path("absent.ini"));
    absent.deleteKey("a", "b");
    absent.eraseSection("a");
    EXPECT_FALSE(QFile::exists(path("absent.ini")));
}

TEST_F(IniFileTest, NewFileIsUtf8WithCrLf) {
    IniFile ini(path("new.ini"));
    // The first write has to create the file and the section header, the second only adds a line.
    // No byte order mark is written, and ü takes the two bytes C3 BC.
    ini.writeString("Databases", "ZUVORE3", QStringLiteral(u"/daten/Büro/zuvore3.add;A"));
    ini.writeString("Databases", "ZUVORE3ADD", "x");
    EXPECT_EQ(readRaw("new.ini"), QByteArray("[Databases]\r\nZUVORE3=/daten/B\xC3\xBCro/zuvore3.add;A\r\n"
                                             "ZUVORE3ADD=x\r\n"));
}

TEST_F(IniFileTest, KeepsEncodingBomAndLineEnds) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    // The byte FC is not valid UTF-8, so the first file counts as ANSI and Ä is added as the
    // single byte C4. The second has no line end after its last line, so one is put in before the
    // new key. In UTF-16 each character takes two bytes, and fromHex is needed because a C string
    // would end at the first zero byte.
    const Case cases[] = {
        {"ansi-lf", "[s]\nk=K\xFChler\n", "[s]\nk=K\xFChler\nn=\xC4\n"},
        {"utf8-bom-cr", "\xEF\xBB\xBF[s]\rk=K\xC3\xBChler", "\xEF\xBB\xBF[s]\rk=K\xC3\xBChler\rn=\xC3\x84\r"},
        {"utf16le",
         QByteArray::fromHex("fffe"
                             "5b0073005d000d000a00"),
         QByteArray::fromHex("fffe"
                             "5b0073005d000d000a00"
                             "6e003d00c4000d000a00")},
    };
    for (const Case& c : cases) {
        writeRaw(c.before, c.name);
        IniFile ini(path(c.name));
        ini.writeString("s", "n", QStringLiteral(u"Ä"));
        // Compared as hex so that a failure prints every byte, including zeros and line ends.
        EXPECT_EQ(readRaw(c.name).toHex().toStdString(), c.after.toHex().toStdString()) << c.name;
    }
}

TEST_F(IniFileTest, AnsiFileBecomesUtf8RatherThanLoseCharacters) {
    writeRaw("[s]\r\nk=K\xFChler\r\n");
    IniFile ini(path());
    // İ has no code in the one-byte set this file is read with. The whole file is therefore
    // rewritten, not just the new line: the old ü goes from FC to C3 BC. Mixing both encodings
    // would make one of the two values unreadable.
    ini.writeString("s", "tr", QStringLiteral(u"İstanbul"));
    EXPECT_EQ(readRaw(), QByteArray("[s]\r\nk=K\xC3\xBChler\r\ntr=\xC4\xB0stanbul\r\n"));
    EXPECT_EQ(ini.readString("s", "k"), QStringLiteral(u"Kühler"));
    EXPECT_EQ(ini.readString("s", "tr"), QStringLiteral(u"İstanbul"));
}

TEST_F(IniFileTest, SaveKeepsMode) {
    writeRaw("[s]\nk=1\n");
    // A mode narrower than the usual default, so a save that swapped in a new file without copying
    // the mode would be noticed.
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0600), 0);
    IniFile(path()).writeInteger("s", "k", 2);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readRaw(), QByteArray("[s]\nk=2\n"));
}

// A file that holds secrets is made with its own mode, whatever the umask; an older file of
// wider mode is narrowed by the next write.
TEST_F(IniFileTest, AFileModeOfItsOwnHoldsFromTheStart) {
    // With no umask a file made too wide would show its real mode. The umask belongs to the whole
    // process, so it is put back before the first ASSERT that could leave the test.
    const mode_t oldMask = umask(0);
    IniFile(path("secret.ini"), 0600).writeString("dbpass", "main", "~123");
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("secret.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    writeRaw("[dbpass]\r\n");
    // Starts from 0644 so that the narrowing can be seen. Without a mode argument the old mode
    // would be kept, as in SaveKeepsMode.
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0644), 0);
    IniFile(path(), 0600).writeString("dbpass", "main", "~123");
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A link planted under the name is replaced by the written file, never read or written through:
// what it pointed to stays where it is and is not copied under the name.
TEST_F(IniFileTest, WritesReplaceALinkUnderTheName) {
    writeRaw("[other]\r\nx=1\r\n", "victim.ini");
    ASSERT_TRUE(QFile::link(path("victim.ini"), path()));
    IniFile(path()).writeString("version", "a.exe.update", "000100000000");
    // readRaw follows links, so this check is what shows that the name now holds a real file.
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readRaw(), QByteArray("[version]\r\na.exe.update=000100000000\r\n"));
    EXPECT_EQ(readRaw("victim.ini"), QByteArray("[other]\r\nx=1\r\n"));
}

TEST_F(IniFileTest, WriteErrorsNameTheFileAndChangeNothing) {
    writeRaw("notadir");
    // Three ways to fail: the folder does not exist, test.ini is a file and cannot serve as a
    // folder, and the path names a folder itself.
    for (const QString& bad : {path("missing-folder/ADS.INI"), path("test.ini/ADS.INI"), dir_.path()}) {
        // Built outside the try block, since a bad path must not throw until something is written.
        IniFile ini(bad);
        try {
            ini.writeString("Databases", "ZUVORE3", "x");
            FAIL() << "no error writing " << bad.toStdString();
        } catch (const IniFileError& e) {
            EXPECT_EQ(e.fileName(), bad);
            EXPECT_TRUE(e.message().contains(bad)) << e.what();
            EXPECT_FALSE(e.reason().isEmpty());
        }
    }
    EXPECT_EQ(readRaw(), QByteArray("notadir"));
    // Neither the missing folder nor a temporary file may have been created on the way.
    EXPECT_EQ(folderEntries(), QStringList{"test.ini"});
}

// A write error belongs to the run-time library's family: an edge that only knows
// std::exception still gets the file's name with its umlauts, as the file layer wrote it.
TEST_F(IniFileTest, WriteErrorsAreInOutErrorsWhoseTextKeepsEveryCharacter) {
    const QString bad = path("Überträge-ß/ADS.INI");
    try {
        IniFile(bad).writeString("Databases", "ZUVORE3", "x");
        FAIL() << "no error writing " << bad.toStdString();
    } catch (const std::exception& e) {
        // The pointer form of dynamic_cast gives null for another type, so the next line can
        // report it instead of a bad_cast ending the test.
        const auto* io = dynamic_cast<const qz::rtl::EInOutError*>(&e);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->className(), QStringLiteral("EInOutError"));
        EXPECT_EQ(io->fileName(), bad);
        EXPECT_EQ(qz::rtl::messageOf(e), io->message());
        EXPECT_TRUE(qz::rtl::messageOf(e).contains(bad)) << e.what();
    }
}

TEST_F(IniFileTest, RejectsNamesAndValuesThatWouldBreakTheFile) {
    writeRaw("[s]\r\nk=1\r\n");
    IniFile ini(path());
    // Each case would read back as something else. The first value would add a section [evil],
    // "a=b" would become key a with value b=1, ";k" would turn into a comment, and "s]x" would
    // close its header too early. Empty names and line breaks in a key are refused too.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"s", "k", "1\r\n[evil]\r\nx=y"},
        {"s", "a=b", "1"},
        {"s", ";k", "1"},
        {"s", "", "1"},
        {"s]x", "k", "1"},
        {"", "k", "1"},
        {"s", "k\nx", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(ini.writeString(c.section, c.key, c.value), IniFileError) << c.section << "/" << c.key;
    }
    // The names and values are refused before anything is saved, so the bytes are the same after
    // all the attempts.
    EXPECT_EQ(readRaw(), QByteArray("[s]\r\nk=1\r\n"));
}

} // namespace
