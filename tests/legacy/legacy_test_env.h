// Shared set-up of the takeover tests: a temporary registry and configuration folder, a fresh
// ERP database on the driver under test with a connection set up for it (not connected),
// captured message boxes with chosen answers, reading rows back, and a fault put into the
// database itself (a trigger that fails a chosen insert).
#pragma once

#include "foundation/qzAdsTable.h"
#include "legacy/takeover_sql.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace qz::test {

class LegacyTestEnv {
public:
    LegacyTestEnv() {
        oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", registry_.path().toLocal8Bit() + "/config");
        QDir().mkpath(registry_.path() + QStringLiteral("/config/norquell"));
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return answer ? answer(r) : r.defaultResult;
        });
        db.connect(connection);
        connection.close();
    }
    ~LegacyTestEnv() {
        connection.close();
        qz::ui::setMessageHandler({});
        if (oldConfigHome_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome_);
    }

    // A folder for the old program's files.
    QString files() const { return files_.path() + QLatin1Char('/'); }

    // Rows of a query on the ERP database (the connection is opened when needed).
    std::vector<std::vector<qz::rtl::Variant>> rows(const QString& sql,
                                                    const QList<qz::rtl::Variant>& values = {}) {
        connection.open();
        return qz::takeover::SqlStatement(connection.session(), sql).rows(values);
    }
    void exec(const QString& sql, const QList<qz::rtl::Variant>& values = {}) {
        connection.open();
        qz::takeover::SqlStatement(connection.session(), sql).exec(values);
    }
    int count(const QString& table) {
        return rows(QStringLiteral("SELECT COUNT(*) FROM ") + table)[0][0].toInt();
    }

    // Makes every insert into the table fail whose new row meets the condition (SQL over NEW.,
    // lower-case column names).
    void failInsertsWhere(const QString& table, const QString& condition) {
        connection.open();
        qz::db::DriverConnection& d = connection.session();
        if (db.onPostgres()) {
            d.executeNative(
                QStringLiteral("CREATE FUNCTION qz_test_fault() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "IF %1 THEN RAISE EXCEPTION 'injected fault'; END IF; RETURN NEW; END $$")
                    .arg(condition));
            d.executeNative(
                QStringLiteral("CREATE TRIGGER qz_test_fault BEFORE INSERT ON %1 FOR EACH ROW EXECUTE "
                               "FUNCTION qz_test_fault()")
                    .arg(d.quoteIdentifier(table)));
        } else {
            d.executeNative(QStringLiteral("CREATE TRIGGER qz_test_fault BEFORE INSERT ON %1 WHEN %2 BEGIN "
                                           "SELECT RAISE(ABORT, 'injected fault'); END")
                                .arg(table, condition));
        }
        connection.close();
    }

    TempRegistry registry_;
    ErpDatabase db;
    tqzAdsConnection connection;
    QStringList messages;
    std::function<int(const qz::ui::MessageRequest&)> answer;

private:
    QTemporaryDir files_;
    QByteArray oldConfigHome_;
};

} // namespace qz::test
