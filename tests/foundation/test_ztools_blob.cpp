/*
 * Tests packing a file into a blob field as gzip and unpacking such data back into files, with a
 * short check of money values read from dataset fields at the end. A fixture supplies a temporary
 * folder, an open one-row dataset and a handler that collects message texts. Two zlib helpers work
 * apart from the functions under test: one builds gzip members with a chosen stored name, the
 * other reads that name back. The extraction tests compare the returned size, the files on disk
 * and the collected messages, because a size of 0 alone does not tell an empty file from an error.
 */
#include "foundation/ztools_blob.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/fs/file_ops.h"
#include "platform/ui/message_dialog.h"
#include "tests/platform/fs/fs_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

// One gzip member; a null name writes a member without a stored name.
QByteArray gzipMember(const QByteArray& content, const char* name) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper, which deflateSetHeader needs;
    // a plain zlib stream has no place for a name.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The header keeps a pointer to these bytes, so they have to live until deflate has written
    // the header.
    QByteArray nameBytes(name ? name : "");
    gz_header header{};
    header.name = name ? reinterpret_cast<Bytef*>(nameBytes.data()) : Z_NULL;
    deflateSetHeader(&zs, &header);
    // A single deflate call has to finish the member, so the buffer is zlib's worst case plus room
    // for the header and the name.
    QByteArray out(int(deflateBound(&zs, uLong(content.size()))) + 64 + nameBytes.size(), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    zs.avail_in = uInt(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // avail_out is the unused rest: a buffer of 100 bytes with 60 left is cut to 40.
    out.truncate(out.size() - qsizetype(zs.avail_out));
    deflateEnd(&zs);
    return out;
}

// The stored name of the first member, "<none>" without one.
QByteArray storedName(const QByteArray& gzip) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    char name[256] = {};
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name);
    // One byte less than the array, so that a name cut at 255 bytes still ends in one of the zeros
    // set above.
    header.name_max = sizeof(name) - 1;
    inflateGetHeader(&zs, &header);
    // The unpacked data is thrown away. The header comes first in the stream, so it has been read
    // even if this buffer fills up.
    QByteArray out(1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    zs.avail_in = uInt(gzip.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    inflate(&zs, Z_NO_FLUSH);
    inflateEnd(&zs);
    // For a member without a name zlib sets this pointer to null, which tells a missing name from
    // an empty one.
    return header.name ? QByteArray(name) : QByteArray("<none>");
}

// Gives each test its own folder, dataset and message list, so that no test sees the files or
// texts of another.
class ZToolsBlob : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler captures this, so it must be taken out again in TearDown before the fixture
        // is destroyed.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages.append(r.text);
            return int(qz::ui::mrOk);
        });
        ds.setName(QStringLiteral("anlagen"));
        ds.fieldDefs().add(QStringLiteral("daten"), qz::db::FieldType::Blob);
        ds.fieldDefs().add(QStringLiteral("betrag"), qz::db::FieldType::Float);
        ds.fieldDefs().add(QStringLiteral("text"), qz::db::FieldType::String, 20);
        ds.open();
        // The new record stays in append state, which lets the tests set field values without
        // calling edit().
        ds.append();
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    QString w(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    qz::db::Field* blob() const { return ds.fieldByName(QStringLiteral("daten")); }
    // Hidden and system entries are included so that stray temporary files or sockets show up too.
    // A folder that does not exist gives an empty list.
    QStringList filesIn(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir;
    qz::db::Dataset ds;
    QStringList messages;
};

} // namespace

TEST_F(ZToolsBlob, RoundTripKeepsTheNameAndNeverOverwrites) {
    // More than one read chunk, so the streaming loops run several times.
    QByteArray content;
    // The factor scatters the numbers: 12 gives 95028, 13 gives 102947 - 100003 = 2944. The
    // largest product, about 396 million, still fits in an int.
    for (int i = 0; i < 50000; ++i)
        content += QByteArray::number(i * 7919 % 100003) + ';';
    ASSERT_TRUE(writeFile(w(QStringLiteral("Rechnung März.PDF")), content));

    EXPECT_EQ(qzGzipFileToBlob(w(QStringLiteral("Rechnung März.PDF")), blob()), 1);
    const QByteArray packed = blob()->asBytes();
    ASSERT_GE(packed.size(), 2);
    EXPECT_EQ(packed.left(2), QByteArray("\x1f\x8b"));
    // The ä is stored as the single byte E4; in UTF-8 it would be the two bytes C3 A4.
    EXPECT_EQ(storedName(packed),
              QByteArray("Rechnung M\xe4rz.PDF")); // ANSI code page
    EXPECT_LT(packed.size(), content.size());

    // The folders keep their case, only the file name is lower-cased.
    const QString folder = w(QStringLiteral("Ablage/Kunde A"));
    // Neither folder level exists yet, so extraction has to create both. The target's own file
    // name serves only as a fallback for the stored one.
    const QString target = folder + QStringLiteral("/Ziel.DAT");
    QStringList list;
    EXPECT_EQ(qzGzipExtractFromBlob(blob(), target, &list, true), content.size());
    EXPECT_EQ(readFile(folder + QStringLiteral("/rechnung märz.pdf")), content);
    EXPECT_EQ(list, QStringList{folder + QStringLiteral("/rechnung märz.pdf")});

    // Taken names fall back to the target name, then to numbered forms of it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qzGzipExtractFromBlob(blob(), target, &list, true), content.size());
    // The first call took the stored name; the next three gave ziel.dat, 1_ziel.dat and 2_ziel.dat
    // in that order. The listing is sorted by name, so the digits come first.
    EXPECT_EQ(filesIn(folder),
              (QStringList{QStringLiteral("1_ziel.dat"), QStringLiteral("2_ziel.dat"),
                           QStringLiteral("rechnung märz.pdf"), QStringLiteral("ziel.dat")}));
    // Paths are appended to the caller's list, which is not cleared: one from the first call and
    // three from the loop.
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(list.last(), folder + QStringLiteral("/2_ziel.dat"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/2_ziel.dat")), content);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // Nothing of the packing stays in the temporary folder.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("Rechnung März.PDF.*")}).isEmpty());
}

TEST_F(ZToolsBlob, StoredNamesNeverBecomePathSteps) {
    const QString folder = w(QStringLiteral("out"));
    const QString target = folder + QStringLiteral("/Ziel.txt");
    struct Case {
        const char* stored;
        QString expected;
    };
    // The order of the rows matters, as they share one folder. Both slash kinds count as
    // separators and only the last part is used; where nothing usable remains, the target name
    // steps in. So ".." takes ziel.txt, and "dir/" finds it taken and gets 1_ziel.txt.
    const Case cases[] = {
        {"../evil.txt", QStringLiteral("evil.txt")},    {"/etc/Abs.txt", QStringLiteral("abs.txt")},
        {"..\\..\\Win.txt", QStringLiteral("win.txt")}, {"..", QStringLiteral("ziel.txt")},
        {"dir/", QStringLiteral("1_ziel.txt")},         {" Unknown ", QStringLiteral("2_ziel.txt")},
        {nullptr, QStringLiteral("3_ziel.txt")},
    };
    for (const Case& c : cases) {
        // The content differs in each row, so reading it back proves that this row wrote the file.
        const QByteArray data = QByteArray("content of ") + (c.stored ? c.stored : "<none>");
        QStringList list;
        EXPECT_EQ(
            qzGzipExtractFromBytes(gzipMember(data, c.stored), QStringLiteral("test"), target, &list, true),
            data.size())
            << (c.stored ? c.stored : "<none>");
        EXPECT_EQ(list, QStringList{folder + QLatin1Char('/') + c.expected});
        EXPECT_EQ(readFile(folder + QLatin1Char('/') + c.expected), data);
    }
    EXPECT_EQ(filesIn(folder).size(), int(std::size(cases)));
    // "../evil.txt" taken literally from the out folder would land here.
    EXPECT_EQ(filesIn(dir.path()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("evil.txt"))));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(ZToolsBlob, EveryMemberIsExtractedAndTheLastSizeReturned) {
    // Members may simply follow one another in gzip data. The zero bytes at the end pass as
    // padding, while other trailing bytes are reported as damage in the next test.
    const QByteArray two =
        gzipMember("first", "a.txt") + gzipMember("the second", "b.txt") + QByteArray(16, '\0');
    QStringList list;
    // The result is the 10 bytes of "the second", not the sum of 15.
    EXPECT_EQ(qzGzipExtractFromBytes(two, QStringLiteral("test"), w(QStringLiteral("t.txt")), &list, true),
              10);
    EXPECT_EQ(list, (QStringList{w(QStringLiteral("a.txt")), w(QStringLiteral("b.txt"))}));
    EXPECT_EQ(readFile(w(QStringLiteral("a.txt"))), QByteArray("first"));
    // An empty member makes an empty file.
    EXPECT_EQ(qzGzipExtractFromBytes(gzipMember("", "empty.txt"), QStringLiteral("test"),
                                     w(QStringLiteral("t.txt")), nullptr, true),
              0);
    // Here 0 is a success: the file exists and no message came. The list may also be null.
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("empty.txt"))));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ZToolsBlob, EmptyAndDamagedBlobsGiveZeroWithAMessage) {
    // A null blob has no items; the message only when asked for.
    EXPECT_EQ(qzGzipExtractFromBlob(blob(), w(QStringLiteral("t.txt")), nullptr, false), 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(qzGzipExtractFromBlob(blob(), w(QStringLiteral("t.txt")), nullptr, true), 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Archiv enthält keine Dateien!")});

    QByteArray whole;
    for (int i = 0; i < 2000; ++i)
        whole += QByteArray::number(i);
    const QByteArray good = gzipMember(whole, "x.txt");
    QByteArray badCrc = good;
    // A gzip member ends with four checksum bytes and four length bytes, so the sixth byte from
    // the end belongs to the checksum. The data itself still unpacks, and the error appears only
    // at the very end.
    badCrc[badCrc.size() - 6] = char(badCrc.at(badCrc.size() - 6) ^ 0x55);
    struct Case {
        QByteArray bytes;
        bool keepsFirst; // a good member before the damage stays extracted
    };
    // The damage sits in a different place each time: no gzip header, a cut in the data, a cut
    // inside the ten-byte header, a wrong checksum, and foreign bytes after a good member. The
    // last row also returns 0, although its first member was written.
    const Case cases[] = {{QByteArray("plain text, no gzip"), false},
                          {good.left(good.size() / 2), false},
                          {good.left(5), false},
                          {badCrc, false},
                          {good + QByteArray("trailing"), true}};
    for (const Case& c : cases) {
        messages.clear();
        blob()->setAsBytes(c.bytes);
        EXPECT_EQ(qzGzipExtractFromBlob(blob(), w(QStringLiteral("out/t.txt")), nullptr, true), 0);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains(QStringLiteral("anlagen.daten")))
            << messages.first().toStdString();
        // A damaged member leaves no half-written file behind.
        EXPECT_EQ(QFileInfo::exists(w(QStringLiteral("out/x.txt"))), c.keepsFirst);
        // Counting the whole folder also catches partial data left under another name.
        EXPECT_EQ(filesIn(w(QStringLiteral("out"))).size(), c.keepsFirst ? 1 : 0);
        // Each case must start with an empty folder, or x.txt would be taken and the next file
        // renamed.
        QFile::remove(w(QStringLiteral("out/x.txt")));
    }
}

TEST_F(ZToolsBlob, PackingErrors) {
    blob()->setAsBytes("kept");
    // A missing file throws, whereas one that exists but cannot be read gives -1 and a message
    // further down.
    EXPECT_THROW(qzGzipFileToBlob(w(QStringLiteral("missing.txt")), blob()), qz::fs::IoError);
    EXPECT_EQ(blob()->asBytes(), QByteArray("kept"));

    TqzGZIP_Error_Func collector;
    collector.GZIP_OnError(nullptr, QStringLiteral("a.txt"), TqzGZIP_Error_Func::kProcessAdd, 1, 7);
    EXPECT_EQ(collector.GZIP_error_msg, QStringLiteral("GZIP Error on Item a.txt"));
    EXPECT_EQ(collector.GZIP_error_int, 7);
    // The second call replaces the text of the first, so the collector holds the latest error.
    collector.GZIP_OnError(nullptr, QStringLiteral("a.txt"), TqzGZIP_Error_Func::kProcessAdd, 4, 2);
    EXPECT_EQ(collector.GZIP_error_msg, QStringLiteral("Datei a.txt konnte nicht gelesen/eingefügt werden"));

    // A socket exists as a file but cannot be opened, not even by root; the blob stays as it was.
    const QString socketPath = w(QStringLiteral("sock"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    // sun_path is a small fixed array. The strict comparison leaves a zero byte at the end, and a
    // temporary path that is too long stops the test before the copy.
    ASSERT_LT(size_t(encoded.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(qzGzipFileToBlob(socketPath, blob()), -1);
    ::close(fd);
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("Datei %1 konnte nicht gelesen/eingefügt werden").arg(socketPath)});
    EXPECT_EQ(blob()->asBytes(), QByteArray("kept"));

    // A read that fails after a good open is reported the same way.
    messages.clear();
    // On Linux this file opens normally, but reading from offset 0 fails because no memory is
    // mapped at that address.
    EXPECT_EQ(qzGzipFileToBlob(QStringLiteral("/proc/self/mem"), blob()), -1);
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("Datei /proc/self/mem konnte nicht gelesen/eingefügt werden")});
    EXPECT_EQ(blob()->asBytes(), QByteArray("kept"));
}

TEST_F(ZToolsBlob, FieldMoneyValues) {
    ds.fieldByName(QStringLiteral("betrag"))->setAsFloat(1.2349);
    ds.fieldByName(QStringLiteral("text"))->setAsString(QStringLiteral("keine Zahl"));
    // The field name is matched without regard to case. A single rounding to two places would give
    // 1.23; 1.24 is reached by way of 1.235.
    EXPECT_DOUBLE_EQ(qzFieldtmcurr(&ds, QStringLiteral("BETRAG")), 1.24);
    EXPECT_DOUBLE_EQ(qzFieldtmcurr4(&ds, QStringLiteral("betrag")), 1.2349);
    // This is 0.51 of the sixth decimal place, just past the half, so it rounds away from zero.
    ds.fieldByName(QStringLiteral("betrag"))->setAsFloat(-0.00000051);
    EXPECT_DOUBLE_EQ(qzFieldtmcurr6(&ds, QStringLiteral("betrag")), -0.000001);
    // Text that is no number, an unknown field and a null dataset each count as 0 and do not
    // throw.
    EXPECT_DOUBLE_EQ(qzFieldtmcurr(&ds, QStringLiteral("text")), 0);
    EXPECT_DOUBLE_EQ(qzFieldtmcurr(&ds, QStringLiteral("fehlt")), 0);
    EXPECT_DOUBLE_EQ(qzFieldtmcurr(nullptr, QStringLiteral("betrag")), 0);
}
