/*
 * Checks how text files are read and written as lists of lines or as one string, with the right
 * encoding, line ends, file mode and errors. The two helpers at the top move raw bytes through
 * QFile, so the stored bytes are checked without using the text functions under test. Line
 * splitting is tested on strings alone; the remaining tests share a fixture with a temporary
 * folder, new for each test, so a folder listing shows exactly what one test left behind.
 */
#include "platform/text/line_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using qz::text::Encoding;

namespace {

// Uses EXPECT because ASSERT needs a function that returns void. If the file can't be opened, the
// test is marked as failed and goes on with an empty array.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(LineFile, SplitLines) {
    struct Case {
        const char* text;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR: two line ends
        {"a\r\rb\r", {"a", "", "b"}},
    };
    // A line end closes a line and does not open another: "a\r\n\r\n" gives "a" and "", not three
    // lines, and "a" with or without a line end gives one.
    for (const Case& c : cases) {
        EXPECT_EQ(qz::text::splitLines(QString::fromLatin1(c.text)), c.lines) << c.text;
    }
}

class LineFileOnDisk : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir_;
};

TEST_F(LineFileOnDisk, SaveWritesCrLfAfterEveryLineAndMark) {
    const QStringList lines{QStringLiteral(u"Größe"), QString(), QStringLiteral("x")};
    qz::text::saveLines(path("a.txt"), lines, Encoding::Ansi);
    // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would
    // be read as one number. The empty second line shows up as a bare CR LF.
    EXPECT_EQ(readAll(path("a.txt")), QByteArray("Gr\xF6\xDF"
                                                 "e\r\n\r\nx\r\n"));

    qz::text::saveLines(path("b.txt"), lines, Encoding::Utf16LE, true);
    const QByteArray utf16 = readAll(path("b.txt"));
    EXPECT_TRUE(utf16.startsWith("\xFF\xFE"));
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    EXPECT_TRUE(utf16.endsWith(QByteArray("x\0\r\0\n\0", 6)));
    EXPECT_EQ(qz::text::loadLines(path("b.txt")), lines); // found by its mark, not the fallback

    // No lines means no line end and no bytes, so an empty list does not come back as one empty
    // line.
    qz::text::saveLines(path("empty.txt"), {}, Encoding::Utf8);
    EXPECT_TRUE(readAll(path("empty.txt")).isEmpty());
    EXPECT_TRUE(qz::text::loadLines(path("empty.txt")).isEmpty());
}

TEST_F(LineFileOnDisk, LoadUsesMarkOrFallback) {
    writeAll(path("ansi.txt"), "K\xFC"
                               "hler\r\nZeile 2");
    EXPECT_EQ(qz::text::loadLines(path("ansi.txt")), (QStringList{QStringLiteral(u"Kühler"), "Zeile 2"}));
    // Byte FC is ü under the default fallback but ³ in the OEM page, so this fails if the argument
    // is ignored.
    EXPECT_EQ(qz::text::loadLines(path("ansi.txt"), Encoding::Oem).first(), QStringLiteral(u"K³hler"));

    writeAll(path("utf8.txt"), "\xEF\xBB\xBFK\xC3\xBChler\nb\r");
    EXPECT_EQ(qz::text::loadLines(path("utf8.txt")), (QStringList{QStringLiteral(u"Kühler"), "b"}));
    // Loading as text drops the mark but leaves LF and CR as they are.
    EXPECT_EQ(qz::text::loadText(path("utf8.txt")), QStringLiteral(u"Kühler\nb\r"));
}

TEST_F(LineFileOnDisk, SaveTextIsAtomicAndKeepsMode) {
    const QString target = path("t.txt");
    writeAll(target, "old");
    // With the common umask of 022 a newly created file would get 0644, so 0640 shows that the old
    // mode was carried over.
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0640), 0);
    qz::text::saveText(target, QStringLiteral("new"), Encoding::Utf8);
    EXPECT_EQ(readAll(target), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask removes the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"t.txt"});
}

TEST_F(LineFileOnDisk, ErrorsNameTheFile) {
    const QString missing = path("missing.txt");
    try {
        qz::text::loadLines(missing);
        FAIL() << "no error for a missing file";
    } catch (const qz::text::TextFileError& e) {
        EXPECT_EQ(e.fileName(), missing);
        EXPECT_TRUE(e.message().contains(missing));
        EXPECT_FALSE(e.reason().isEmpty());
    }

    // A folder that does not exist, and a "folder" that is a file: nothing is written anywhere.
    writeAll(path("plain"), "keep");
    for (const QString& bad : {path("nodir/x.txt"), path("plain/x.txt")}) {
        try {
            qz::text::saveLines(bad, {"a"}, Encoding::Utf8);
            FAIL() << "no error writing " << bad.toStdString();
        } catch (const qz::text::TextFileError& e) {
            EXPECT_TRUE(e.message().contains(bad)) << e.what();
        }
    }
    EXPECT_EQ(readAll(path("plain")), QByteArray("keep"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"plain"});
}

} // namespace
