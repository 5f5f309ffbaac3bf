// Shared set-up of the address import tests: a temporary registry and configuration folder, an
// SQLite ERP database made the active configuration, captured message boxes, and file helpers.
#pragma once

#include "foundation/erpsettingsunit.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace qz::test {

// The programs reach the database through a configuration, and configurations name an SQLite
// data folder only: these tests skip when the ERP tests run on PostgreSQL.
inline constexpr const char* kConfigurationNeedsSqlite =
    "the program opens its database through a configuration, which names an SQLite data folder";

class KdiEnvironment {
public:
    KdiEnvironment() {
        oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", registry_.path().toLocal8Bit() + "/config");
        QDir().mkpath(registry_.path() + QStringLiteral("/config"));
        // Qt keeps the user's settings folder of the first QSettings in a process: the file
        // dialogs of the forms would otherwise write QtProject.conf into the folder of the first
        // environment long after it was removed, and make it again.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           registry_.path() + QStringLiteral("/config"));
        QDir().mkpath(files());
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return answer ? answer(r) : r.defaultResult;
        });
    }
    ~KdiEnvironment() {
        qz::ui::setMessageHandler({});
        if (oldConfigHome_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome_);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    // Makes an ERP database and the active configuration "test" pointing at it.
    void makeDatabase() {
        db = std::make_unique<ErpDatabase>();
        activate(db->root());
    }
    // The active configuration "test" with the given data root (the database need not exist).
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

    // A folder for import files.
    QString files() const { return registry_.path() + QStringLiteral("/files/"); }
    QString file(const QString& name) const { return files() + name; }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
        return f.readAll();
    }

    TempRegistry registry_;
    std::unique_ptr<ErpDatabase> db;
    QStringList messages;
    std::function<int(const qz::ui::MessageRequest&)> answer;

private:
    QByteArray oldConfigHome_;
};

} // namespace qz::test
