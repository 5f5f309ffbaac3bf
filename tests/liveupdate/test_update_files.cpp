/*
 * Checks the parts the live update is built from: the test for plain file names, unpacking gzip
 * data from a file or from memory, downloading to disk, turning RTF into text, and the dictionary
 * of its messages. The unpacking and download tests work in a temporary folder and mostly follow
 * one pattern: put an earlier file where the result would go, run the step, then compare that file
 * and the folder's full listing, hidden files included. That way a lost old file and a forgotten
 * temporary one both show up. The tools gzip and unrtf serve as independent references and have to
 * be installed.
 */
#include "foundation/vhttp_indy_connections.h"
#include "liveupdate/rtf_text.h"
#include "liveupdate/update_download.h"
#include "liveupdate/update_files.h"
#include "liveupdate/update_test_server.h"
#include "platform/net/test_server.h"
#include "platform/translate/translate.h"
#include "tests/support/utf8.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::test::q;
using namespace qz::liveupdate;

namespace {

bool ufWrite(const QString& path, const QByteArray& data) {
    QFile f(path);
    // Comparing with data.size() also catches a short write; the file is flushed and closed when f
    // goes out of scope, before the caller reads it.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
QByteArray ufRead(const QString& path) {
    QFile f(path);
    // The marker keeps a missing file apart from an empty one in the comparisons.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(UpdateFiles, PlainNamesOnly) {
    // Names are judged after percent decoding: "..%2Fx.gzip" stands for "../x.gzip" and "%2E%2E"
    // for "..", both refused, while "a%20b.gzip" is only a space and passes. Two dots in a row are
    // refused even inside a name, as in "a..b".
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"vrax3.bin.gzip", true},
        {"Report Vorlage.fr3.gzip", true},
        {"a%20b.gzip", true},
        {"../x.gzip", false},
        {"..%2Fx.gzip", false},
        {"%2E%2E", false},
        {"sub/x.gzip", false},
        {"sub%5Cx.gzip", false},
        {"C:x.gzip", false},
        {"/etc/passwd", false},
        {"x%00.gzip", false},
        {"", false},
        {".", false},
        {"a..b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainFileName(QString::fromUtf8(c.name)), c.plain) << c.name;
}

TEST(UpdateFiles, GzipFromTheGzipToolUnpacksUnderItsStoredName) {
    QTemporaryDir dir;
    const QString src = dir.filePath("Tool.DLL");
    QByteArray data;
    // Gives 238890 digits and 50000 spaces, 288890 bytes in all. As the numbers count up, a lost,
    // repeated or swapped piece changes the content.
    for (int i = 0; i < 50000; ++i)
        data += QByteArray::number(i) + ' ';
    ASSERT_TRUE(ufWrite(src, data));
    QProcess gz;
    // -N stores the original name in the gzip header and -k keeps the source file.
    gz.start("gzip", {"-N", "-k", src});
    ASSERT_TRUE(gz.waitForFinished(20000));
    ASSERT_EQ(gz.exitCode(), 0);
    // The new name has nothing in common with the source, so "tool.dll" in the result can only
    // come from the header.
    ASSERT_TRUE(QFile::rename(src + ".gz", dir.filePath("download.gzip")));
    // The folder is made beforehand, and its path is passed with a trailing slash. The upper-case
    // suffix ".UPDATE" checks that it is lower-cased like the name.
    QDir(dir.path()).mkdir("Out");
    const GunzipResult r = gunzipFile(dir.filePath("download.gzip"), dir.filePath("Out/"), ".UPDATE");
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.lastFile, dir.filePath("Out/tool.dll.update")); // the name lower-cased, the folder kept
    EXPECT_EQ(ufRead(r.lastFile), data);
    EXPECT_EQ(r.lastSize, data.size());
}

TEST(UpdateFiles, DamagedArchivesLeaveNothing) {
    QTemporaryDir dir;
    const QByteArray good = gzipBytes(QByteArray(70000, 'q'), "f.dll");
    QByteArray badCrc = good;
    // A gzip member ends with four bytes of CRC and four of length, so size - 6 is the third CRC
    // byte. XOR with a non-zero value always changes it. The compressed data stays valid, and only
    // the final comparison can notice the damage.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55);
    const struct {
        const char* what;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"empty", QByteArray(), "keine Datei"},
        {"truncated", good.left(good.size() / 2), "unvollständig"},
        {"check sum", badCrc, "beschädigt"},
        {"not gzip", QByteArray("PK\x03\x04 not a gzip file"), "beschädigt"},
        {"stored path", gzipBytes("x", "../f.dll"), "kein einfacher Dateiname"},
    };
    // This is the file a good archive would produce, so it shows whether a failed attempt touches
    // the earlier result.
    ASSERT_TRUE(ufWrite(dir.filePath("f.dll.update"), "old"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ufWrite(dir.filePath("in.gzip"), c.bytes));
        const GunzipResult r = gunzipFile(dir.filePath("in.gzip"), dir.path() + "/", ".update");
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.error))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains("in.gzip"));
        // The whole listing is compared, so a temporary file left under any name fails the test.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"f.dll.update", "in.gzip"}));
        EXPECT_EQ(ufRead(dir.filePath("f.dll.update")), "old");
    }
}

TEST(UpdateFiles, MembersWithoutNameTakeTheArchiveName) {
    QTemporaryDir dir;
    // Gzip allows members to be simply joined. The first has no stored name and takes the
    // archive's without ".gzip", so "Readme.TXT.gzip" becomes "readme.txt.update"; the second uses
    // its own.
    ASSERT_TRUE(
        ufWrite(dir.filePath("Readme.TXT.gzip"), gzipBytes("a", QString()) + gzipBytes("b", "second")));
    const GunzipResult r = gunzipFile(dir.filePath("Readme.TXT.gzip"), dir.path() + "/", ".update");
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.items, 2);
    EXPECT_EQ(ufRead(dir.filePath("readme.txt.update")), "a");
    EXPECT_EQ(ufRead(dir.filePath("second.update")), "b");
}

TEST(UpdateFiles, DownloadsInMemoryUnpackAsTheirFilesWouldAndWriteNothingElse) {
    QTemporaryDir dir;
    const QString source = dir.filePath("Readme.TXT.gzip");
    // The source path is never written; it only supplies the fallback name and the name in error
    // texts.
    GunzipResult r = gunzipData(gzipBytes("a", QString()) + gzipBytes(QByteArray(300000, 'b'), "second"),
                                source, dir.path() + "/", ".update");
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.items, 2);
    // The size belongs to the last member, not to the sum of both.
    EXPECT_EQ(r.lastSize, 300000);
    EXPECT_EQ(ufRead(dir.filePath("readme.txt.update")), "a");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"readme.txt.update", "second.update"}));
    // Damaged data: the archive's name in the error, the earlier file kept, nothing new.
    const QByteArray good = gzipBytes(QByteArray(70000, 'q'), "second");
    // The halved archive would write its 70000 bytes over the "second" file from above, so the old
    // 300000 bytes prove that output replaces a file only after the whole member was checked.
    for (const QByteArray& bad : {good.left(good.size() / 2), QByteArray(), gzipBytes("x", "../f.dll")}) {
        r = gunzipData(bad, source, dir.path() + "/", ".update");
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains("Readme.TXT.gzip")) << r.error.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"readme.txt.update", "second.update"}));
        EXPECT_EQ(ufRead(dir.filePath("second.update")), QByteArray(300000, 'b'));
    }
}

// A download streams into a new file beside its name, which it takes only when the request
// succeeded with the expected size; otherwise an earlier file of that name stays as it was and
// nothing else is left in the folder.
TEST(UpdateFiles, DownloadsTakeTheirNameOnlyWholeAndOfTheListedSize) {
    QTemporaryDir dir;
    const QString local = dir.filePath("big.dll.gzip");
    const QByteArray body = QByteArray("update bytes ").repeated(100000); // 1.3 MB, many pieces
    qz::net::TestServer server;
    ASSERT_TRUE(server.listen());
    // The path picks the behaviour: "/cut" breaks off after 650000 of the 1300000 bytes, two paths
    // answer with an error status, and all others get the full body.
    server.setHandler([&](const qz::net::ReceivedRequest& rq) -> qz::net::CannedReply {
        if (rq.path == "/cut") {
            qz::net::CannedReply r{200, "OK", {}, body};
            r.cutBodyAt = body.size() / 2;
            return r;
        }
        if (rq.path == "/missing") return {404, "Not Found", {}, "not here"};
        if (rq.path == "/broken") return {500, "Internal Server Error", {}, "oops"};
        return {200, "OK", {}, body};
    });
    tqzHTTP_indy_Connections http;
    // One byte too many in the expected size is enough for WrongSize. An expected size of 0 means
    // the size is unknown, so the second "/cut" case shows that a broken transfer is noticed
    // without any size to compare.
    const struct {
        const char* path;
        qint64 expected;
        DownloadOutcome outcome;
    } failures[] = {
        {"/file", body.size() + 1, DownloadOutcome::WrongSize},
        {"/cut", body.size(), DownloadOutcome::RequestFailed},
        {"/cut", 0, DownloadOutcome::RequestFailed},
        {"/missing", 0, DownloadOutcome::RequestFailed},
        {"/broken", 0, DownloadOutcome::RequestFailed},
    };
    ASSERT_TRUE(ufWrite(local, "an earlier run"));
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        const DownloadResult r = downloadFile(http, server.baseUrl() + f.path, local, f.expected);
        EXPECT_EQ(r.outcome, f.outcome);
        EXPECT_EQ(ufRead(local), "an earlier run");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.dll.gzip"});
    }
    const DownloadResult wrong = downloadFile(http, server.baseUrl() + "/file", local, 12345);
    // The result reports the bytes that arrived, 1300000, not the 12345 asked for.
    EXPECT_EQ(wrong.size, body.size());
    const DownloadResult missing = downloadFile(http, server.baseUrl() + "/missing", local, 0);
    EXPECT_EQ(missing.reply, QStringList{"404: Not Found"});

    // Both the exact size and 0, which skips the comparison, must end in Saved.
    for (const qint64 expected : {qint64(body.size()), qint64(0)}) {
        // Written again in each round, so that a success is seen to replace an existing file.
        ASSERT_TRUE(ufWrite(local, "an earlier run"));
        const DownloadResult r = downloadFile(http, server.baseUrl() + "/file", local, expected);
        EXPECT_EQ(r.outcome, DownloadOutcome::Saved) << r.reply.join('|').toStdString();
        EXPECT_EQ(r.reply, QStringList{"OK=OK"});
        // Compared inside EXPECT_TRUE so that a failure does not print 1.3 MB.
        EXPECT_TRUE(ufRead(local) == body);
        EXPECT_EQ(http.ResultStream()->size(), 0); // never held in memory
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.dll.gzip"});
    }
    // A folder that cannot take the file: the request is not even sent.
    server.clearReceived();
    const DownloadResult nowhere =
        downloadFile(http, server.baseUrl() + "/file", dir.filePath("missing-folder/big.dll.gzip"), 0);
    EXPECT_EQ(nowhere.outcome, DownloadOutcome::WriteFailed);
    EXPECT_TRUE(nowhere.error.contains("missing-folder")) << nowhere.error.toStdString();
    EXPECT_TRUE(server.received().isEmpty());
    // The helper is as it was: stream results go to its memory stream again.
    EXPECT_EQ(http.gethttpresult(server.baseUrl() + "/file", {}, false, true), QStringList{"OK=OK"});
    EXPECT_EQ(http.ResultStream()->size(), body.size());
}

TEST(RtfText, GroupsEscapesAndDestinations) {
    const struct {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"{\\rtf1\\ansi Hallo\\par Welt}", "Hallo\nWelt"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}Text}", "Text"},
        {"{\\rtf1 Gr\\'fc\\'dfe}", "Grüße"},
        {"{\\rtf1\\uc1 \\u304?stanbul \\u8364? {\\uc2 \\u-3980\\'3f\\'3fx}}", "İstanbul € \xEF\x81\xB4x"},
        {"{\\rtf1 a\\tab b\\line c\\{\\}\\\\}", "a\tb\nc{}\\"},
        {"{\\rtf1 x{\\*\\generator Writer;}{\\pict\\pngblip 89504e47}y}", "xy"},
        {"{\\rtf1 {\\b fett} und {\\i kursiv}\r\n\\par}", "fett und kursiv\n"},
        {"{\\rtf1 unbalanced}}} end", "unbalanced end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtfToText(QByteArray(c.rtf)), QString::fromUtf8(c.text)) << c.rtf;
}

TEST(RtfText, SameWordsAsUnrtf) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "\\f0\\fs20 {\\b Lizenzvereinbarung}\\par Diese Vereinbarung gilt f\\'fcr die Software.\\par "
        "Es gibt keine Gew\\'e4hr.\\par}";
    QTemporaryDir dir;
    ASSERT_TRUE(ufWrite(dir.filePath("l.rtf"), rtf));
    QProcess p;
    p.start("unrtf", {"--text", dir.filePath("l.rtf")});
    ASSERT_TRUE(p.waitForFinished(20000));
    QStringList theirs;
    // unrtf writes the document's own code page (here Windows-1252 letters of Latin-1).
    for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split('\n'))
        if (!line.startsWith("###") && !line.startsWith("---") && !line.trimmed().isEmpty())
            theirs << line.trimmed();
    QStringList ours;
    for (const QString& line : rtfToText(rtf).split('\n'))
        if (!line.trimmed().isEmpty()) ours << line.trimmed();
    // Checks the umlaut against a fixed text, independently of what unrtf makes of it.
    EXPECT_EQ(ours.at(1), q("Diese Vereinbarung gilt für die Software."));
    EXPECT_EQ(ours, theirs) << theirs.join('|').toStdString();
}

TEST(LiveUpdateDictionary, EveryIdHasGermanAndThePageTextsHaveEnglishAndTurkish) {
    qz::translate::Dictionary d;
    QString error;
    // The path is a macro set by the build and has to expand to a string literal.
    ASSERT_TRUE(d.loadFile(QStringLiteral(QZ_LIVEUPDATE_DICTIONARY), &error)) << error.toStdString();
    // The list is split at single spaces, so each piece but the last ends with one. Without it two
    // ids would merge into one unknown id.
    const QStringList used =
        QStringLiteral("back captioninfo configsaved downloaderror downloadsuccess einstellungen errorinfile "
                       "errorondbconnect extractfile finish finishscriptnote getlicfromneterror "
                       "infonewupdateprog infonotice infotext lizenzabort lizenzok lizenzvereinbarung "
                       "luerrfinishscriptfnf next proxysettings startdownloads startliveupdateversion "
                       "startupdate systeminfo undeferror updateaborted updatefinished updatehistory "
                       "versionnotrecorded vrax3notfound writeerror")
            .split(u' ');
    for (const QString& id : used)
        EXPECT_FALSE(d.text(id, qz::translate::kGerman).isEmpty()) << id.toStdString();
    // These twelve ids are also in the list above; the remaining ones are checked for German only.
    for (const char* id :
         {"next", "back", "finish", "einstellungen", "updatehistory", "proxysettings", "systeminfo",
          "lizenzvereinbarung", "startdownloads", "startupdate", "captioninfo", "infotext"})
        for (int language : {qz::translate::kEnglish, qz::translate::kTurkish})
            EXPECT_FALSE(d.text(QString::fromLatin1(id), language).isEmpty()) << id << " " << language;
}
