// qzlegacy_demo_setup <data root> <sample folder>: prepares the demo installation of the two
// takeover programs. Writes the configuration "erpconfig" (local server, data root <data root>/)
// and makes it the active one (DBPATH and the ADS.INI alias ZUVORE3), creates a fresh ERP
// database unless one is there, writes the sample KUND.DBF into <sample folder>/kund/ and the
// previous generation's Paradox tables into <sample folder>/vrax2/, and points the alias
// "Norquell Vrax" of QZSVRAX2DATEN at that folder. Run it with the demo's own registry and
// configuration folders (QZ_REGISTRY_DIR, XDG_CONFIG_HOME), as scripts/run does.
#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_registry.h"
#include "legacy/legacy_sample_files.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args[1].trimmed().isEmpty() || args[2].trimmed().isEmpty()) {
        std::fprintf(stderr, "usage: qzlegacy_demo_setup <data root folder> <sample folder>\n");
        return 2;
    }
    QString root = QDir(args[1]).absolutePath();
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    const QString samples = QDir(args[2]).absolutePath();
    try {
        if (!QDir().mkpath(root + QStringLiteral("db"))) {
            std::fprintf(stderr, "qzlegacy_demo_setup: cannot create %s\n",
                         qPrintable(root + QStringLiteral("db")));
            return 1;
        }
        const QString database = root + QStringLiteral("db/zuvore3.add");
        if (!QFileInfo::exists(database)) {
            qz::schema::createErpDatabase(database);
            std::fprintf(stderr, "qzlegacy_demo_setup: created the ERP database %s\n", qPrintable(database));
        }
        tqzERPsettings settings;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("erpconfig");
        c.description = QStringLiteral("Demo (Datenübernahme)");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        qzBuildConfigPaths(c);
        if (!settings.config_write(c)) {
            std::fprintf(stderr, "qzlegacy_demo_setup: cannot write the configuration erpconfig\n");
            return 1;
        }
        settings.config_setactive(c.name);

        qz::takeover::samples::writeKundFile(samples + QStringLiteral("/kund"));
        qz::takeover::samples::writeVrax2Tables(samples + QStringLiteral("/vrax2"));
        if (!qzRegWriteValue(QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\QZSVRAX2DATEN"),
                             QStringLiteral("Norquell Vrax"),
                             qz::rtl::Variant(samples + QStringLiteral("/vrax2")), qzRegTypeString, true)) {
            std::fprintf(stderr, "qzlegacy_demo_setup: cannot write the alias \"Norquell Vrax\"\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzlegacy_demo_setup: %s\n", e.what());
        return 1;
    }
    return 0;
}
