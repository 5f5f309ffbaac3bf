// Shared fixture of the lookup-box tests: an ERP database with a few addresses, categories,
// contact persons and order positions, a record to bind (an in-memory table in edit state) and
// helpers that type into a window-free view key by key, as a person would (the widget tests type
// with real key events, german_keyboard.h).
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/lookup_edit.h"
#include "platform/ui/message_dialog.h"
#include "tests/platform/ui/german_keyboard.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"

#include <gtest/gtest.h>

namespace qz::test {

inline QString u8(const char* s) {
    return QString::fromUtf8(s);
}

struct LookupBoxData : ::testing::Test {
    ErpDatabase db;
    tqzAdsConnection connection;
    qz::memtable::MemTable record;
    qz::db::DataSource source;
    qz::ui::LookupViewState view;
    QStringList messages;

    void SetUp() override {
        ASSERT_TRUE(ensureWidgetApp());
        db.connect(connection);
        run("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME, K_NAME1, K_STRASSE, K_LAND, K_PLZ, K_ORT, "
            "K_ORTSTEIL) VALUES "
            "(1001, 'müller', 'Müller GmbH', '  ', 'Hauptstr. 1', 'D', '53111', 'Bonn', NULL), "
            "(1002, 'mueller', 'Mueller KG', NULL, NULL, 'A', NULL, NULL, 'Nord'), "
            "(1003, 'axb', 'AXB', NULL, NULL, NULL, NULL, NULL, NULL), "
            "(1004, 'a_b', 'A B', NULL, NULL, NULL, NULL, NULL, NULL), "
            "(1005, 'o''brien', 'O''Brien', NULL, NULL, NULL, NULL, NULL, NULL), "
            "(1006, 'meier', 'Meier', NULL, NULL, 'D', NULL, 'Köln', NULL), "
            "(1007, 'meister', 'Meister', NULL, NULL, NULL, NULL, NULL, NULL)");
        QStringList many;
        for (int i = 1; i <= 40; ++i)
            many << QStringLiteral("(%1, 'zz%2')").arg(2000 + i).arg(i, 2, 10, QLatin1Char('0'));
        run(("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES " + many.join(QStringLiteral(", "))).toUtf8());
        run("INSERT INTO KDKAT (K_NUMMER, KATID) VALUES (1006, 15), (1007, 5), (1004, 15)");
        run("INSERT INTO KD03 (K_NUMMER, NAME) VALUES (1001, 'Hans')");
        run("INSERT INTO KD03 (K_NUMMER, NAME) VALUES (1006, 'Eva')");
        record.fieldDefs().add(u8("NR"), qz::db::FieldType::Integer);
        record.fieldDefs().add(u8("KURZ"), qz::db::FieldType::String, 36);
        record.fieldDefs().add(u8("NRAPID"), qz::db::FieldType::Integer);
        record.fieldDefs().add(u8("MEMO"), qz::db::FieldType::String, 500);
        record.fieldDefs().add(u8("APOS"), qz::db::FieldType::String, 20);
        record.open();
        record.appendRecord({qz::rtl::Variant(0), qz::rtl::Variant(QString()), qz::rtl::Variant(0),
                             qz::rtl::Variant(u8("alt")), qz::rtl::Variant(QString())});
        source.setDataSet(&record);
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    void run(const char* sql) {
        tqzAdsQuery q;
        q.setConnection(&connection);
        q.setSqlText(u8(sql));
        q.execSQL();
    }

    qz::rtl::Variant value(const char* field) const { return record.fieldValue(u8(field)); }

    // The view's text emptied (a person selects all and deletes it).
    void clearText() {
        view.select(0, int(view.text().size()));
        view.type(QString());
    }
    void backspace() {
        view.select(int(view.text().size()) - 1, 1);
        view.type(QString());
    }
};

// The virtual-key code of a typed character (Qt's key of a character is its upper-case form).
inline int keyCodeOf(QChar c) {
    if (c.unicode() == qz::ui::vkReturn || c.unicode() == qz::ui::vkEscape) return c.unicode();
    return qz::ui::virtualKeyOf(int(c.toUpper().unicode()));
}

// One key as a person types it: key press (which may swallow it), the edit's change, key up.
template <class Box> void typeKey(Box& box, qz::ui::LookupViewState& view, QChar c) {
    QChar key = c;
    box.doKeyPress(key);
    if (!key.isNull() && key.isPrint()) {
        view.type(QString(key));
        box.markModified();
    }
    int vk = keyCodeOf(c);
    box.doKeyUp(vk, 0);
}

template <class Box> void typeText(Box& box, qz::ui::LookupViewState& view, const QString& text) {
    for (const QChar c : text)
        typeKey(box, view, c);
}

} // namespace qz::test
