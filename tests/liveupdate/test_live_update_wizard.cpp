/*
 * Drives the live update wizard against a local update server and judges it by what it leaves
 * behind: the .update files, the version entries in erpupdates.ini, the log lines and the captured
 * messages. Most tests call start(), describe the server's files with addGz or a raw list reply,
 * and then let runUpdate fetch the list and download. Tests that need another server address,
 * folder layout or configuration set it up before the wizard is created, because FormCreate works
 * from what it finds. Later tests turn to refused replies, links in place of files, redirects and
 * TLS servers that close after each reply.
 */
#include "tests/liveupdate/liveupdate_fixture.h"

#include "foundation/vhttp_indy_connections.h"
#include "foundation/ztools_qzexeversion.h"
#include "liveupdate/update_files.h"
#include "platform/db/field_type.h"
#include "platform/inifile/ini_file.h"
#include "platform/net/http_request.h"
#include "tests/support/tls_test_cert.h"
#include "tests/support/utf8.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

using qz::test::LiveUpdateTest;
using qz::test::luRead;
using qz::test::luWrite;
using qz::test::q;

namespace {

QString versionOf(const QString& root, const QString& key) {
    return qz::inifile::IniFile(root + "erpupdates.ini").readString("version", key, "<none>");
}

// Hidden files are included so that a leftover temporary file with a leading dot shows up too;
// sorting by name lets tests compare with a literal list.
QStringList updateFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Polls every 20 ms for at most 10 seconds and keeps the event loop turning meanwhile. It waits
// for the file to exist, not for its content to be complete.
bool luWaitForFile(const QString& path) {
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST_F(LiveUpdateTest, StartLogsTheInstallationAndCreatesTheFolders) {
    start();
    EXPECT_TRUE(wizard->vONLINE());
    EXPECT_TRUE(log().contains(q("LiveUpdate Version 3.0.0.0 gestartet")) ||
                log().contains(q("LiveUpdate Version 0.0.0.0 gestartet")))
        << log().toStdString();
    EXPECT_TRUE(log().contains("Timestamp: "));
    EXPECT_TRUE(log().contains("Temp Path: \"" + root() + "TEMP\""));
    EXPECT_TRUE(log().contains("Updates directory: " + updates()));
    for (const char* sub : {"TEMP", "LiveUpdate3", "REPORTS", "UPDATES"})
        EXPECT_TRUE(QFileInfo(root() + sub).isDir()) << sub;
    EXPECT_TRUE(wizard->vlabelsystem().contains("ERP-Root: " + root()));
    // The client path is appended to the base address from the registry, which ends without a
    // slash.
    EXPECT_EQ(wizard->get_update_url(), server->baseUrl() + "/ERP/erp_client.php");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

// The configured root is a folder that is not created. start() cannot be used because it demands
// Ready, and db stays null here, so root() and updates() must not be called.
TEST_F(LiveUpdateTest, NoDataRootGivesOneErrorAndAnEmptyWizard) {
    activate(reg_.path() + "/missing/");
    wizard = std::make_unique<LiveUpdateWizard>(program + "qzsliveupdate3");
    EXPECT_EQ(wizard->FormCreate(), LiveUpdateWizard::StartResult::NoRoot);
    EXPECT_EQ(messages, QStringList{"QZROOT directory not found!"});
    EXPECT_FALSE(wizard->vONLINE());
    EXPECT_TRUE(wizard->vlabelsystem().isEmpty());
    EXPECT_FALSE(wizard->nextEnabled());
    // A click while Next is disabled must leave the wizard on its first page.
    wizard->nextClicked();
    EXPECT_EQ(wizard->page(), LiveUpdateWizard::Page::pageInfo);
}

TEST_F(LiveUpdateTest, DownloadsFollowTheVersionRules) {
    start();
    // fresh.dll: not there yet; noversion.dll: there, but the server sends no version;
    // same.dll: there with the listed version; zero.dll: listed with size 0.
    addGz("bin", "fresh.dll.gzip", "003000000001", "fresh", "fresh.dll");
    addGz("bin", "noversion.dll.gzip", "", "new bytes", "noversion.dll");
    addGz("bin", "same.dll.gzip", "000000000000", "server copy", "same.dll");
    addGz("bin", "zero.dll.gzip", "003000000001", "zero", "zero.dll", 0);
    addGz("ads", "icudt40l.dat.gzip", "003000000001", "icu", "icudt40l.dat");
    addGz("ads", "ace32.so.gzip", "003000000001", "ads file", "ace32.so");
    // An older file is waiting here, so the later check for "new bytes" shows that a missing
    // version leads to a download and not to a skip.
    luWrite(updates() + "noversion.dll.update", "old bytes");
    ASSERT_TRUE(luWrite(updates() + "same.dll.update", "kept"));
    runUpdate();
    EXPECT_FALSE(wizard->aborted()) << log().toStdString();
    EXPECT_EQ(luRead(updates() + "fresh.dll.update"), "fresh");
    EXPECT_EQ(luRead(updates() + "noversion.dll.update"), "new bytes");
    EXPECT_EQ(luRead(updates() + "zero.dll.update"), "zero");
    EXPECT_EQ(luRead(updates() + "ace32.so.update"), "ads file");
    // icudt40l.dat is neither requested nor stored, yet its listed version is recorded below like
    // that of a downloaded file.
    EXPECT_FALSE(QFile::exists(updates() + "icudt40l.dat.update"));
    EXPECT_EQ(versionOf(root(), "fresh.dll.update"), "003000000001");
    // An empty version in the list is recorded as twelve zeros, not as an empty entry.
    EXPECT_EQ(versionOf(root(), "noversion.dll.update"), "000000000000");
    EXPECT_EQ(versionOf(root(), "icudt40l.dat.update"), "003000000001");
    EXPECT_EQ(versionOf(root(), "ace32.so.update"), "003000000001");
    for (const auto& f : server->files()) {
        if (f.name.startsWith("same")) {
            // same.dll: listed as "000000000000" always downloads, so a versioned one is needed
            EXPECT_EQ(f.requests, 1);
        }
        if (f.name.startsWith("icudt40l")) {
            EXPECT_EQ(f.requests, 0);
        }
    }
    // No download file or temporary file is left over.
    for (const QString& name : updateFiles(updates()))
        EXPECT_TRUE(name.endsWith(".update")) << name.toStdString();
    // After the downloads the overall bar stands exactly 100 short of its maximum, at a point
    // where the finished report has not been sent yet.
    EXPECT_EQ(wizard->allbar().position, wizard->allbar().max - 100);
    EXPECT_TRUE(wizard->finishEnabled());
    EXPECT_TRUE(wizard->send_update_finished());
    // The program under test is a plain shell script without a version note, so the report carries
    // twelve zeros. The list comparison also proves that it was sent once only.
    EXPECT_EQ(server->finishedVersions(), QStringList{"000000000000"});
    EXPECT_EQ(server->listLanguages(), QStringList{"1"});
}

// Skipping needs a waiting file whose version can be read. The text files used elsewhere have
// none, so a real program is copied into the updates folder twice.
TEST_F(LiveUpdateTest, SameVersionIsSkippedAndStillRecorded) {
    start();
    // The waiting .update file carries our own version note: a copy of the live update program.
    const QString self = QStringLiteral(QZ_LIVEUPDATE_PROGRAM);
    QZExeDescription d;
    ASSERT_TRUE(qzGetExeDescription(self, d));
    QFile::copy(self, updates() + "tool.update");
    // Lists exactly the version that the waiting copy carries, so the server's content must not
    // replace it, while the version entry is still written.
    addGz("bin", "tool.gzip", d.vVersionDATA, "would replace", "tool");
    addGz("bin", "older.gzip", "000000000001", "x", "older");
    QFile::copy(self, updates() + "older.update");
    runUpdate();
    EXPECT_NE(luRead(updates() + "tool.update"), "would replace");
    EXPECT_EQ(versionOf(root(), "tool.update"), d.vVersionDATA);
    EXPECT_EQ(server->files().at(0).requests, 0);
    // The versions are digit strings, so comparing them as text gives their numeric order when the
    // widths match. Only a program newer than "000000000001" makes the listed file the older one,
    // hence the condition.
    if (d.vVersionDATA > "000000000001") {
        EXPECT_EQ(server->files().at(1).requests, 0);
    }
}

TEST_F(LiveUpdateTest, SelfUpdateOnlyForTheExactLowerCaseName) {
    start();
    addGz("bin", "QZSLIVEUPDATE3.gzip", "", "upper", "QZSLIVEUPDATE3");
    runUpdate();
    // The update file gets a lower-case name although the list has upper case, but the upper-case
    // entry does not count as a new version of the live update itself.
    EXPECT_EQ(luRead(updates() + "qzsliveupdate3.update"), "upper");
    EXPECT_FALSE(wizard->selfUpdatePending());
    // Without this the second run would list the upper-case entry again, and the pending flag
    // could not be tied to the lower-case one.
    server->clearFiles();
    addGz("bin", "qzsliveupdate3.gzip", "", "lower", "qzsliveupdate3");
    addGz("bin", "qzsreorg3.exe.gzip", "", "#!/bin/sh\n", "qzsreorg3.exe");
    runUpdate();
    EXPECT_TRUE(wizard->selfUpdatePending());
    EXPECT_EQ(wizard->selfUpdateFile(), updates() + "qzsliveupdate3.update");
    EXPECT_TRUE(log().contains(q("neue Version des LiveUpdate")));
    EXPECT_TRUE(wizard->reorgPending());
    // Unlike the other downloads, the reorganisation program is stored without the ".update"
    // ending.
    EXPECT_EQ(luRead(updates() + "qzsreorg3.exe"), "#!/bin/sh\n");
    // Closing the form is what copies and starts the reorganisation program and writes the log
    // beside the live update, so the checks below must come after it.
    wizard->FormClose();
    // The reorganisation program is copied beside the program without ".update" and started.
    EXPECT_EQ(luRead(program + "qzsreorg3.exe"), "#!/bin/sh\n");
    EXPECT_TRUE(log().contains("Run Reorg at " + program + "qzsreorg3.exe"));
    EXPECT_TRUE(QFile::exists(program + "qzsliveupdate3.log"));
}

TEST_F(LiveUpdateTest, AbortDuringTheFirstListSkipsTheSecond) {
    start();
    addGz("bin", "a.gzip", "", QByteArray(200000, 'a'), "a");
    addGz("bin", "b.gzip", "", "b", "b");
    addGz("ads", "c.gzip", "", "c", "c");
    // Aborts as soon as the current bar names the first file. The aborted() test keeps it to one
    // click even though the handler is called on later changes as well.
    wizard->onChanged = [this] {
        if (!wizard->aborted() && wizard->currbar().text == "a.gzip") wizard->babortupdateClick();
    };
    runUpdate();
    wizard->onChanged = nullptr;
    EXPECT_TRUE(wizard->aborted());
    EXPECT_TRUE(log().contains("Aborting Update !"));
    // Index 2 is c.gzip, the third file added and the only one in the "ads" list: no request, no
    // file and no version entry shows that the second list was not begun.
    EXPECT_EQ(server->files().at(2).requests, 0);
    EXPECT_FALSE(QFile::exists(updates() + "c.update"));
    EXPECT_EQ(versionOf(root(), "c.update"), "<none>");
}

TEST_F(LiveUpdateTest, FinishScriptRunsOnlyAfterACompleteRun) {
    start();
    const QString marker = reg_.path() + "/finished.txt";
    const QString script = reg_.path() + "/finish.sh";
    luWrite(script, "#!/bin/sh\necho done > '" + marker.toUtf8() + "'\n");
    // The script is started as a program of its own, so it needs the execute bit for its owner.
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    wizard->settingsPage().finishscript = script;
    // Saving puts the script path where the second wizard of this test can load it; that wizard is
    // given no path of its own.
    wizard->SaveSettings();
    addGz("bin", "a.gzip", "", "a", "a");

    // Aborted: the script stays unstarted.
    wizard->onChanged = [this] {
        if (!wizard->aborted() && wizard->currbar().text == "a.gzip") wizard->babortupdateClick();
    };
    wizard->nextClicked(); // agreement, then the system page
    ASSERT_EQ(wizard->page(), LiveUpdateWizard::Page::pageSystemInfo);
    wizard->nextClicked();
    ASSERT_EQ(wizard->page(), LiveUpdateWizard::Page::pageLizenzvereinbarung);
    // Next stays disabled on the agreement page until the licence is accepted with
    // lizenzClick(true).
    EXPECT_FALSE(wizard->nextEnabled());
    wizard->lizenzClick(true);
    // Entering the download page runs the downloads within this call: the abort from onChanged has
    // already happened when it returns.
    wizard->nextClicked();
    ASSERT_EQ(wizard->page(), LiveUpdateWizard::Page::pageStartDownloads);
    wizard->onChanged = nullptr;
    ASSERT_TRUE(wizard->aborted());
    EXPECT_EQ(wizard->vLOG().last(), q("Update abgebrochen: nicht alle Dateien wurden geladen."));
    EXPECT_LT(wizard->allbar().position, wizard->allbar().max);
    EXPECT_TRUE(wizard->finishClicked());
    // Gives a script started by mistake time to write its marker; without the pause the check
    // below could pass too early.
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(marker));

    // Complete, in the next run (the download page is entered once per run): started.
    wizard = std::make_unique<LiveUpdateWizard>(program + "qzsliveupdate3");
    ASSERT_EQ(wizard->FormCreate(), LiveUpdateWizard::StartResult::Ready);
    wizard->nextClicked();
    wizard->nextClicked();
    wizard->lizenzClick(true);
    wizard->nextClicked();
    ASSERT_EQ(wizard->page(), LiveUpdateWizard::Page::pageStartDownloads);
    ASSERT_FALSE(wizard->aborted()) << log().toStdString();
    EXPECT_TRUE(wizard->finishClicked());
    // The script runs in its own process, so its marker may appear only after finishClicked has
    // returned.
    EXPECT_TRUE(luWaitForFile(marker));
}

TEST_F(LiveUpdateTest, DamagedDownloadsLeaveNoUpdateFile) {
    start();
    const QByteArray body(100000, 'x');
    QByteArray gz = qz::liveupdate::gzipBytes(body, "cut.dll");
    // Each case pairs a served file with the text its log entry must contain. "..%2F..%2F" is the
    // percent-encoded form of "../../"; in the second case the listed name is plain and only the
    // name inside the gzip data leads out of the folder.
    struct Case {
        const char* name;
        qz::liveupdate::UpdateTestServer::File file;
        const char* logText;
    } cases[] = {
        {"traversal",
         {"bin", "..%2F..%2Fevil.gzip", "", -1, qz::liveupdate::gzipBytes("evil", "evil")},
         "not a plain file name"},
        {"stored traversal",
         {"bin", "stored.gzip", "", -1, qz::liveupdate::gzipBytes("evil", "../evil")},
         "kein einfacher Dateiname"},
        {"truncated gzip",
         {"bin", "trunc.dll.gzip", "", -1, gz.left(gz.size() - 20)},
         "unvollständige gzip-Daten"},
        {"size mismatch",
         {"bin", "size.dll.gzip", "", 12345, qz::liveupdate::gzipBytes("s", "size.dll")},
         "12345"},
        {"closed mid-body", {"bin", "cut.dll.gzip", "", -1, gz, gz.size() / 2}, "cut.dll.gzip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFiles();
        server->addFile(c.file);
        // The log keeps growing over all cases, so only the lines added by this case are searched;
        // an earlier case's message cannot satisfy a later one.
        const qsizetype before = wizard->vLOG().size();
        runUpdate();
        const QString newLog = wizard->vLOG().mid(before).join('\n');
        EXPECT_TRUE(newLog.contains(QString::fromUtf8(c.logText))) << newLog.toStdString();
        EXPECT_EQ(updateFiles(updates()), QStringList{}) << updateFiles(updates()).join(",").toStdString();
        // These are the places where the two "evil" files could land: "../evil" seen from the
        // updates folder is the data root, where the name would be evil.update.
        EXPECT_FALSE(QFile::exists(reg_.path() + "/evil") || QFile::exists(root() + "evil.update"));
        // A failed download must leave no version entry either, since an entry without its file
        // would pass for an installed update.
        EXPECT_EQ(qz::inifile::IniFile(root() + "erpupdates.ini").readSection("version"), QStringList{});
    }
}

// erpupdates.ini that cannot be replaced (here a folder stands under its name): the new .update
// file does not stay under the old version record; the one it replaced comes back, the run ends
// and the user is told. Once the file can be written, the next run takes both updates.
TEST_F(LiveUpdateTest, AnUnwritableVersionRecordKeepsTheOldUpdateFiles) {
    start();
    addGz("bin", "known.dll.gzip", "003000000002", "new known", "known.dll");
    addGz("bin", "fresh.dll.gzip", "003000000001", "fresh", "fresh.dll");
    ASSERT_TRUE(luWrite(updates() + "known.dll.update", "old known"));
    ASSERT_TRUE(QDir().mkpath(root() + "erpupdates.ini"));
    messages.clear();
    runUpdate();
    EXPECT_TRUE(wizard->aborted());
    // known.dll is first in the list and its record fails, so its old file is back, and fresh.dll,
    // at index 1, is not even requested.
    EXPECT_EQ(updateFiles(updates()), QStringList{"known.dll.update"});
    EXPECT_EQ(luRead(updates() + "known.dll.update"), "old known");
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].startsWith(q("Die Aktualisierung known.dll.gzip wurde NICHT übernommen: "
                                         "erpupdates.ini konnte nicht geschrieben werden.")))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(root() + "erpupdates.ini")) << messages[0].toStdString();
    EXPECT_EQ(server->files().at(1).requests, 0);

    QDir(root() + "erpupdates.ini").removeRecursively();
    // The same wizard runs again: the abort of the first run must not carry over once the folder
    // is out of the way.
    runUpdate();
    EXPECT_FALSE(wizard->aborted()) << log().toStdString();
    EXPECT_EQ(luRead(updates() + "known.dll.update"), "new known");
    EXPECT_EQ(luRead(updates() + "fresh.dll.update"), "fresh");
    EXPECT_EQ(versionOf(root(), "known.dll.update"), "003000000002");
    EXPECT_EQ(versionOf(root(), "fresh.dll.update"), "003000000001");
    EXPECT_EQ(updateFiles(updates()), (QStringList{"fresh.dll.update", "known.dll.update"}));
}

// A download that cannot be written is logged as such, not as a size that does not match.
TEST_F(LiveUpdateTest, AFileThatCannotBeWrittenIsNotASizeMismatch) {
    server->setLicense("{\\rtf1\\ansi Lizenz}");
    start();
    // The folder under the agreement's name holds another folder. A non-empty directory can be
    // neither replaced by renaming a file onto it nor removed by a simple rmdir.
    ASSERT_TRUE(QDir().mkpath(root() + "QZL3_LICENSE.RTF/inside"));
    EXPECT_FALSE(wizard->fetchAgreement());
    EXPECT_TRUE(log().contains(q("Fehler beim Schreiben der Datei QZL3_LICENSE.RTF: ")))
        << log().toStdString();
    EXPECT_FALSE(log().contains(q("Größe stimmt nicht"))) << log().toStdString();
}

TEST_F(LiveUpdateTest, ErrorRepliesAreRecognisedByTheirKeys) {
    start();
    // The file name contains "error", but only in a value. Such an entry must not turn an ordinary
    // list into an error reply.
    addGz("bin", "errorlog.dll.gzip", "003000000001", "log", "errorlog.dll");
    EXPECT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString();
    EXPECT_EQ(wizard->ffilelist_bin().size(), 1);
    // Three error forms: an OK key with a text, an error key, and a line without any key. In each
    // case the whole reply, its lines joined by line feeds, becomes the one message.
    const QStringList errors[] = {
        {"OK=Kein Zugang", "bin_count=0"}, {"error=gesperrt", "bin_count=0"}, {"hallo"}};
    for (const QStringList& reply : errors) {
        messages.clear();
        server->setRawListReply(reply);
        EXPECT_FALSE(wizard->get_update_filelist()) << reply.join("|").toStdString();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.first(), reply.join("\n"));
        EXPECT_TRUE(wizard->ffilelist_bin().isEmpty());
    }
    // The popup text is trimmed, and both ".,." and "(13)" become a carriage return, so "
    // Bitte.,.lesen(13)Ende " is shown as three lines. The count "x" is no number and yields a
    // second message that names its key.
    server->setRawListReply({"epopupmsg= Bitte.,.lesen(13)Ende ", "bin_count=x"});
    messages.clear();
    EXPECT_FALSE(wizard->get_update_filelist());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0), "Bitte\rlesen\rEnde");
    EXPECT_TRUE(messages.at(1).contains("bin_count"));
}

TEST_F(LiveUpdateTest, PlainHttpIsOnlyForLoopback) {
    EXPECT_TRUE(LiveUpdateWizard::isAcceptedUpdateUrl("https://update.example.com/ERP/erp_client.php"));
    EXPECT_TRUE(LiveUpdateWizard::isAcceptedUpdateUrl("http://127.0.0.1:8080/x"));
    EXPECT_TRUE(LiveUpdateWizard::isAcceptedUpdateUrl("http://localhost/x"));
    EXPECT_FALSE(LiveUpdateWizard::isAcceptedUpdateUrl("http://update.example.com/x"));
    EXPECT_FALSE(LiveUpdateWizard::isAcceptedUpdateUrl("ftp://127.0.0.1/x"));
    start();
    addGz("bin", "a.gzip", "", "a", "a");
    // The list itself still comes from the loopback address, so runUpdate gets past it; only the
    // download address points elsewhere and is refused before the file is stored.
    server->setRootBin("http://update.example.com/bin/");
    runUpdate();
    EXPECT_TRUE(log().contains("Update-URL abgelehnt")) << log().toStdString();
    EXPECT_FALSE(QFile::exists(updates() + "a.update"));
}

TEST_F(LiveUpdateTest, HttpsWithATrustedCertificate) {
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    // A second server with the same key pair; the fixture's own one keeps running but is no longer
    // the registered address.
    auto tls = std::make_unique<qz::liveupdate::UpdateTestServer>(qz::test::kLuKey, qz::test::kLuIV);
    ASSERT_TRUE(tls->listenTls(cert.certificate, cert.key));
    setServer(tls->baseUrl());
    start();
    // Added directly because addGz would put the file on the fixture's plain HTTP server.
    tls->addFile({"bin", "secure.dll.gzip", "", -1, qz::liveupdate::gzipBytes("secure", "secure.dll")});
    // Not trusted yet: the list request fails.
    EXPECT_FALSE(wizard->get_update_filelist());
    // The certificate takes effect for the wizard already running; it needs no new start before
    // the next request.
    qz::net::setExtraTrustedCertificates({cert.certificate});
    ASSERT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString();
    wizard->download_files();
    EXPECT_EQ(luRead(updates() + "secure.dll.update"), "secure");
    // The setting lies outside the fixture, so it is emptied here to keep the certificate from
    // later tests.
    qz::net::setExtraTrustedCertificates({});
}

TEST_F(LiveUpdateTest, ProxyPasswordIsStoredProtected) {
    start();
    wizard->settingsPage().pactive = true;
    wizard->settingsPage().pserver = "proxy.local";
    wizard->settingsPage().pport = "3128";
    wizard->settingsPage().puser = "anna";
    wizard->settingsPage().ppass = "geheim";
    wizard->SaveSettings();
    // Loading again shows that the password survives the round trip through the database, and that
    // the port text "3128" becomes a number in PSET().
    wizard->LoadSettings();
    EXPECT_EQ(wizard->settingsPage().ppass, "geheim");
    EXPECT_EQ(wizard->PSET().port, 3128);
    EXPECT_TRUE(wizard->PSET().basicAuthentication);
    qz::db::Connection c;
    db->connect(c);
    // Reads the stored value straight from the table, past the wizard's own decoding. It is a
    // lambda so that each check queries the current row.
    auto stored = [&c] {
        auto st = c.session().prepare("select WERT from VRAX3INI where lower(NAME) = 'proxypassword'");
        return st->step() ? st->value(0, qz::db::FieldType::String).toString() : QString();
    };
    EXPECT_TRUE(stored().startsWith(LiveUpdateWizard::kProtectedMarker));
    EXPECT_FALSE(stored().contains("geheim"));
    // A value without the protection marker is taken as it stands, so a password stored in plain
    // text still loads.
    c.session().executeNative("update VRAX3INI set WERT = 'klartext' where lower(NAME) = 'proxypassword'");
    wizard->LoadSettings();
    EXPECT_EQ(wizard->settingsPage().ppass, "klartext");
}

// The list reply is read once into its keys: keys without case, the first line of a key wins,
// values trimmed, as the entries always were read.
TEST_F(LiveUpdateTest, ListReplyEntriesAreReadByTheirKeys) {
    start();
    // The lines are deliberately out of order. BIN.1_FILE comes before bin.1_file, so
    // "eins.exe.gzip" wins, and the line without "=" is passed over.
    server->setRawListReply(
        {"root=https://r/", "ROOT_BIN=https://r/bin/", "root_ads= https://r/ads/ ",
         "bin.2_file=zwei.dll.gzip", "bin_count=2", "BIN.1_FILE=eins.exe.gzip", "bin.1_file=spaeter.gzip",
         "bin.1_version=0030000000019", "bin.1_bytes= 120", "bin.1_overwrite=1", "bin.1_dtstamp=2026-01-02",
         "bin.2_bytes=30", "bin.2_overwrite=0", "hinweis ohne Wert", "ads_count=1", "ads.1_file=ace.so.gzip",
         "ads.1_version=", "ads.1_bytes=7", "ads.1_overwrite=0"});
    ASSERT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString();
    ASSERT_EQ(wizard->ffilelist_bin().size(), 2);
    const _remotefilelist& one = wizard->ffilelist_bin().at(0);
    EXPECT_EQ(one.filename, "eins.exe.gzip");
    // The listed version has 13 digits, "0030000000019", and is cut to its first 12.
    EXPECT_EQ(one.version, "003000000001");
    EXPECT_EQ(one.filebytes, 120);
    EXPECT_EQ(one.overwrite, 1);
    EXPECT_EQ(one.dtstamp, "2026-01-02");
    const _remotefilelist& two = wizard->ffilelist_bin().at(1);
    EXPECT_EQ(two.filename, "zwei.dll.gzip");
    // The second entry has no version line at all and the ads entry an empty one; both end up as
    // twelve zeros.
    EXPECT_EQ(two.version, "000000000000");
    EXPECT_EQ(two.filebytes, 30);
    // The total is the sum of the trimmed sizes: 120 + 30 = 150.
    EXPECT_EQ(wizard->fbytes_bin(), 150);
    ASSERT_EQ(wizard->ffilelist_ads().size(), 1);
    EXPECT_EQ(wizard->ffilelist_ads().at(0).filename, "ace.so.gzip");
    EXPECT_EQ(wizard->ffilelist_ads().at(0).version, "000000000000");
    EXPECT_EQ(wizard->fbytes_ads(), 7);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

// A count that the reply's lines cannot fill is the reply's error, named with the reply and the
// count; the lists stay empty.
TEST_F(LiveUpdateTest, ListCountBeyondTheReplyLinesIsTheReplysError) {
    start();
    const struct {
        QStringList reply;
        // The first reply has four lines but claims five files. The second count still fits a
        // signed 64-bit number, so it has to be refused for its size against two lines, not as
        // unreadable text.
        QString count;
    } cases[] = {
        {{"bin_count=5", "bin.1_file=a.gzip", "bin.1_bytes=1", "bin.1_overwrite=0"}, "bin_count=5"},
        {{"bin_count=0", "ads_count=9000000000000000000"}, "ads_count=9000000000000000000"},
    };
    for (const auto& c : cases) {
        messages.clear();
        server->setRawListReply(c.reply);
        EXPECT_FALSE(wizard->get_update_filelist()) << c.reply.join("|").toStdString();
        ASSERT_EQ(messages.size(), 1) << c.reply.join("|").toStdString();
        EXPECT_TRUE(messages.first().contains(server->clientUrl())) << messages.first().toStdString();
        EXPECT_TRUE(messages.first().contains(c.count)) << messages.first().toStdString();
        // The message also states how many lines the reply had: "4 Zeilen" for the first case and
        // "2 Zeilen" for the second.
        EXPECT_TRUE(messages.first().contains(QString::number(c.reply.size()) + " Zeilen"))
            << messages.first().toStdString();
        EXPECT_TRUE(wizard->ffilelist_bin().isEmpty());
        EXPECT_TRUE(wizard->ffilelist_ads().isEmpty());
    }
}

// Sizes and flags are 32-bit decimals: a wider value (two of which would overflow the byte
// total) is refused naming its key, and the lists stay empty.
TEST_F(LiveUpdateTest, ListSizesBeyondThirtyTwoBitsAreRefused) {
    start();
    const struct {
        QStringList reply;
        const char* key;
    } cases[] = {
        {{"bin_count=2", "bin.1_bytes=9223372036854775807", "bin.1_overwrite=0",
          "bin.2_bytes=9223372036854775807", "bin.2_overwrite=0"},
         "bin.1_bytes"},
        {{"bin_count=1", "bin.1_bytes=2147483648", "bin.1_overwrite=0"}, "bin.1_bytes"},
        {{"bin_count=0", "ads_count=1", "ads.1_bytes=1", "ads.1_overwrite=-2147483649"}, "ads.1_overwrite"},
    };
    for (const auto& c : cases) {
        messages.clear();
        server->setRawListReply(c.reply);
        EXPECT_FALSE(wizard->get_update_filelist()) << c.reply.join("|").toStdString();
        ASSERT_EQ(messages.size(), 1) << c.reply.join("|").toStdString();
        EXPECT_TRUE(messages.first().contains(QLatin1String(c.key))) << messages.first().toStdString();
        EXPECT_TRUE(wizard->ffilelist_bin().isEmpty());
        EXPECT_TRUE(wizard->ffilelist_ads().isEmpty());
        // The byte total stays zero too, so a refused reply leaves nothing behind that the
        // progress bar could count.
        EXPECT_EQ(wizard->fbytes_bin(), 0);
    }
    // The largest 32-bit value is still accepted as a size, and a negative flag is accepted as
    // well.
    server->setRawListReply(
        {"bin_count=1", "bin.1_file=a.gzip", "bin.1_bytes=2147483647", "bin.1_overwrite=-1"});
    messages.clear();
    EXPECT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString();
    EXPECT_EQ(wizard->fbytes_bin(), 2147483647);
}

// The live update downloads into the updates folder that the starter and the backup tool read:
// the lower-case folder of a data root copied from a Windows installation, or the existing
// globaldirectory of erpupdates.ini.
TEST_F(LiveUpdateTest, DownloadsGoToTheSharedUpdatesFolder) {
    // start() is not used because the lower-case folder must exist before the wizard looks for it.
    // The paths are spelled out below since updates() names the upper-case folder.
    db = std::make_unique<qz::test::ErpDatabase>();
    QDir().mkpath(root() + "updates");
    activate(root());
    luWrite(program + "qzsliveupdate3", "#!/bin/sh\n");
    wizard = std::make_unique<LiveUpdateWizard>(program + "qzsliveupdate3");
    ASSERT_EQ(wizard->FormCreate(), LiveUpdateWizard::StartResult::Ready) << messages.join("|").toStdString();
    // On a file system that tells case apart, a second folder beside "updates" would split the
    // downloads from their readers.
    EXPECT_FALSE(QFileInfo::exists(root() + "UPDATES"));
    EXPECT_TRUE(log().contains("Updates directory: " + root() + "updates/")) << log().toStdString();
    addGz("bin", "qzdatabasebackup.gzip", "003000000002", "neu", "qzdatabasebackup");
    runUpdate();
    EXPECT_EQ(luRead(root() + "updates/qzdatabasebackup.update"), "neu");

    const QString global = reg_.path() + "/global/";
    QDir().mkpath(global);
    // Written while the wizard is running: the next run must pick up the new folder without a
    // restart.
    qz::inifile::IniFile(root() + "erpupdates.ini").writeString("updates", "globaldirectory", global);
    server->clearFiles();
    addGz("bin", "vrax3.bin.gzip", "003000000002", "erp", "vrax3.bin");
    runUpdate();
    EXPECT_EQ(luRead(global + "vrax3.bin.update"), "erp");
    // The earlier download stays where it was and nothing new is added there, so the second run
    // used the global folder alone.
    EXPECT_EQ(updateFiles(root() + "updates"), QStringList{"qzdatabasebackup.update"});
}

// The data root is shared: links planted under the names the live update writes (an unpacked
// update, erpupdates.ini, the agreement text) are replaced by the new files, and the files they
// pointed to stay as they were.
TEST_F(LiveUpdateTest, LinksPlantedUnderItsFileNamesAreReplacedNotFollowed) {
    start();
    const QString victims = reg_.path() + "/victims/";
    QDir().mkpath(victims);
    const struct {
        const char* name;
        QString planted;
    } links[] = {{"update", updates() + "fresh.dll.update"},
                 {"ini", root() + "erpupdates.ini"},
                 {"licence", root() + "QZL3_LICENSE.RTF"}};
    for (const auto& l : links) {
        ASSERT_TRUE(luWrite(victims + l.name, "private"));
        // Creates the link under the name the wizard writes, pointing to the file in the victims
        // folder. The links are planted after start(), so it is the download run and
        // fetchAgreement that meet them.
        ASSERT_TRUE(QFile::link(victims + l.name, l.planted)) << l.name;
    }
    addGz("bin", "fresh.dll.gzip", "003000000001", "fresh", "fresh.dll");
    runUpdate();
    EXPECT_FALSE(wizard->aborted()) << log().toStdString();
    EXPECT_TRUE(wizard->fetchAgreement()) << log().toStdString();
    EXPECT_EQ(luRead(updates() + "fresh.dll.update"), "fresh");
    EXPECT_EQ(versionOf(root(), "fresh.dll.update"), "003000000001");
    EXPECT_TRUE(wizard->agreementText().contains("Lizenzvereinbarung"));
    for (const auto& l : links) {
        // Both halves are needed: the name must now be a file of its own, and the former target
        // must still hold its old content.
        EXPECT_FALSE(QFileInfo(l.planted).isSymLink()) << l.name;
        EXPECT_EQ(luRead(victims + l.name), "private") << l.name;
    }
}

namespace {

TEST_F(LiveUpdateTest, ACutAgreementListedWithoutSizeIsNotKept) {
    // The agreement is fetched with size 0, so no size test can catch a cut: the layer must.
    const QByteArray rtf = "{\\rtf1\\ansi Lizenzvertrag " + QByteArray(4000, 'L') + "}";
    // The text is 4027 bytes long: 26 before the run of 4000 letters and the closing brace. The
    // server sends 1000 of them and closes, which gives "connection closed after 1000 of 4027
    // bytes" in the log.
    server->setLicense(rtf, 1000);
    start();
    EXPECT_FALSE(wizard->fetchAgreement());
    EXPECT_FALSE(QFile::exists(root() + "QZL3_LICENSE.RTF"));
    EXPECT_TRUE(wizard->agreementText().isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("connection closed after 1000 of %1 bytes").arg(rtf.size())))
        << log().toStdString();

    // The same wizard fetches the agreement again, now complete, so the cut attempt must not block
    // a later one.
    server->setLicense(rtf);
    EXPECT_TRUE(wizard->fetchAgreement()) << log().toStdString();
    EXPECT_EQ(luRead(root() + "QZL3_LICENSE.RTF"), rtf);
}

TEST_F(LiveUpdateTest, ARedirectBeyondThisMachineIsNotFollowed) {
    // "mirror.test" stands for a loopback server, so only the rule keeps the download from it.
    qz::net::TestServer mirror;
    ASSERT_TRUE(mirror.listen());
    // The mirror would deliver a valid gzip file, so a followed redirect would succeed and show up
    // both as a request here and as m.dll.update.
    mirror.setReply({200, "OK", {}, qz::liveupdate::gzipBytes("m", "m.dll")});
    // The name resolves to this machine although it is not a loopback name. The rule must
    // therefore judge the host in the address, not where it leads.
    qz::net::detail::setHostAddressesForTests(QStringLiteral("mirror.test"),
                                              {QHostAddress(QHostAddress::LocalHost)});
    start();
    // Replaces the update server's own replies. The handler refers to the local mirror, so no
    // request may reach the server once this test has ended.
    server->http().setHandler([&](const qz::net::ReceivedRequest& rq) -> qz::net::CannedReply {
        if (rq.path == "/bin/m.dll.gzip")
            return {302,
                    "Found",
                    {{"Location", "http://mirror.test:" + QByteArray::number(mirror.port()) + "/m"}},
                    {}};
        return {404, "Not Found", {}, {}};
    });
    // Calls getfile directly, because the replaced handler would answer a list request with 404.
    EXPECT_FALSE(
        wizard->getfile(server->baseUrl() + "/bin/m.dll.gzip", updates() + "m.dll.gzip", 0, ".UPDATE", true));
    EXPECT_TRUE(mirror.received().isEmpty());
    EXPECT_FALSE(QFile::exists(updates() + "m.dll.update"));
    EXPECT_TRUE(log().contains("mirror.test")) << log().toStdString();
    // Removes the name mapping again, since it is kept outside the fixture.
    qz::net::detail::setHostAddressesForTests(QStringLiteral("mirror.test"), {});
}

// Python's http.server wrapped in TLS: HTTP/1.1 replies with "Connection: close", with or
// without Content-Length, and a close without TLS close_notify, as such servers end.
const char kPythonTlsServer[] = R"(
import http.server, os, ssl, sys
folder, cert, key, with_length = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self):
        name = {"/ERP/erp_client.php": "list", "/ERP/QZL3_LICENSE.RTF": "license"}.get(self.path, "file")
        data = open(os.path.join(folder, name), "rb").read()
        self.send_response(200)
        if with_length: self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
    def do_GET(self): self.answer()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer()
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

TEST_F(LiveUpdateTest, AnHttpsServerThatClosesAfterEachReplyServesTheListAndTheFiles) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is missing";
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    // Set before any request, because both passes use the same certificate and are expected to
    // succeed at once.
    qz::net::setExtraTrustedCertificates({cert.certificate});
    QTemporaryDir dir;
    luWrite(dir.filePath("cert.pem"), cert.certificate.toPem());
    luWrite(dir.filePath("key.pem"), cert.key.toPem());
    luWrite(dir.filePath("server.py"), kPythonTlsServer);
    const QByteArray license = "{\\rtf1 Lizenz mit siebenunddreissig }";
    ASSERT_EQ(license.size(), 37);
    luWrite(dir.filePath("license"), license);
    // The script returns this content for every path other than the list and the agreement, so the
    // download address needs no matching file name.
    luWrite(dir.filePath("file"), qz::liveupdate::gzipBytes("closed", "closed.dll"));
    // The Python server sends its files unchanged, so the list must be encrypted here with the key
    // pair that setServer registers.
    tqzHTTP_indy_Connections cipher;
    cipher.setProperty("EncryptKEY", qz::test::kLuKey);
    cipher.setProperty("EncryptIV", qz::test::kLuIV);
    // With a length the client can check that the reply is complete; without one only the closing
    // connection marks its end. Both must deliver the same files.
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with Content-Length" : "to the close");
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {dir.filePath("server.py"), dir.path(), dir.filePath("cert.pem"),
                      dir.filePath("key.pem"), withLength ? "1" : "0"});
        // The script binds to port 0, lets the system choose, and prints the port once its TLS
        // socket is set up. The first line is thus both the address and the sign that it is ready.
        ASSERT_TRUE(python.waitForReadyRead(10000)) << python.readAllStandardError().toStdString();
        const QString base =
            QStringLiteral("https://localhost:%1").arg(QString::fromLatin1(python.readLine().trimmed()));
        QByteArrayList lines;
        for (const QString& l :
             {"root=" + base + "/", "root_bin=" + base + "/bin/", "root_ads=" + base + "/ads/",
              QStringLiteral("bin_count=1"), QStringLiteral("bin.1_file=closed.dll.gzip"),
              QStringLiteral("bin.1_version=003000000009"), QStringLiteral("bin.1_bytes=0"),
              QStringLiteral("bin.1_overwrite=1"), QStringLiteral("ads_count=0")})
            lines << cipher.encryptValue(l).remove('\r').remove('\n').toLatin1();
        luWrite(dir.filePath("list"), lines.join('\n'));
        // Each pass has a new port, so the address is registered before start() creates the wizard
        // for it.
        setServer(base);
        start();
        ASSERT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString() << log().toStdString();
        wizard->download_files();
        EXPECT_FALSE(wizard->aborted()) << log().toStdString();
        EXPECT_EQ(luRead(updates() + "closed.dll.update"), "closed");
        EXPECT_TRUE(wizard->fetchAgreement()) << log().toStdString();
        EXPECT_EQ(luRead(root() + "QZL3_LICENSE.RTF"), license);
        // The wizard goes before its server. The script serves forever and does not end by itself,
        // so it is killed and then waited for before the next pass.
        wizard.reset();
        python.kill();
        python.waitForFinished(5000);
    }
}

} // namespace
