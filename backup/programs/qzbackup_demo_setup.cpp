// qzbackup_demo_setup <data root>: the demo installation of qzdatabasebackup. Writes the
// configuration "erpconfig" (local server, data root <data root>/) and makes it active, creates
// the ERP database at <data root>/db/zuvore3.add unless one is there, and gives it two branches
// (1 with the report folder QZROOT/REPORTS/, 2 with QZROOT/REPORTS_NL2/) with report files and
// table-view formats in QZROOT/FRM/. Existing files and rows are kept. Run it with the demo's own
// registry and configuration folders (QZ_REGISTRY_DIR, XDG_CONFIG_HOME), as scripts/run does.
#include "foundation/erpsettingsunit.h"
#include "platform/db/connection.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

void writeDemoFile(const QString& path, const QByteArray& data) {
    if (QFileInfo::exists(path)) return;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args[1].trimmed().isEmpty()) {
        std::fprintf(stderr, "usage: qzbackup_demo_setup <data root folder>\n");
        return 2;
    }
    QString root = QDir(args[1]).absolutePath() + QLatin1Char('/');
    try {
        QDir().mkpath(root + QStringLiteral("db"));
        const QString database = root + QStringLiteral("db/zuvore3.add");
        if (!QFileInfo::exists(database)) qz::schema::createErpDatabase(database);
        qz::db::Connection c;
        c.setConnectPath(database);
        c.setLoginPrompt(false);
        c.open();
        qz::schema::upgradeErpSchema(c.session());
        c.execute(QStringLiteral("INSERT INTO NLDATEN00 (NL, NAME, PATH_REPORTS) SELECT 1, 'Zentrale', NULL "
                                 "WHERE NOT EXISTS (SELECT 1 FROM NLDATEN00 WHERE NL = 1)"));
        c.execute(QStringLiteral("INSERT INTO NLDATEN00 (NL, NAME, PATH_REPORTS) SELECT 2, 'Filiale', ? "
                                 "WHERE NOT EXISTS (SELECT 1 FROM NLDATEN00 WHERE NL = 2)"),
                  {qz::rtl::Variant(root + QStringLiteral("REPORTS_NL2/"))});
        c.close();
        writeDemoFile(root + QStringLiteral("REPORTS/rechnung.rtm"), "Rechnung (Zentrale)\n");
        writeDemoFile(root + QStringLiteral("REPORTS/lieferschein.rtm"), "Lieferschein (Zentrale)\n");
        writeDemoFile(root + QStringLiteral("REPORTS_NL2/rechnung.rtm"), "Rechnung (Filiale)\n");
        writeDemoFile(root + QStringLiteral("FRM/adressen.frm"), "Tabellenansicht Adressen\n");

        tqzERPsettings settings;
        __qzerp_config cfg;
        cfg.id = 0;
        cfg.name = QStringLiteral("erpconfig");
        cfg.description = QStringLiteral("Demo (Datensicherung)");
        cfg.qzroot = root;
        cfg.stdADS_LOCAL = true;
        qzBuildConfigPaths(cfg);
        if (!settings.config_write(cfg)) {
            std::fprintf(stderr, "qzbackup_demo_setup: cannot write the configuration erpconfig\n");
            return 1;
        }
        settings.config_setactive(cfg.name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzbackup_demo_setup: %s\n", e.what());
        return 1;
    }
    return 0;
}
