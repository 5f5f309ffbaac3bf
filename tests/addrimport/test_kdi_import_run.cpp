// KdiImportRun against a fresh SQLite ERP database: look-up modes, overwrite and skip, new
// numbers, clashes, templates, the generated short name, abort, errors and the row transaction.
#include "addrimport/kdi_import_run.h"

#include "foundation/qzAdsTable.h"
#include "platform/db/query.h"
#include "platform/db/sqlite_driver.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_print.h"
#include "tests/support/small_disk.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <thread>

using qz::addrimport::KdiImportOptions;
using qz::addrimport::KdiImportRun;
using qz::addrimport::KdiImportTables;
using qz::addrimport::KdiIndexMode;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

using qz::test::q;

const QStringList kColumns = {q("Nummer"), q("Kurz"), q("Name"), q("Land"), q("PLZ"), q("Ort"), q("Deb")};

// A row script that runs one statement through a query of its own; skipWhen (a condition of the
// script's language, empty for none) lets a row go without it, sql is a string expression.
QString sqlRowScript(const QString& skipWhen, const QString& sql) {
    return q("unit skript;\n"
             "interface\n"
             "procedure Main;\n"
             "implementation\n"
             "procedure Main;\n"
             "var qry: tadsquery;\n"
             "begin\n") +
           (skipWhen.isEmpty() ? QString() : q("  if ") + skipWhen + q(" then exit;\n")) +
           q("  qry := tqzadsquery.Create(nil);\n"
             "  qry.adsconnection := qzAdsConnection;\n"
             "  qry.SQL := ") +
           sql +
           q(";\n"
             "  qry.ExecSQL;\n"
             "  qry.Free;\n"
             "end;\n"
             "end.");
}

// The import table, the mapping and a connection on a fresh ERP database.
class ImportRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.connect(con_);
        for (const QString& c : kColumns)
            timport_.fieldDefs().add(c, FieldType::String, 128);
        timport_.open();
        tfelder_.fieldDefs().add(q("vziel"), FieldType::String, 64);
        tfelder_.fieldDefs().add(q("vquelle"), FieldType::String, 64);
        tfelder_.open();
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            boxes_ << r.text;
            return int(qz::ui::mrOk);
        });
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    void map(const char* target, const char* source) {
        tfelder_.appendRecord({Variant(q(target)), Variant(q(source))});
    }
    void mapStandard() {
        map("K_NUMMER", "Nummer");
        map("K_KURZ", "Kurz");
        map("K_NAME", "Name");
        map("K_LAND", "Land");
        map("K_PLZ", "PLZ");
        map("K_ORT", "Ort");
    }
    void row(const QStringList& values) {
        QList<Variant> v;
        for (const QString& s : values)
            v << Variant(s);
        while (v.size() < kColumns.size())
            v << Variant(QString());
        timport_.appendRecord(v);
    }
    void exec(const char* sql) { con_.execute(q(sql)); }
    QString value(const QString& sql) { return qz::test::queryText(con_, sql); }
    // Runs the import and returns its log lines.
    QStringList runImport(const KdiImportOptions& o,
                          const std::function<void(KdiImportRun&, const QString&)>& onLine = {},
                          tqzERPTriggerSystem* trigger = nullptr, qz::rtl::Component* self = nullptr) {
        KdiImportRun run(&con_, trigger, self, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
        QStringList lines;
        run.onLog = [&](const QString& l) {
            lines << l;
            if (onLine) onLine(run, l);
        };
        stored_ = run.run(o);
        lastError_ = run.lastError();
        EXPECT_FALSE(run.running());
        return lines;
    }
    // The log without the three end lines: the counts, "" and "Fertig" (checked here).
    QStringList body(QStringList lines) {
        EXPECT_GE(lines.size(), 3);
        if (lines.size() < 3) return lines;
        EXPECT_TRUE(lines.at(lines.size() - 3).startsWith(q("Ergebnis: ")))
            << lines.at(lines.size() - 3).toStdString();
        EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QString(), q("Fertig")}));
        return lines.mid(0, lines.size() - 3);
    }

    qz::test::ErpDatabase db_;
    tqzAdsConnection con_;
    qz::memtable::MemTable timport_;
    qz::memtable::MemTable tfelder_;
    QStringList boxes_;
    int stored_ = 0;
    QString lastError_;
};

TEST(KdiImportRunText, FoldAndClean) {
    // Only the three umlauts and A-Z change; other letters keep their case.
    EXPECT_EQ(KdiImportRun::fold(q("ÖÜÄöüä ABC xyz ßÉ")), q("öüäöüä abc xyz ßÉ"));
    EXPECT_EQ(KdiImportRun::clean(q(" \"O'Neil; & Co, München 1\" ")), q("ONeilCoMnchen1"));
}

TEST_F(ImportRunTest, NumberModeSkipsAnExistingAddressWithoutOverwrite) {
    exec("INSERT INTO adressen (k_nummer, k_kurz, k_name) VALUES (5, 'alt', 'Alter Name')");
    exec("INSERT INTO kdkat (k_nummer, katid, nl) VALUES (5, 9, 1)");
    mapStandard();
    row({q("5"), q("NEU"), q("Neuer Name")});
    KdiImportOptions o;
    o.kdkat[0] = true;
    EXPECT_EQ(body(runImport(o)), QStringList{q("Kunde übersprungen: NEU")});
    EXPECT_EQ(stored_, 0);
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen")), q("5,alt,Alter Name"));
    EXPECT_EQ(value(q("SELECT katid FROM kdkat")), q("9"));
    EXPECT_EQ(boxes_, QStringList{q("Fertig.")});
}

// Numbers above the highest stored one are known to be new while only the run writes; a number
// the run stored itself, one below the highest and one written by a row script or a database
// trigger are still found.
TEST_F(ImportRunTest, NumberModeFindsEveryStoredNumber) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (50, 'alt')");
    mapStandard();
    row({q("10"), q("a")});
    row({q("50"), q("b")});
    row({q("60"), q("c")});
    row({q("60"), q("d")});
    row({q("55"), q("e")});
    row({q("61"), q("f")});
    KdiImportOptions o;
    o.kdkat[0] = true;
    EXPECT_EQ(body(runImport(o)),
              (QStringList{q("Kunde wird angelegt: 10 | a"), q("Kunde übersprungen: b"),
                           q("Kunde wird angelegt: 60 | c"), q("Kunde übersprungen: d"),
                           q("Kunde wird angelegt: 55 | e"), q("Kunde wird angelegt: 61 | f")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")),
              q("10,a;50,alt;55,e;60,c;61,f"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM kdkat")), q("4"));
}

TEST_F(ImportRunTest, NumberModeFindsNumbersAScriptOrATriggerStored) {
    mapStandard();
    row({q("1"), q("a")});
    row({q("100"), q("b")});
    row({q("101"), q("c")});
    tqzERPTriggerSystem trigger;
    trigger.setADSConnection(&con_);
    KdiImportOptions o;
    o.kdkat[0] = true;
    // The first row's script stores number 100.
    o.myTrigger = sqlRowScript(q("timport.FieldByName('Nummer').AsString <> '1'"),
                               q("'INSERT INTO adressen (k_nummer, k_kurz) VALUES (100, ''skript'')'"));
    EXPECT_EQ(body(runImport(o, {}, &trigger)),
              (QStringList{q("Kunde wird angelegt: 1 | a"), q("Kunde übersprungen: b"),
                           q("Kunde wird angelegt: 101 | c")}));
    EXPECT_EQ(trigger.qzExceptionCount(), 0) << trigger.qzExceptionMessages().join(q("|")).toStdString();

    // A trigger stores 1000 + the number of a new category row of number 102 (in SQLite's words;
    // a server is asked for every number).
    if (db_.onPostgres()) return;
    exec("CREATE TRIGGER kdkat_more AFTER INSERT ON kdkat WHEN NEW.k_nummer = 102 BEGIN "
         "INSERT INTO adressen (k_nummer, k_kurz) VALUES (1000 + NEW.k_nummer, 'trigger'); END");
    timport_.emptyTable();
    row({q("102"), q("d")});
    row({q("1102"), q("e")});
    row({q("1103"), q("f")});
    o.myTrigger.clear();
    EXPECT_EQ(body(runImport(o)), (QStringList{q("Kunde wird angelegt: 102 | d"), q("Kunde übersprungen: e"),
                                               q("Kunde wird angelegt: 1103 | f")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")),
              q("1,a;100,skript;101,c;102,d;1102,trigger;1103,f"));
}

TEST_F(ImportRunTest, NumberModeFindsItsOwnNumbersWhenAHandlerMovesTheTable) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (100, 'alt')");
    mapStandard();
    row({q("200"), q("a")});
    row({q("200"), q("b")});
    row({q("150"), q("c")});
    row({q("201"), q("d")});
    tqzAdsTAble adressen;
    adressen.setConnection(&con_);
    adressen.setTableName(q("ADRESSEN"));
    adressen.setIndexName(q("K_NUMMER"));
    // After each post the table shows its first address, not the one just stored.
    adressen.afterPost = [](qz::db::Dataset& d) { d.first(); };
    KdiImportOptions o;
    o.kdkat[0] = true;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, &adressen});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    EXPECT_EQ(run.run(o), 3) << run.lastError().toStdString();
    EXPECT_EQ(body(lines),
              (QStringList{q("Kunde wird angelegt: 200 | a"), q("Kunde übersprungen: b"),
                           q("Kunde wird angelegt: 150 | c"), q("Kunde wird angelegt: 201 | d")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")),
              q("100,alt;150,c;200,a;201,d"));
}

TEST_F(ImportRunTest, OverwriteUpdatesAndRecreatesCategories) {
    exec("INSERT INTO adressen (k_nummer, k_kurz, k_name, nl, sgesperrt) VALUES (5, 'müller', 'Alt', 3, 1)");
    exec("INSERT INTO kdkat (k_nummer, katid, nl) VALUES (5, 1, 3), (5, 2, 3), (5, 9, 3), (6, 1, 3)");
    mapStandard();
    row({q("5"), q("MÜLLER"), q("Müller GmbH"), q("DE"), q("80331"), q("München"), q("D-77")});
    KdiImportOptions o;
    o.vowerwrite = true;
    o.kdkat[2] = true;
    o.mKATID = q(" 7 ");
    o.enlnummer = q(" 2 ");
    o.edebfeld = q("Deb");
    EXPECT_EQ(body(runImport(o)), QStringList{q("Kunde wird aktualisiert: 5 | MÜLLER")});
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name, k_ort, nl, sgesperrt FROM adressen")),
              q("5,müller,Müller GmbH,München,2,False"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid, nl FROM kdkat ORDER BY k_nummer, katid")),
              q("5,3,2;5,7,2;6,1,3"));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, kreditor, debitor FROM kd_deb")), q("5,müller,,D-77"));
}

TEST_F(ImportRunTest, NewAddressesWithoutNumberCountFromOne) {
    map("K_KURZ", "Kurz");
    map("K_NAME", "Name");
    row({QString(), q("Erster"), q("Eins")});
    row({QString(), q("Zweiter"), q("Zwei")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[0] = true;
    EXPECT_EQ(body(runImport(o)),
              (QStringList{q("Kunde wird angelegt: Erster"), q("Kunde wird angelegt: Zweiter")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, nl FROM adressen ORDER BY k_nummer")),
              q("1,erster,1;2,zweiter,1"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat ORDER BY k_nummer")), q("1,1;2,1"));
    // Importing again finds both by short name and skips them.
    EXPECT_EQ(body(runImport(o)),
              (QStringList{q("Kunde übersprungen: Erster"), q("Kunde übersprungen: Zweiter")}));
}

// The run keeps its per-row undo data in memory, without dropping the connection's temporary
// tables and with the connection's settings restored; on SQLite it leaves its rows in the
// database file itself, not only in the write-ahead log.
TEST_F(ImportRunTest, ConnectionSettingsAndTemporaryTablesSurviveARun) {
    map("K_KURZ", "Kurz");
    row({QString(), q("a")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    // SQLite: the run changes temp_store for its sub-journals and the checkpoint size for its
    // batches, and puts both back.
    const bool sqlite = !qz::test::erpOnPostgres();
    const QString before = sqlite ? value(q("PRAGMA temp_store")) : QString();
    if (sqlite) exec("PRAGMA wal_autocheckpoint=500");
    runImport(o);
    if (sqlite) {
        EXPECT_EQ(value(q("PRAGMA temp_store")), before);
        EXPECT_EQ(value(q("PRAGMA wal_autocheckpoint")), q("500"));
        // A copy of the database file without its log holds the row.
        QTemporaryDir dir;
        const QString copy = dir.filePath(q("ohne-log.add"));
        ASSERT_TRUE(QFile::copy(db_.path(), copy));
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(copy.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT k_kurz FROM adressen", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "a");
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    exec("CREATE TEMPORARY TABLE merkliste (k_nummer INTEGER)");
    exec("INSERT INTO merkliste VALUES (42)");
    row({QString(), q("b")});
    runImport(o);
    EXPECT_EQ(value(q("SELECT k_nummer FROM merkliste")), q("42"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM adressen")), q("2"));
}

TEST_F(ImportRunTest, TemplatesFoldTheirLiteralTextOnly) {
    map("K_KURZ", "Kurz");
    map("K_NAME", "Firma $$name$$");
    map("K_INFO", "$$ORT$$$$chr13$$$$Land$$ ");
    map("KEIN_FELD", "$$Name$$");
    row({QString(), q("m"), q("Müller"), q("DE"), QString(), q("Köln")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    runImport(o);
    EXPECT_TRUE(lastError_.isEmpty()) << lastError_.toStdString();
    EXPECT_EQ(value(q("SELECT k_name FROM adressen")), q("firma Müller"));
    EXPECT_EQ(value(q("SELECT k_info FROM adressen")), q("Köln\rDE"));
}

TEST_F(ImportRunTest, GeneratedShortName) {
    mapStandard();
    row({QString(), QString(), q("Transporte Meier"), q("DE"), q("80331"), q("München")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurzauto;
    o.kdkat[4] = true;
    EXPECT_EQ(body(runImport(o)), QStringList{q("Kunde wird angelegt (autokurz): de80mntran")});
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen")), q("1,de80mntran,Transporte Meier"));
    EXPECT_EQ(body(runImport(o)), QStringList{q("Kunde übersprungen (autokurz): de80mntran")});
    o.vowerwrite = true;
    EXPECT_EQ(body(runImport(o)), QStringList{q("Kunde wird aktualisiert (autokurz): de80mntran")});
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM adressen")), q("1"));
    // The short-name modes delete the categories of the address found by its short name.
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat")), q("1,5"));
}

TEST_F(ImportRunTest, NumberClashWithAndWithoutNewNumber) {
    exec("INSERT INTO adressen (k_nummer, k_kurz, k_name) VALUES (7, 'other', 'Andere')");
    exec("INSERT INTO kdkat (k_nummer, katid) VALUES (8, 4)"); // stale rows of the next number
    mapStandard();
    row({q("7"), q("Neu"), q("Neue Firma")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[0] = true;
    EXPECT_EQ(body(runImport(o)), (QStringList{q("Kunde wird angelegt: 7 | Neu"),
                                               q("Kundennummer existiert bereits:7 - neu = other")}));
    EXPECT_EQ(stored_, 0);
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen")), q("7,other,Andere"));

    o.vnewknummer = true;
    EXPECT_EQ(body(runImport(o)),
              (QStringList{q("Kunde wird angelegt: 7 | Neu"), q("* Neue K-Nummer vergeben: 8")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("7,other;8,neu"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat ORDER BY k_nummer")), q("8,1"));
}

TEST_F(ImportRunTest, ChangedShortNameOfAnUpdatedAddressIsAClash) {
    exec("INSERT INTO adressen (k_nummer, k_kurz, k_name) VALUES (5, 'alt', 'Alt')");
    exec("INSERT INTO kdkat (k_nummer, katid) VALUES (5, 9)");
    mapStandard();
    row({q("5"), q("Neu"), q("Neu GmbH")});
    KdiImportOptions o;
    o.vowerwrite = true;
    o.kdkat[0] = true;
    EXPECT_EQ(body(runImport(o)), (QStringList{q("Kunde wird aktualisiert: 5 | Neu"),
                                               q("Kundennummer existiert bereits:5 - neu = alt")}));
    // Unchanged, categories included (the row's deletion is rolled back).
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen")), q("5,alt,Alt"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat")), q("5,9"));

    o.vnewknummer = true;
    EXPECT_EQ(body(runImport(o)),
              (QStringList{q("Kunde wird aktualisiert: 5 | Neu"), q("* Neue K-Nummer vergeben: 6")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen")), q("6,neu,Neu GmbH"));
}

TEST_F(ImportRunTest, TheLogEndsWithTheCountsOfTheRun) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (1, 'a'), (2, 'b'), (9, 'x')");
    mapStandard();
    row({q("1"), q("a")});  // updated
    row({q("2"), q("b")});  // updated
    row({q("3"), q("c")});  // created
    row({q("9"), q("y")});  // skipped: number 9 belongs to x
    row({q("4x"), q("d")}); // failed: no number
    row({q("5"), q("e")});  // not reached
    KdiImportOptions o;
    o.vowerwrite = true;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    EXPECT_EQ(run.run(o), 3);
    EXPECT_EQ(run.counts().rows, 6);
    EXPECT_EQ(run.counts().created, 1);
    EXPECT_EQ(run.counts().updated, 2);
    EXPECT_EQ(run.counts().skipped, 1);
    EXPECT_EQ(run.counts().failed, 1);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.at(lines.size() - 3),
              q("Ergebnis: 1 angelegt, 2 aktualisiert, 1 übersprungen, 1 fehlgeschlagen (von 6 Zeilen)"));
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QString(), q("Fertig")}));
}

// A widget takes the log in batches with the progress; every line arrives once, in order, and
// the end box waits until the whole log is delivered.
TEST_F(ImportRunTest, BatchedLogKeepsEveryLineInOrder) {
    mapStandard();
    for (int i = 1; i <= 50; ++i)
        row({QString::number(i), q("k%1").arg(i)});
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList each, batched;
    int batches = 0;
    QList<QPair<int, int>> progress;
    int batchedAtBox = -1;
    run.onLog = [&](const QString& l) { each << l; };
    run.onLogBatch = [&](const QStringList& lines) {
        ++batches;
        batched << lines;
    };
    run.onProgress = [&](int done, int rows) { progress << qMakePair(done, rows); };
    qz::ui::setMessageHandler([&](const qz::ui::MessageRequest&) {
        batchedAtBox = int(batched.size());
        return int(qz::ui::mrOk);
    });

    run.logIntervalMs = 3600 * 1000; // no batch falls due during the run
    EXPECT_EQ(run.run(KdiImportOptions()), 50);
    EXPECT_EQ(batched, each);
    EXPECT_EQ(each.size(), 53);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(batchedAtBox, 53);
    EXPECT_EQ(progress, (QList<QPair<int, int>>{{0, 50}, {50, 50}}));

    // Every interval passed: one batch and one progress step per row.
    exec("DELETE FROM adressen");
    each.clear();
    batched.clear();
    batches = 0;
    progress.clear();
    run.logIntervalMs = 0;
    EXPECT_EQ(run.run(KdiImportOptions()), 50);
    EXPECT_EQ(batched, each);
    EXPECT_EQ(batches, 51);
    ASSERT_EQ(progress.size(), 52);
    EXPECT_EQ(progress.at(25), qMakePair(25, 50));
}

TEST_F(ImportRunTest, AbortStopsAfterTheCurrentRow) {
    mapStandard();
    for (int i = 1; i <= 5; ++i)
        row({QString::number(i), q("k%1").arg(i)});
    const QStringList lines = runImport(KdiImportOptions(), [](KdiImportRun& run, const QString& line) {
        if (line.endsWith(q("k2"))) run.abort();
    });
    EXPECT_EQ(body(lines), (QStringList{q("Kunde wird angelegt: 1 | k1"), q("Kunde wird angelegt: 2 | k2")}));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM adressen")), q("2"));
    EXPECT_EQ(boxes_, (QStringList{q("Import Abgebrochen!"), q("Fertig.")}));
}

TEST_F(ImportRunTest, AnErrorEndsTheRunAndLeavesNothingOfTheFailingRow) {
    // Number 3 is stored without a short name: no clash is seen, and the insert of the second
    // row fails on the unique number after its categories and account row were written.
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("3"), q("b")});
    row({q("4"), q("c")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[1] = true;
    o.edebfeld = q("Deb");
    const QStringList lines = body(runImport(o));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], q("Kunde wird angelegt: 3 | b"));
    EXPECT_TRUE(lines[2].startsWith(q(" > ERROR: "))) << lines[2].toStdString();
    EXPECT_EQ(stored_, 1);
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,a;3,"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat")), q("1,2"));
    EXPECT_EQ(value(q("SELECT k_nummer FROM kd_deb")), q("1"));
    EXPECT_FALSE(con_.transactionActive());
}

// With a row script: the second row's insert fails on the unique number after its category rows
// were written and its script stored an address; nothing of the row stays, the first row's
// address, categories and script address do.
TEST_F(ImportRunTest, AFailingRowWithAScriptLeavesNothingOfItself) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("3"), q("b")});
    row({q("4"), q("c")});
    tqzERPTriggerSystem trigger;
    trigger.setADSConnection(&con_);
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[0] = o.kdkat[2] = true;
    o.myTrigger = sqlRowScript(QString(), q("'INSERT INTO adressen (k_nummer, k_kurz) VALUES (' + "
                                            "timport.FieldByName('Nummer').AsString + '00, ''s'')'"));
    const QStringList lines = body(runImport(o, {}, &trigger));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], q("Kunde wird angelegt: 3 | b"));
    EXPECT_TRUE(lines[2].startsWith(q(" > ERROR: "))) << lines[2].toStdString();
    EXPECT_EQ(trigger.qzExceptionCount(), 0) << trigger.qzExceptionMessages().join(q("|")).toStdString();
    EXPECT_EQ(stored_, 1);
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,a;3,;100,s"));
    EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat ORDER BY katid")), q("1,1;1,3"));
    EXPECT_FALSE(con_.transactionActive());
}

// Row scripts that write nothing, or only change the schema: the failing second row leaves
// neither its category rows nor the script's table.
TEST_F(ImportRunTest, AFailingRowWhoseScriptWroteNoRowLeavesNothingOfItself) {
    if (db_.onPostgres()) GTEST_SKIP() << "the script's table is looked up in SQLite's schema";
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("3"), q("b")});
    const QString scripts[] = {
        q("tadressen.FieldByName('K_INFO').AsString := 'Skript';"),
        sqlRowScript(q("timport.FieldByName('Nummer').AsString <> '3'"),
                     q("'CREATE TABLE skript_t (n INTEGER)'")),
    };
    for (const QString& script : scripts) {
        exec("DELETE FROM adressen WHERE k_nummer <> 3");
        exec("DELETE FROM kdkat");
        tqzERPTriggerSystem trigger;
        trigger.setADSConnection(&con_);
        KdiImportOptions o;
        o.index = KdiIndexMode::idx_kurz;
        o.kdkat[0] = o.kdkat[1] = true;
        o.myTrigger = script;
        const QStringList lines = body(runImport(o, {}, &trigger));
        ASSERT_EQ(lines.size(), 3) << script.toStdString();
        EXPECT_TRUE(lines[2].startsWith(q(" > ERROR: "))) << lines[2].toStdString();
        EXPECT_EQ(trigger.qzExceptionCount(), 0) << trigger.qzExceptionMessages().join(q("|")).toStdString();
        EXPECT_EQ(stored_, 1);
        EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,a;3,"));
        EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat ORDER BY katid")), q("1,1;1,2"));
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM sqlite_master WHERE name = 'skript_t'")), q("0"));
    }
}

// The first row's script makes a trigger that writes an account row for every category row: the
// failing second row, whose category row fired it, still leaves nothing of itself; the first row,
// its category row and the trigger stay.
TEST_F(ImportRunTest, AFailingRowAfterAScriptMadeATriggerLeavesNothingOfItself) {
    if (db_.onPostgres()) GTEST_SKIP() << "SQLite's trigger syntax";
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("3"), q("b")});
    // A trigger of the database and one of the connection alone (a temporary one).
    for (const char* kind : {"TRIGGER", "TEMP TRIGGER"}) {
        SCOPED_TRACE(kind);
        con_.session().executeNative(q("DROP TRIGGER IF EXISTS kdkat_deb"));
        exec("DELETE FROM adressen WHERE k_nummer <> 3");
        exec("DELETE FROM kdkat");
        tqzERPTriggerSystem trigger;
        trigger.setADSConnection(&con_);
        KdiImportOptions o;
        o.index = KdiIndexMode::idx_kurz;
        o.kdkat[0] = true;
        o.myTrigger = sqlRowScript(q("timport.FieldByName('Nummer').AsString <> '1'"),
                                   q("'CREATE ") + q(kind) +
                                       q(" kdkat_deb AFTER INSERT ON kdkat BEGIN '+\n"
                                         "    'INSERT INTO kd_deb (k_nummer) VALUES (NEW.k_nummer); END'"));
        KdiImportRun run(&con_, &trigger, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
        QStringList lines;
        run.onLog = [&](const QString& l) { lines << l; };
        EXPECT_EQ(run.run(o), 1);
        EXPECT_EQ(trigger.qzExceptionCount(), 0) << trigger.qzExceptionMessages().join(q("|")).toStdString();
        EXPECT_TRUE(body(lines).last().startsWith(q(" > ERROR: "))) << lines.join(q("\n")).toStdString();
        EXPECT_EQ(run.counts().created, 1);
        EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,a;3,"));
        EXPECT_EQ(value(q("SELECT k_nummer, katid FROM kdkat")), q("1,1"));
        EXPECT_EQ(value(q("SELECT (SELECT COUNT(*) FROM kd_deb) || '/' || "
                          "((SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger') + "
                          "(SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger'))")),
                  q("0/1"));
        EXPECT_FALSE(con_.transactionActive());
    }
}

// New addresses share one savepoint in groups, and a failing row makes its group's earlier rows
// be written again: rows with file numbers and drawn numbers, more rows than one group holds, an
// address found again in between (which ends a group), and then a row that fails after its
// categories and account row were written.
TEST_F(ImportRunTest, AFailingRowAfterManyNewAddressesLeavesTheOthersWhole) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (5000, NULL)"); // the failing row's number
    exec("INSERT INTO adressen (k_nummer, k_kurz, k_name) VALUES (4000, 'alt', 'Alt')");
    exec("INSERT INTO kdkat (k_nummer, katid) VALUES (4000, 9)");
    mapStandard();
    // Every seventh row has no number in the file and draws one.
    QStringList expected;
    auto add = [&](int n) {
        const QString kurz = q("k%1").arg(n);
        const QString number = n % 7 ? QString::number(n) : QString();
        row({number, kurz, q("D%1").arg(n)});
        expected << q("Kunde wird angelegt: %1 | %2").arg(number, kurz);
    };
    for (int n = 1; n <= 300; ++n)
        add(n);
    row({q("4000"), q("ALT"), q("Neu"), QString(), QString(), QString(), q("D-alt")});
    expected << q("Kunde wird aktualisiert: 4000 | ALT");
    for (int n = 301; n <= 320; ++n)
        add(n);
    row({q("5000"), q("fehl"), q("Fehl"), QString(), QString(), QString(), q("D-fehl")});
    expected << q("Kunde wird angelegt: 5000 | fehl");
    row({q("6000"), q("nie"), q("Nie")});
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.vowerwrite = true;
    o.kdkat[1] = true;
    o.edebfeld = q("Deb");
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    EXPECT_EQ(run.run(o), 321);
    const QStringList got = body(lines);
    ASSERT_EQ(got.size(), expected.size() + 1);
    EXPECT_EQ(got.mid(0, expected.size()), expected);
    EXPECT_TRUE(got.last().startsWith(q(" > ERROR: "))) << got.last().toStdString();
    EXPECT_EQ(run.counts().created, 320);
    EXPECT_EQ(run.counts().updated, 1);
    EXPECT_EQ(run.counts().failed, 1);

    // Every stored row once, with its category and account row; nothing of the failing row.
    EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT k_nummer), COUNT(DISTINCT k_kurz) FROM adressen")),
              q("322,322,321"));
    EXPECT_EQ(
        value(q("SELECT COUNT(*) FROM adressen a WHERE a.k_kurz LIKE 'k%' AND "
                "a.k_name = 'D' || substr(a.k_kurz, 2) AND "
                "(SELECT COUNT(*) FROM kdkat c WHERE c.k_nummer = a.k_nummer AND c.katid = 2) = 1 AND "
                "(SELECT COUNT(*) FROM kd_deb d WHERE d.k_nummer = a.k_nummer AND d.k_kurz = a.k_kurz) = 1")),
        q("320"));
    // Rows without a number in the file drew the next ones after the highest number.
    EXPECT_EQ(value(q("SELECT MIN(k_nummer), MAX(k_nummer) FROM adressen WHERE k_nummer > 5000")),
              q("5001,5045"));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz, k_name FROM adressen WHERE k_nummer IN (4000, 5000) "
                      "ORDER BY k_nummer")),
              q("4000,alt,Neu;5000,,"));
    EXPECT_EQ(value(q("SELECT katid FROM kdkat WHERE k_nummer IN (4000, 5000)")), q("2"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM kd_deb WHERE k_nummer = 5000 OR debitor = 'D-fehl'")), q("0"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM kdkat")), q("321"));
    EXPECT_FALSE(con_.transactionActive());
}

// The database's disk fills during the import: from then on every commit fails ("database or
// disk is full" through a commit hook, on SQLite). The rows of the batch whose commit failed are
// not counted as created; the counts say what the database holds, and the run ends with an error
// box, not with the closing box alone. Once there is room again, the next run imports the rest.
TEST_F(ImportRunTest, ABatchWhoseCommitFailsIsNotCountedAsImported) {
    if (qz::test::erpOnPostgres()) GTEST_SKIP() << "the commit fault is injected through SQLite";
    map("K_NUMMER", "Nummer");
    map("K_KURZ", "Kurz");
    constexpr int kRows = 3000;
    for (int n = 1; n <= kRows; ++n)
        row({QString::number(n), q("k%1").arg(n)});
    sqlite3* raw = qz::db::sqliteHandle(&con_.session());
    ASSERT_NE(raw, nullptr);
    // The disk is full once 1000 more rows have been written than at the start.
    struct Full {
        sqlite3* db;
        int from;
    } full{raw, sqlite3_total_changes(raw) + 1000};
    sqlite3_commit_hook(
        raw,
        [](void* p) {
            return sqlite3_total_changes(static_cast<Full*>(p)->db) > static_cast<Full*>(p)->from ? 1 : 0;
        },
        &full);
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_nummer;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    run.showEndMessages = true;
    const int stored = run.run(o);
    sqlite3_commit_hook(raw, nullptr, nullptr);
    const int held = value(q("SELECT COUNT(*) FROM adressen")).toInt();
    EXPECT_LT(held, kRows);
    EXPECT_EQ(run.counts().created, held);
    EXPECT_EQ(stored, held);
    EXPECT_GT(run.counts().failed, 0);
    EXPECT_TRUE(lines.filter(q(" > ERROR: ")).size() == 1) << lines.join(q("\n")).toStdString();
    EXPECT_TRUE(lines.contains(
        q("Ergebnis: %1 angelegt, 0 aktualisiert, 0 übersprungen, %2 fehlgeschlagen (von %3 Zeilen)")
            .arg(held)
            .arg(run.counts().failed)
            .arg(kRows)))
        << lines.join(q("\n")).toStdString();
    ASSERT_EQ(boxes_.size(), 2) << boxes_.join(q("\n")).toStdString();
    EXPECT_TRUE(boxes_[0].startsWith(q("Der Import wurde wegen eines Fehlers beendet:")))
        << boxes_[0].toStdString();
    EXPECT_EQ(boxes_[1], q("Fertig."));
    EXPECT_FALSE(con_.transactionActive());

    // Room again: the next run stores the rest and skips what is there.
    boxes_.clear();
    const QStringList again = runImport(o);
    EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT k_nummer) FROM adressen")), q("%1,%1").arg(kRows));
    EXPECT_EQ(stored_, kRows - held);
    EXPECT_TRUE(again.filter(q(" > ERROR: ")).isEmpty());
}

// The same on a real disk that fills up: the database folder a small file system of its own.
// Whatever fails (a statement or a commit), the counts say what the database holds, and after
// space is freed the next run imports the rest.
TEST_F(ImportRunTest, ADatabaseDiskThatFillsUpDuringTheImport) {
    if (qz::test::erpOnPostgres()) GTEST_SKIP() << "the database folder is SQLite's";
    con_.close();
    qz::test::SmallDisk disk(db_.root() + q("db"), 64 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    db_.connect(con_);
    map("K_NUMMER", "Nummer");
    map("K_KURZ", "Kurz");
    map("K_NAME", "Name");
    constexpr int kRows = 4000;
    const QString filler(300, QLatin1Char('n'));
    for (int n = 1; n <= kRows; ++n)
        row({QString::number(n), q("k%1").arg(n), filler + QString::number(n)});
    ASSERT_TRUE(disk.fill(512 * 1024));
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_nummer;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    run.run(o);
    EXPECT_FALSE(run.lastError().isEmpty()) << lines.join(q("\n")).toStdString();
    disk.unfill();
    const int held = value(q("SELECT COUNT(*) FROM adressen")).toInt();
    EXPECT_LT(held, kRows);
    EXPECT_EQ(run.counts().created, held) << run.lastError().toStdString();
    EXPECT_TRUE(boxes_.value(0).startsWith(q("Der Import wurde wegen eines Fehlers beendet:")));
    runImport(o);
    EXPECT_TRUE(lastError_.isEmpty()) << lastError_.toStdString();
    EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT k_nummer) FROM adressen")), q("%1,%1").arg(kRows));
    EXPECT_EQ(stored_, kRows - held);
    con_.close();
}

// A group's rows that come out otherwise when written again are not imported, and the run says
// so: here the log handler stores an address with the first row's short name before that row
// writes anything, so written again the row finds it.
TEST_F(ImportRunTest, AGroupThatComesOutOtherwiseWhenWrittenAgainIsRolledBack) {
    if (qz::test::erpOnPostgres()) GTEST_SKIP() << "rows share a savepoint on SQLite only";
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("2"), q("b")});
    row({q("3"), q("c")}); // fails on the unique number
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[0] = true;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, nullptr});
    QStringList lines;
    run.onLog = [&](const QString& l) {
        lines << l;
        if (l.endsWith(q("| a"))) exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (777, 'a')");
    };
    EXPECT_EQ(run.run(o), 0);
    const QStringList got = body(lines);
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got.mid(0, 3), (QStringList{q("Kunde wird angelegt: 1 | a"), q("Kunde wird angelegt: 2 | b"),
                                          q("Kunde wird angelegt: 3 | c")}));
    EXPECT_TRUE(got[3].contains(q("the 2 rows before this one"))) << got[3].toStdString();
    EXPECT_TRUE(got[4].startsWith(q(" > ERROR: "))) << got[4].toStdString();
    EXPECT_EQ(run.counts().created, 0);
    EXPECT_EQ(run.counts().failed, 1);
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("3,;777,a"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM kdkat")), q("0"));
    EXPECT_FALSE(con_.transactionActive());
}

// Code of the caller on the address table runs once per row: such rows are undone by their own
// savepoints, never written a second time.
TEST_F(ImportRunTest, CallerCodeOnTheAddressTableRunsOncePerRow) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, NULL)");
    mapStandard();
    row({q("1"), q("a")});
    row({q("2"), q("b")});
    row({q("3"), q("c")}); // fails on the unique number
    tqzAdsTAble adressen;
    adressen.setConnection(&con_);
    adressen.setTableName(q("ADRESSEN"));
    adressen.setIndexName(q("K_NUMMER"));
    QStringList posted;
    adressen.beforePost = [&](qz::db::Dataset& d) { posted << d.fieldByName(q("K_KURZ"))->asString(); };
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.kdkat[0] = true;
    KdiImportRun run(&con_, nullptr, nullptr, KdiImportTables{&timport_, &tfelder_, nullptr, &adressen});
    EXPECT_EQ(run.run(o), 2);
    EXPECT_EQ(posted, (QStringList{q("a"), q("b"), q("c")}));
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,a;2,b;3,"));
    EXPECT_EQ(value(q("SELECT k_nummer FROM kdkat ORDER BY k_nummer")), q("1;2"));
}

TEST_F(ImportRunTest, BadInputEndsTheRunAtTheFirstRow) {
    struct Case {
        const char* what;
        std::function<void(KdiImportOptions&)> setup;
        const char* mapSource; // source of K_NAME
    } cases[] = {
        {"branch", [](KdiImportOptions& o) { o.enlnummer = q("1a"); }, "Name"},
        {"category id", [](KdiImportOptions& o) { o.mKATID = q("1;DROP"); }, "Name"},
        {"unknown column", [](KdiImportOptions&) {}, "Fehlt"},
        {"no short-name source", [](KdiImportOptions& o) { o.index = KdiIndexMode::idx_kurz; }, "Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tfelder_.emptyTable();
        timport_.emptyTable();
        exec("DELETE FROM adressen");
        exec("DELETE FROM kdkat");
        map("K_NUMMER", "Nummer");
        if (std::string(c.what) != "no short-name source") map("K_KURZ", "Kurz");
        map("K_NAME", c.mapSource);
        row({q("1"), q("a"), q("A")});
        row({q("2"), q("b"), q("B")});
        KdiImportOptions o;
        c.setup(o);
        const QStringList lines = body(runImport(o));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().startsWith(q(" > ERROR: "))) << lines.last().toStdString();
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM adressen")), q("0"));
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM kdkat")), q("0"));
    }
}

TEST_F(ImportRunTest, ScriptsSeeTheRowAndTheAddressInEditMode) {
    mapStandard();
    row({q("1"), QString(), q("Transporte Meier"), q("DE"), q("80331"), q("München")});
    row({q("2"), QString(), q("Kein Skript"), q("AT"), q("5020"), q("Salzburg")});
    tqzERPTriggerSystem trigger;
    trigger.setADSConnection(&con_);
    qz::rtl::Component form;
    form.setName(q("Form1"));
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurzauto;
    // The short-name script answers for German rows only; the others get the generated name.
    o.myTriggerKurz =
        q("if timport.FieldByName('Land').AsString = 'DE' then\n"
          "  tMEMDATA.FieldByName('k_kurz').AsString := 'SK' + timport.FieldByName('PLZ').AsString;");
    o.myTrigger = q("tadressen.FieldByName('K_INFO').AsString := self.Name + ':' + "
                    "tadressen.FieldByName('K_KURZ').AsString;");
    EXPECT_EQ(body(runImport(o, {}, &trigger, &form)),
              (QStringList{q("Kunde wird angelegt (autokurz): sk80331"),
                           q("Kunde wird angelegt (autokurz): at50sakein")}));
    EXPECT_EQ(trigger.qzExceptionCount(), 0) << trigger.qzExceptionMessages().join(q("|")).toStdString();
    EXPECT_EQ(boxes_, QStringList{q("Fertig.")});
    EXPECT_EQ(value(q("SELECT k_kurz, k_info FROM adressen ORDER BY k_nummer")),
              q("sk80331,Form1:sk80331;at50sakein,Form1:at50sakein"));
}

// Two workstations importing new addresses at the same time: the second one draws its number
// while the first one has drawn but not yet stored its own.
TEST_F(ImportRunTest, ConcurrentImportsNeverShareANumber) {
    exec("INSERT INTO adressen (k_nummer, k_kurz) VALUES (1, 'x')");
    mapStandard();
    row({q("1"), q("a")}); // clashes with 'x' and gets a new number
    KdiImportOptions o;
    o.index = KdiIndexMode::idx_kurz;
    o.vnewknummer = true;
    std::thread other;
    QString otherError;
    runImport(o, [&](KdiImportRun&, const QString& line) {
        if (!line.startsWith(q("* Neue K-Nummer"))) return;
        other = std::thread([&] {
            tqzAdsConnection con2;
            con2.setBusyTimeout(10000);
            db_.connect(con2);
            qz::memtable::MemTable imp, map2;
            imp.fieldDefs().add(q("Kurz"), FieldType::String, 128);
            imp.open();
            imp.appendRecord({Variant(q("b"))});
            map2.fieldDefs().add(q("vziel"), FieldType::String, 64);
            map2.fieldDefs().add(q("vquelle"), FieldType::String, 64);
            map2.open();
            map2.appendRecord({Variant(q("K_KURZ")), Variant(q("Kurz"))});
            KdiImportRun run2(&con2, nullptr, nullptr, KdiImportTables{&imp, &map2, nullptr, nullptr});
            run2.showEndMessages = false;
            KdiImportOptions o2;
            o2.index = KdiIndexMode::idx_kurz;
            run2.run(o2);
            otherError = run2.lastError();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    other.join();
    EXPECT_TRUE(lastError_.isEmpty()) << lastError_.toStdString();
    EXPECT_TRUE(otherError.isEmpty()) << otherError.toStdString();
    EXPECT_EQ(value(q("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer")), q("1,x;2,a;3,b"));
}

} // namespace
