// qzkdi_demo_setup <data root>: prepares the demo installation of the address import. Writes
// the configuration "erpconfig" (local server, data root <data root>/, ending in "/") and makes
// it the active one, then creates a fresh ERP database at <data root>/db/zuvore3.add unless one
// is there (an existing database is never touched). Run it with the demo's own registry and
// configuration folders (QZ_REGISTRY_DIR, XDG_CONFIG_HOME), as scripts/run does.
#include "foundation/erpsettingsunit.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args[1].trimmed().isEmpty()) {
        std::fprintf(stderr, "usage: qzkdi_demo_setup <data root folder>\n");
        return 2;
    }
    QString root = QDir(args[1]).absolutePath();
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    try {
        if (!QDir().mkpath(root + QStringLiteral("db"))) {
            std::fprintf(stderr, "qzkdi_demo_setup: cannot create %s\n",
                         qPrintable(root + QStringLiteral("db")));
            return 1;
        }
        const QString database = root + QStringLiteral("db/zuvore3.add");
        if (!QFileInfo::exists(database)) {
            qz::schema::createErpDatabase(database);
            std::fprintf(stderr, "qzkdi_demo_setup: created the ERP database %s\n", qPrintable(database));
        }

        tqzERPsettings settings;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("erpconfig");
        c.description = QStringLiteral("Demo (Adressenimport)");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        qzBuildConfigPaths(c);
        if (!settings.config_write(c)) {
            std::fprintf(stderr, "qzkdi_demo_setup: cannot write the configuration erpconfig\n");
            return 1;
        }
        settings.config_setactive(c.name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzkdi_demo_setup: %s\n", e.what());
        return 1;
    }
    return 0;
}
