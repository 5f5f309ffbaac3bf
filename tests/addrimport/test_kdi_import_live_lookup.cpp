// KdiImportRun finds the addresses that another workstation stored after the run's address
// table was opened: number and short-name look-ups skip them instead of storing them again.
#include "addrimport/kdi_import_run.h"

#include "foundation/qzAdsTable.h"
#include "platform/db/query.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QStringList>

using qz::addrimport::KdiImportOptions;
using qz::addrimport::KdiImportRun;
using qz::addrimport::KdiImportTables;
using qz::addrimport::KdiIndexMode;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// Two connections share one fresh database: the import runs on con_, while other_ plays the second
// workstation. Each test opens tadressen_ itself, because what is stored before and after that
// moment is what the look-ups are tested on.
class ImportLiveLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.connect(con_);
        db_.connect(other_);
        for (const char* c : {"Nummer", "Kurz", "Name"})
            timport_.fieldDefs().add(q(c), FieldType::String, 128);
        timport_.open();
        tfelder_.fieldDefs().add(q("vziel"), FieldType::String, 64);
        tfelder_.fieldDefs().add(q("vquelle"), FieldType::String, 64);
        tfelder_.open();
        for (const auto& [target, source] :
             {std::pair{"K_NUMMER", "Nummer"}, {"K_KURZ", "Kurz"}, {"K_NAME", "Name"}})
            tfelder_.appendRecord({Variant(q(target)), Variant(q(source))});
        // Answers the run's closing box with OK. The handler is set outside the fixture, so
        // TearDown clears it again.
        qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
        // The form's address table, opened when the program starts.
        tadressen_.setConnection(&con_);
        tadressen_.setTableName(q("ADRESSEN"));
        tadressen_.setIndexName(q("K_NUMMER"));
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // An address stored by another workstation.
    void storeElsewhere(int number, const char* kurz, const char* name) {
        other_.execute(q("INSERT INTO adressen (k_nummer, k_kurz, k_name) VALUES (?, ?, ?)"),
                       {Variant(number), Variant(q(kurz)), Variant(q(name))});
    }
    void row(const char* nummer, const char* kurz, const char* name) {
        timport_.appendRecord({Variant(q(nummer)), Variant(q(kurz)), Variant(q(name))});
    }
    // The log lines of the import rows (without the closing lines).
    QStringList runImport(KdiIndexMode mode) {
        // Passing tadressen_ makes the run work on the table opened earlier by the test, with
        // whatever that table saw at open.
        KdiImportRun run(&con_, nullptr, nullptr,
                         KdiImportTables{&timport_, &tfelder_, nullptr, &tadressen_});
        QStringList lines;
        run.onLog = [&](const QString& l) { lines << l; };
        KdiImportOptions o;
        o.index = mode;
        run.run(o);
        return lines.mid(0, timport_.recordCount());
    }
    QString value(const char* sql) { return qz::test::queryText(con_, q(sql)); }

    // Members are destroyed in reverse order, so the table goes before its connection and the
    // connections before the database.
    qz::test::ErpDatabase db_;
    tqzAdsConnection con_;
    tqzAdsConnection other_;
    tqzAdsTAble tadressen_;
    qz::memtable::MemTable timport_;
    qz::memtable::MemTable tfelder_;
};

TEST_F(ImportLiveLookupTest, NumberModeSkipsAddressesStoredAfterOpen) {
    struct Case {
        const char* name;
        bool emptyAtOpen;
    };
    for (const Case c : {Case{"empty at open", true}, Case{"rows at open", false}}) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that number 5 can be stored again and the table
        // really opens empty in the first case.
        con_.execute(q("DELETE FROM adressen"));
        if (!c.emptyAtOpen) storeElsewhere(1, "erst", "Erste");
        tadressen_.close();
        tadressen_.open();
        // Number 5 lies above everything the table held at open (nothing, or 1), so a highest
        // number remembered from then would wrongly pass it as new.
        storeElsewhere(5, "alt", "Alter Name");
        timport_.emptyTable();
        row("5", "alt", "Neuer Name");
        row("6", "neu", "Neu");
        EXPECT_EQ(runImport(KdiIndexMode::idx_nummer),
                  QStringList({q("Kunde übersprungen: alt"), q("Kunde wird angelegt: 6 | neu")}));
        // The condition leaves out number 1, which exists in the second case only, so one expected
        // text fits both.
        EXPECT_EQ(value("SELECT k_nummer, k_name FROM adressen WHERE k_nummer >= 5 ORDER BY k_nummer"),
                  q("5,Alter Name;6,Neu"));
    }
}

TEST_F(ImportLiveLookupTest, ShortNameModeSkipsAddressesStoredAfterOpen) {
    storeElsewhere(1, "erst", "Erste");
    tadressen_.open();
    storeElsewhere(7, "meier", "Meier");
    // Short names are compared folded: "Meier" has to find the stored "meier". The empty number
    // leaves the short name as the only key.
    row("", "Meier", "Meier GmbH");
    row("", "Erst", "Erste GmbH");
    EXPECT_EQ(runImport(KdiIndexMode::idx_kurz),
              QStringList({q("Kunde übersprungen: Meier"), q("Kunde übersprungen: Erst")}));
    EXPECT_EQ(value("SELECT k_nummer, k_kurz, k_name FROM adressen ORDER BY k_nummer"),
              q("1,erst,Erste;7,meier,Meier"));
}

} // namespace
