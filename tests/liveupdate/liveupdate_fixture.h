// Shared set-up of the live update tests: a registry and configuration folder, an SQLite ERP
// database as the active configuration, a program folder with a stand-in vrax3.bin, the loopback
// update server with its key in the machine hive, and captured messages.
#pragma once

#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_registry.h"
#include "liveupdate/live_update_wizard.h"
#include "liveupdate/update_test_server.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace qz::test {

// The fixture hands this pair to the test server and setServer writes it to the registry, so both
// ends encrypt and decrypt alike; a test that builds its own server must use it too.
inline const QByteArray kLuKey = "test-key-0123456";
inline const QByteArray kLuIV = "test-iv-65432109";

// Creates the parent folders first: for "a/b/c.txt" the section call leaves "a/b". Old content is
// truncated, and a short write counts as failure.
inline bool luWrite(const QString& path, const QByteArray& data) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
// A file that cannot be opened reads as "<missing>", so a comparison with expected content, even
// empty content, fails instead of passing by accident.
inline QByteArray luRead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class LiveUpdateTest : public ::testing::Test {
protected:
    // One QApplication serves the whole process and is left undeleted. Its arguments are static
    // because Qt keeps referring to argc and argv for as long as the application lives.
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_liveupdate";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        if (erpOnPostgres())
            GTEST_SKIP() << "the live update opens its database through a configuration (SQLite)";
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", reg_.path().toLocal8Bit() + "/config");
        QDir().mkpath(reg_.path() + QStringLiteral("/config"));
        // Answers each message with its default result, so no dialog waits for a user, and keeps
        // the text for the tests to compare.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return r.defaultResult;
        });
        program = reg_.path() + QStringLiteral("/prog/");
        QDir().mkpath(program);
        luWrite(program + QStringLiteral("vrax3.bin"), "#!/bin/sh\n");
        QFile::copy(QStringLiteral(QZ_LIVEUPDATE_DICTIONARY), program + QStringLiteral("erp3.sib"));
        server = std::make_unique<qz::liveupdate::UpdateTestServer>(kLuKey, kLuIV);
        ASSERT_TRUE(server->listen());
        setServer(server->baseUrl());
    }

    // The wizard goes before the server it talks to, and the message handler is removed because it
    // captures this fixture.
    void TearDown() override {
        wizard.reset();
        server.reset();
        qz::ui::setMessageHandler({});
        if (oldConfig_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig_);
    }

    // Tests that bring their own server call this again before start(), so that the wizard begins
    // with the replaced address.
    static void setServer(const QString& base) {
        const QString key = QString::fromLatin1(LiveUpdateWizard::kServerKey);
        qzRegWriteValueHKLM(key, QString::fromLatin1(LiveUpdateWizard::kServerKeyValue),
                            QString::fromLatin1(kLuKey), qzRegTypeString);
        qzRegWriteValueHKLM(key, QString::fromLatin1(LiveUpdateWizard::kServerIVValue),
                            QString::fromLatin1(kLuIV), qzRegTypeString);
        qzRegWriteValueHKLM(key, QString::fromLatin1(LiveUpdateWizard::kServerUrlValue), base,
                            qzRegTypeString);
    }

    // Writes the configuration before making it active by name. A failed ASSERT leaves only this
    // method, not the calling test.
    void activate(const QString& root) {
        tqzERPsettings s;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("test");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        ASSERT_TRUE(s.config_write(c));
        s.config_setactive(QStringLiteral("test"));
    }

    // A database, the active configuration on it, and a started wizard.
    void start(const QString& programName = QStringLiteral("qzsliveupdate3")) {
        // The order matters: the database supplies the root for the configuration, and both the
        // configuration and the program file must exist before FormCreate runs.
        db = std::make_unique<ErpDatabase>();
        activate(db->root());
        luWrite(program + programName, "#!/bin/sh\n");
        wizard = std::make_unique<LiveUpdateWizard>(program + programName);
        ASSERT_EQ(wizard->FormCreate(), LiveUpdateWizard::StartResult::Ready)
            << messages.join("|").toStdString();
    }

    QString root() const { return db->root(); }
    QString updates() const { return db->root() + QStringLiteral("UPDATES/"); }
    QString log() const { return wizard->vLOG().join(QLatin1Char('\n')); }

    // The name is what the server lists and serves, while stored is the file name inside the gzip
    // data; a test can let the two differ.
    void addGz(const QString& list, const QString& name, const QString& version, const QByteArray& data,
               const QString& stored, qint64 listed = -1) {
        server->addFile({list, name, version, listed, qz::liveupdate::gzipBytes(data, stored)});
    }

    // Fetches the list and runs the downloads as the wizard's pages do.
    void runUpdate() {
        // A refused list ends this method here, so the downloads do not run on a failed request.
        ASSERT_TRUE(wizard->get_update_filelist()) << messages.join("|").toStdString();
        wizard->download_files();
    }

    // Declared first and so destroyed last: the members below, among them the database, go before
    // the temporary folder.
    TempRegistry reg_;
    QByteArray oldConfig_;
    QString program;
    std::unique_ptr<ErpDatabase> db;
    std::unique_ptr<qz::liveupdate::UpdateTestServer> server;
    std::unique_ptr<LiveUpdateWizard> wizard;
    QStringList messages;
};

} // namespace qz::test
