// qzsupdateserver_demo <program folder> <data root>: the demo installation of the live update
// and its loopback update server. Writes the configuration "erpconfig" (data root <data root>/,
// active), creates the ERP database once, a stand-in vrax3.bin in the program folder, the update
// server's key and address in the machine hive (the demo's own registry folder), and serves a
// list with two gzip files and the agreement text on 127.0.0.1 until it is ended. Its address is
// written to <data root>/updateserver.url. Run it with the demo's QZ_REGISTRY_DIR and
// XDG_CONFIG_HOME, as scripts/run does.
#include "foundation/erpsettingsunit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/ztools_registry.h"
#include "foundation/zvrax3ini.h"
#include "liveupdate/live_update_wizard.h"
#include "liveupdate/update_test_server.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: qzsupdateserver_demo <program folder> <data root>\n");
        return 2;
    }
    QString root = QDir(args[2]).absolutePath() + QLatin1Char('/');
    const QString program = QDir(args[1]).absolutePath() + QLatin1Char('/');
    const QByteArray key = "demo-key-0123456";
    const QByteArray iv = "demo-iv-76543210";
    try {
        QDir().mkpath(root + QStringLiteral("db"));
        const QString database = root + QStringLiteral("db/zuvore3.add");
        if (!QFileInfo::exists(database)) qz::schema::createErpDatabase(database);
        tqzERPsettings settings;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("erpconfig");
        c.description = QStringLiteral("Demo (LiveUpdate)");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        qzBuildConfigPaths(c);
        if (!settings.config_write(c)) return 1;
        settings.config_setactive(c.name);
        QFile erp(program + QStringLiteral("vrax3.bin"));
        if (!erp.exists() && erp.open(QIODevice::WriteOnly)) erp.write("#!/bin/sh\necho stand-in ERP\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzsupdateserver_demo: %s\n", e.what());
        return 1;
    }

    qz::liveupdate::UpdateTestServer server(key, iv);
    if (!server.listen()) {
        std::fprintf(stderr, "qzsupdateserver_demo: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString hklm = QString::fromLatin1(LiveUpdateWizard::kServerKey);
    qzRegWriteValueHKLM(hklm, QString::fromLatin1(LiveUpdateWizard::kServerKeyValue),
                        QString::fromLatin1(key), qzRegTypeString);
    qzRegWriteValueHKLM(hklm, QString::fromLatin1(LiveUpdateWizard::kServerIVValue), QString::fromLatin1(iv),
                        qzRegTypeString);
    qzRegWriteValueHKLM(hklm, QString::fromLatin1(LiveUpdateWizard::kServerUrlValue), server.baseUrl(),
                        qzRegTypeString);
    // The settings table keeps the client URL of an earlier run: the demo points it at this run.
    try {
        tqzAdsConnection db;
        db.setConnectPath(root + QStringLiteral("db/zuvore3.add"));
        db.setLoginPrompt(false);
        db.open();
        tqzADSSQLfunctionContainer sql;
        sql.setADSConnection(&db);
        bool ok = false;
        int branch = sql.numberofSQL(QStringLiteral("select min(nl) from nldaten00"), QStringLiteral("1"))
                         .toString()
                         .toInt(&ok);
        if (!ok) branch = 1;
        tZVrax3Ini ini;
        ini.Initialize(&db);
        ini.setqzNL(branch);
        ini.writeini(-1, -1, QStringLiteral("setup"), QStringLiteral("erp_update_url"),
                     QStringLiteral("ERP Update Url Server"), server.clientUrl());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzsupdateserver_demo: cannot set the update URL: %s\n", e.what());
        return 1;
    }
    QFile(root + QStringLiteral("updateserver.url")).remove();
    QFile url(root + QStringLiteral("updateserver.url"));
    if (url.open(QIODevice::WriteOnly)) url.write(server.clientUrl().toUtf8() + '\n');
    url.close();

    QByteArray readme = "Norquell ERP demo update: liesmich.txt\n";
    QByteArray tool;
    for (int i = 0; i < 20000; ++i)
        tool += "demo tool line " + QByteArray::number(i) + '\n';
    server.addFile({QStringLiteral("bin"), QStringLiteral("liesmich.txt.gzip"),
                    QStringLiteral("003000000001"), -1,
                    qz::liveupdate::gzipBytes(readme, QStringLiteral("liesmich.txt"))});
    server.addFile({QStringLiteral("bin"), QStringLiteral("demotool.gzip"), QStringLiteral("003000000002"),
                    -1, qz::liveupdate::gzipBytes(tool, QStringLiteral("demotool"))});
    server.setLicense(
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "\\f0\\fs20 {\\b Lizenzvereinbarung (Demo)}\\par\\par Diese Demo-Vereinbarung gilt f\\'fcr die "
        "Testinstallation.\\par Es gibt keine Gew\\'e4hr.\\par}");
    std::fprintf(stderr, "qzsupdateserver_demo: serving %s\n", qPrintable(server.clientUrl()));
    return app.exec();
}
