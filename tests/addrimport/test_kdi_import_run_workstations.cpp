// Address imports of overlapping files on several workstations at once: copies of this test
// program (child processes) started together on one database, each importing the same
// addresses (every second one from the end), and the database checked afterwards. By number
// without and with overwriting (categories), by short name with new numbers, on both drivers.
// QZ_TEST_WORKSTATIONS sets the number of workstations (default 4).
#include "addrimport/kdi_import_run.h"

#include "foundation/qzAdsTable.h"
#include "platform/db/query.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/child_processes.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using qz::addrimport::KdiImportOptions;
using qz::addrimport::KdiImportRun;
using qz::addrimport::KdiImportTables;
using qz::addrimport::KdiIndexMode;
using qz::rtl::Variant;
using qz::test::q;

using qz::test::workstations;

namespace {

constexpr int kRows = 150;
constexpr int kTimeoutMs = 240000;
const char* const kDatabaseVariable = "QZ_TEST_DB";
const char* const kModeVariable = "QZ_TEST_IMPORT_MODE";

// The three runs of the test.
enum class Mode { ByNumber, ByNumberOverwriting, ByShortNameNewNumbers };

Mode modeOf(const QString& text) {
    if (text == QLatin1String("overwrite")) return Mode::ByNumberOverwriting;
    if (text == QLatin1String("kurz")) return Mode::ByShortNameNewNumbers;
    return Mode::ByNumber;
}

// One workstation importing the file: rows 1 to kRows (from the end on odd workstations).
TEST(ImportRunWorkstationsChild, DISABLED_Import) {
    const int me = qz::test::childIndex();
    const Mode mode = modeOf(qz::test::childValue(kModeVariable));
    tqzAdsConnection conn;
    qz::test::ErpDatabase::connectAt(conn, qz::test::childValue(kDatabaseVariable));
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest& r) { return r.defaultResult; });

    qz::memtable::MemTable timport, tfelder;
    for (const char* c : {"Nummer", "Kurz", "Name"})
        timport.fieldDefs().add(q(c), qz::db::FieldType::String, 64);
    timport.open();
    tfelder.fieldDefs().add(q("vziel"), qz::db::FieldType::String, 64);
    tfelder.fieldDefs().add(q("vquelle"), qz::db::FieldType::String, 64);
    tfelder.open();
    if (mode != Mode::ByShortNameNewNumbers)
        tfelder.appendRecord({Variant(q("K_NUMMER")), Variant(q("Nummer"))});
    tfelder.appendRecord({Variant(q("K_KURZ")), Variant(q("Kurz"))});
    tfelder.appendRecord({Variant(q("K_NAME")), Variant(q("Name"))});
    for (int i = 0; i < kRows; ++i) {
        const int n = me % 2 == 0 ? i + 1 : kRows - i;
        timport.appendRecord({Variant(QString::number(n)), Variant(q("kunde%1").arg(n)),
                              Variant(q("Kunde %1 von Platz %2").arg(n).arg(me))});
    }

    KdiImportOptions o;
    o.index = mode == Mode::ByShortNameNewNumbers ? KdiIndexMode::idx_kurz : KdiIndexMode::idx_nummer;
    o.vowerwrite = mode == Mode::ByNumberOverwriting;
    o.kdkat[0] = o.kdkat[2] = true;
    KdiImportRun run(&conn, nullptr, nullptr, KdiImportTables{&timport, &tfelder, nullptr, nullptr});
    run.showEndMessages = false;
    qz::test::childBarrier();
    run.run(o);
    const auto& c = run.counts();
    EXPECT_EQ(run.lastError(), QString());
    EXPECT_EQ(c.failed, 0);
    EXPECT_EQ(c.created + c.updated + c.skipped + c.failed, kRows) << qPrintable(KdiImportRun::countsText(c));
    qz::test::childSay(q("counts %1 %2 %3").arg(c.created).arg(c.updated).arg(c.skipped));
}

class ImportWorkstationsTest : public ::testing::Test {
protected:
    void SetUp() override { db_.connect(con_); }

    // Runs the imports; the sums of the counts of all workstations.
    void importTogether(const char* mode) {
        children_.onLine = [this](int, const QString& line) {
            const QStringList parts = line.split(u' ');
            if (parts.size() != 4 || parts[0] != QLatin1String("counts")) return;
            created_ += parts[1].toInt();
            updated_ += parts[2].toInt();
            skipped_ += parts[3].toInt();
        };
        ASSERT_TRUE(children_.run(q("ImportRunWorkstationsChild.DISABLED_Import"), n_,
                                  {{q(kDatabaseVariable), db_.connectPath()}, {q(kModeVariable), q(mode)}},
                                  kTimeoutMs))
            << children_.report();
        EXPECT_EQ(created_ + updated_ + skipped_, n_ * kRows);
    }
    QString value(const QString& sql) { return qz::test::queryText(con_, sql); }
    // Every address once, with its two categories once.
    void expectEachAddressOnce(bool vnumbersFromFile) {
        EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT k_nummer), COUNT(DISTINCT k_kurz) FROM adressen")),
                  q("%1,%1,%1").arg(kRows));
        if (vnumbersFromFile) {
            EXPECT_EQ(value(q("SELECT COUNT(*) FROM adressen WHERE k_kurz <> 'kunde' || k_nummer")), q("0"));
        }
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM (SELECT k_nummer, katid FROM kdkat GROUP BY k_nummer, katid "
                          "HAVING COUNT(*) > 1) d")),
                  q("0"));
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM kdkat")), QString::number(2 * kRows));
        EXPECT_EQ(
            value(q("SELECT COUNT(*) FROM kdkat WHERE k_nummer NOT IN (SELECT k_nummer FROM adressen)")),
            q("0"));
    }

    qz::test::ErpDatabase db_;
    tqzAdsConnection con_;
    qz::test::ChildProcesses children_;
    const int n_ = workstations();
    int created_ = 0, updated_ = 0, skipped_ = 0;
};

// Without overwriting: the first run to reach a number creates it, the others skip it.
TEST_F(ImportWorkstationsTest, ByNumberEveryAddressIsCreatedOnceAndSkippedByTheOthers) {
    importTogether("nummer");
    EXPECT_EQ(created_, kRows);
    EXPECT_EQ(skipped_, (n_ - 1) * kRows);
    expectEachAddressOnce(true);
}

// With overwriting: the others update it, and its categories are written anew each time.
TEST_F(ImportWorkstationsTest, ByNumberOverwritingUpdatesWithoutDoublingCategories) {
    importTogether("overwrite");
    EXPECT_EQ(created_, kRows);
    EXPECT_EQ(updated_, (n_ - 1) * kRows);
    expectEachAddressOnce(true);
}

// By short name with new numbers: each short name is stored once, under a number of its own.
TEST_F(ImportWorkstationsTest, ByShortNameEveryShortNameIsStoredOnce) {
    importTogether("kurz");
    EXPECT_EQ(created_, kRows);
    EXPECT_EQ(skipped_, (n_ - 1) * kRows);
    expectEachAddressOnce(false);
}

} // namespace
