// Test helpers of the backup tool: a recording host, a data root with branches, report and FRM
// files, and the tools that read our archives.
#pragma once

#include "backup/archive_key.h"
#include "backup/backup_run.h"
#include "backup/backup_texts.h"
#include "foundation/erpsettingsunit.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/translate/translate.h"
#include "tests/support/erp_db.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>

namespace qz::test {

// What the backup and the restore host record alike: the built-in texts, and the statuses, boxes
// and error log lines of a run.
template <class Host> class RecordingHost : public Host {
public:
    RecordingHost() { dictionary.loadText(qz::backup::builtInDictionary(), QStringLiteral("test")); }
    QString text(const QString& vid) override {
        const QString t = dictionary.lookup(vid, 1);
        return t.isEmpty() ? vid : t;
    }
    void status(const QString& vtext) override { statuses << vtext; }
    void message(qz::ui::MsgDlgType, const QString& vtext) override { messages << vtext; }
    void errorLog(const QString& vtext) override { logged << vtext; }

    qz::translate::Dictionary dictionary;
    QStringList statuses, messages, logged;
};

class RecordingBackupHost : public RecordingHost<qz::backup::BackupHost> {
public:
    void progress(Bar, int, const QString&) override {}
    bool abortRequested() override {
        if (onPoll) onPoll();
        return abort;
    }
    bool unattended() const override { return isUnattended; }

    bool abort = false;
    bool isUnattended = false;
    std::function<void()> onPoll;
};

inline void writeBackupTestFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
}

inline QByteArray readBackupTestFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int runBackupTool(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The archive key as the database holds it.
inline QString storedArchiveKey(qz::db::Connection& c) {
    qz::db::Query q;
    q.setConnection(&c);
    q.setSqlText(QStringLiteral("SELECT ARCHIVEKEY FROM QZARCHIVEKEY"));
    q.open();
    return q.isEmpty() ? QString() : q.fieldByName(QStringLiteral("ARCHIVEKEY"))->asString();
}

// A data root with an ERP database, branches 1 (report folder QZROOT/REPORTS), 2 and 10 (own
// folders), report and FRM files with *.tmp and *.bak beside them, and a destination.
class BackupFixtureRoot {
public:
    BackupFixtureRoot() {
        db.connect(conn);
        root = db.root();
        dest = root + QStringLiteral("qzdbbackups/");
        writeBackupTestFile(root + QStringLiteral("REPORTS/rechnung.rtm"), "nl1 report");
        writeBackupTestFile(root + QStringLiteral("REPORTS/skip.tmp"), "tmp");
        writeBackupTestFile(root + QStringLiteral("rep2/lieferschein.rtm"), "nl2 report");
        writeBackupTestFile(root + QStringLiteral("rep2/sub/auftrag.rtm"), "nl2 sub report");
        writeBackupTestFile(root + QStringLiteral("rep10/gutschrift.rtm"), "nl10 report");
        writeBackupTestFile(root + QStringLiteral("FRM/grid.frm"), "frm");
        writeBackupTestFile(root + QStringLiteral("FRM/old.bak"), "bak");
        writeBackupTestFile(root + QStringLiteral("db/extra.dat"), "extra");
        addBranch(1, QString());
        addBranch(2, root + QStringLiteral("rep2/"));
        addBranch(10, root + QStringLiteral("rep10/"));
        conn.execute(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (4711, ?)"),
                     {qz::rtl::Variant(QStringLiteral("müller"))});
    }
    void addBranch(int nl, const QString& folder) {
        conn.execute(
            QStringLiteral("INSERT INTO NLDATEN00 (NL, PATH_REPORTS) VALUES (?, ?)"),
            {qz::rtl::Variant(nl), folder.isEmpty() ? qz::rtl::Variant::null() : qz::rtl::Variant(folder)});
    }
    qz::backup::BackupRunOptions options() const {
        qz::backup::BackupRunOptions o;
        o.configName = QStringLiteral("erpconfig");
        o.qzroot = root;
        o.destination = dest;
        return o;
    }
    // The configuration "erpconfig" on this root (local database) written and made the active
    // one, in the settings under $XDG_CONFIG_HOME of the registry folder.
    void writeActiveConfig() {
        qputenv("XDG_CONFIG_HOME", (registry.path() + QStringLiteral("/config")).toLocal8Bit());
        tqzERPsettings settings;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("erpconfig");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        qzBuildConfigPaths(c);
        ASSERT_TRUE(settings.config_write(c));
        settings.config_setactive(c.name);
    }
    QStringList destFiles(const QString& mask = QStringLiteral("*")) const {
        return QDir(dest).entryList({mask}, QDir::Files | QDir::Hidden, QDir::Name);
    }

    TempRegistry registry;
    ErpDatabase db;
    qz::db::Connection conn;
    QString root, dest;
};

} // namespace qz::test
