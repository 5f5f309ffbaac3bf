// The data modules' dataset helper: stamping before post with its trigger, the fields configured
// in LOOKUPDATA and their bound statements, the display formats with their trigger, and the
// branch a script writes into the logon record.
#include "trigger/ztools_erp_databasefunctions.h"

#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/formatting.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <gtest/gtest.h>

using qz::db::Dataset;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// What a recorded trigger call looked like. Names are copied while the trigger runs; the sender
// pointer is kept for comparison and should not be followed afterwards.
struct TriggerCall {
    qz::rtl::Component* sender = nullptr;
    QString senderName;
    int modul = 0;
    QString event, info;
    c__TriggerConstants constants;
    QString bplDatasetName; // the dataset lives only while the trigger runs
};

class DatasetHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.connect(conn);
        ini.Initialize(&conn);
        ini.setqzNL(1);
        // The logon branch 3 differs from the 5 a test posts itself and from the 1 used without
        // logon data, so a stored NL tells where it came from.
        user.vNL = 3;
        form.setName(q("dmTest"));
    }

    // Builds a helper whose trigger callback records the call instead of running a script. The
    // lambda captures the fixture, so the helper must not outlive it. vuser may be null, which
    // stands for missing logon data.
    std::unique_ptr<zqzerpdb_functions> helper(t_qz_togonuserdata* vuser) {
        return std::make_unique<zqzerpdb_functions>(
            &form, &conn, &ini, vuser,
            [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const QString&,
                   const c__TriggerConstants& c, const c__TriggerComponents&) {
                TriggerCall call{s, s ? s->name() : QString(), m, e, i, c, QString()};
                // The posting dataset is reached through a data source found by name below the
                // sender, the same way a script gets at it.
                if (s)
                    if (auto* ds = qobject_cast<qz::db::DataSource*>(s->findComponent(q("fBPLDataSource"))))
                        if (ds->dataSet()) call.bplDatasetName = ds->dataSet()->name();
                calls << call;
            });
    }

    // Posts a new KDKAT or OP row with the given branch through the helper; returns the stored row.
    QStringList postRow(zqzerpdb_functions& h, const char* table, int nl) {
        tqzAdsTAble t(&form);
        // The name matters: the trigger tests expect it again in the sender name and as the
        // dataset's name.
        t.setName(q("t") + q(table));
        t.setConnection(&conn);
        t.setTableName(q(table));
        // The stamping runs inside post(), after the test has set its fields and before the row is
        // written.
        t.beforePost = [&](Dataset& d) { h.BEFORE_POST_OPERATIONS(&d); };
        t.open();
        t.append();
        // The counter gives the row a key of its own, and the query below uses the same number to
        // read it back. OP is keyed by BUNO here, KDKAT by K_NUMMER.
        t.setFieldValue(q(table) == q("OP") ? q("BUNO") : q("K_NUMMER"), QString::number(++rows));
        t.setFieldValue(q("NL"), nl);
        t.post();
        t.close();
        tqzAdsQuery r;
        r.setConnection(&conn);
        r.setSqlText(q(table) == q("OP") ? q("SELECT NL, IOSTATUS, IODATUM FROM OP WHERE BUNO = ?")
                                         : q("SELECT NL FROM KDKAT WHERE K_NUMMER = ?"));
        r.params()[0].value = QString::number(rows);
        r.open();
        QStringList out;
        // Null is written as <null>, so a column that was not stamped cannot pass for an empty
        // text.
        for (qz::db::Field* f : r.fields())
            out << (f->isNull() ? q("<null>") : f->asString());
        return out;
    }

    // Adds one configured field for table OP. The statement text is bound, so its quotes and $$
    // placeholders are stored as they are.
    void lookupRow(int vtype, const char* feld, const char* vsql, int length = 80) {
        conn.execute(
            q("INSERT INTO LOOKUPDATA (TABELLE, VTYPE, FELDNAME, LENGTH, VSQL) VALUES ('OP', ?, ?, ?, ?)"),
            {vtype, q(feld), length, q(vsql)});
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini ini;
    t_qz_togonuserdata user;
    qz::rtl::Component form;
    QList<TriggerCall> calls;
    int rows = 0;
};

TEST_F(DatasetHelperTest, BeforePostStampsBranchStatusAndTime) {
    auto h = helper(&user);
    // Times count in days, so 1.0 / kSecsPerDay is one second. With the second taken off again in
    // the check, the stamp may lie up to two seconds before the start, which leaves room for
    // fractions lost in the text.
    const double before = qz::rtl::Now() - 1.0 / qz::rtl::kSecsPerDay;
    QStringList op = postRow(*h, "OP", 5);
    EXPECT_EQ(op.mid(0, 2), QStringList({q("5"), q("1")})); // a branch of its own is kept
    EXPECT_EQ(postRow(*h, "OP", 0).first(), q("3"));        // 0 becomes the logon branch
    EXPECT_GE(qz::rtl::StrToDateTime(op[2]), before - 1.0 / qz::rtl::kSecsPerDay);
    // Without iostatus and iodatum only the branch; without logon data the branch is 1.
    EXPECT_EQ(postRow(*h, "KDKAT", 0), QStringList({q("3")}));
    auto noUser = helper(nullptr);
    EXPECT_EQ(postRow(*noUser, "KDKAT", 0), QStringList({q("1")}));
    // Rows were posted, yet no trigger ran, because the setting is off by default.
    EXPECT_TRUE(calls.isEmpty());
    // The trigger setting stands in the table with its default and description.
    QString info;
    // The default passed here is 7, so reading 0 proves that posting had already created the
    // setting.
    EXPECT_EQ(ini.read_withdescription(-1, -1, q("database"), q("bpl_op"), Variant(7), info).toString(),
              q("0"));
    EXPECT_EQ(info, q("Trigger \"beforepost\" für OP aktivieren?"));
}

TEST_F(DatasetHelperTest, BeforePostLogTriggerSeesThePostingDataset) {
    auto h = helper(&user);
    // Switches the trigger on for OP and must be written before the post. The key is bpl_ plus the
    // table name in lower case.
    ini.writeini(-1, -1, q("database"), q("bpl_op"), QString(), Variant(1));
    postRow(*h, "OP", 0);
    ASSERT_EQ(calls.size(), 1);
    // The sender is not the fixture's form but a component named after the dataset: tOP plus
    // TriggerCallForm.
    EXPECT_EQ(calls[0].senderName, q("tOPTriggerCallForm"));
    EXPECT_EQ(calls[0].modul, kqzBeforePostLogModul);
    EXPECT_EQ(calls[0].event, q("onbeforepostlog"));
    EXPECT_TRUE(calls[0].info.startsWith(q("Dataset ist in fBPLdatasource.dataset; \rüber ")));
    EXPECT_EQ(calls[0].bplDatasetName, q("tOP"));
    EXPECT_TRUE(calls[0].constants.isEmpty());
}

TEST_F(DatasetHelperTest, BeforePostLogScriptChangesThePostingRecord) {
    tqzERPTriggerSystem ts;
    ts.setADSConnection(&conn);
    conn.execute(q("INSERT INTO TRIGGERSYSTEM (VMODUL, VONFUNCNAME, VSORT, VENABLED, VSCRIPT) VALUES (?, ?, 1, 1, ?)"),
                 {kqzBeforePostLogModul, q("onbeforepostlog"),
                  q("begin fBPLdatasource.dataset.fieldbyname('KNUMMER').AsInteger := "
                    "fBPLdatasource.dataset.fieldbyname('NL').AsInteger * 10; end.")});
    ini.writeini(-1, -1, q("database"), q("bpl_op"), QString(), Variant(1));
    // Passes the call on to a real trigger system, so the stored script runs while the post is
    // under way.
    zqzerpdb_functions h(&form, &conn, &ini, &user,
                         [&ts](qz::rtl::Component* s, int m, const QString& e, const QString& i, const QString& d,
                               const c__TriggerConstants& c, const c__TriggerComponents& k) {
                             ts.Run_OnFunction(s, m, e, i, d, c, k);
                         });
    postRow(h, "OP", 0);
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT KNUMMER FROM OP"));
    r.open();
    // The row was posted with branch 0. The stamp sets it to 3 before the trigger runs, so the
    // script computes 3 * 10; in the opposite order the result would be 0.
    EXPECT_EQ(r.field(0)->asInteger(), 30);
}

TEST_F(DatasetHelperTest, TableNamesOfDatasets) {
    struct Case {
        const char* queryName;
        // For a query the table comes from its name: the first letter is dropped and the rest
        // upper-cased, so qop gives OP. POSITION then becomes POSITIONEN, and a bare "q" leaves an
        // empty name.
        const char* table;
    } const cases[] = {{"tposition", "POSITIONEN"},
                       {"qPOSITIONEN", "POSITIONEN"},
                       {"qop", "OP"},
                       {"qPositionListe", "POSITIONLISTE"}, // only the whole name is replaced
                       {"q", ""}};
    for (const Case& c : cases) {
        tqzAdsQuery qr;
        qr.setName(q(c.queryName));
        EXPECT_EQ(zqzerpdb_functions::TableNameOf(&qr), q(c.table)) << c.queryName;
    }
    // A table component supplies its own table name, here upper-cased; the component's name is not
    // needed.
    tqzAdsTAble t;
    t.setTableName(q("op"));
    EXPECT_EQ(zqzerpdb_functions::TableNameOf(&t), q("OP"));
    // A dataset that is neither a query nor a table component yields an empty name.
    qz::memtable::MemTable m;
    EXPECT_EQ(zqzerpdb_functions::TableNameOf(&m), QString());
}

TEST_F(DatasetHelperTest, ConfiguredFieldsAreComputedWithBoundValues) {
    conn.execute(q("INSERT INTO ADRESSEN (K_NUMMER, K_NAME, K_ORT) VALUES (1001, 'Müller', 'Essen'), "
                   "(1002, 'O''Brien', 'Köln')"));
    // The first row carries day 0, which counts as an empty date; the second has a key full of
    // apostrophes and noon on 5 March 2024, since + 0.5 is half a day.
    conn.execute(
        q("INSERT INTO OP (BUNO, KNUMMER, BBRUTTO, IODATUM) VALUES (?, 1001, 10.5, ?), (?, 1002, 1, ?)"),
        {q("B1"), Variant::fromDate(0.0), q("O'Neil' OR ''='"),
         Variant::fromDate(qz::rtl::EncodeDate(2024, 3, 5) + 0.5)});
    // A $$FIELD$$ placeholder stands for that field's value in the current row: KNUMMER 1001
    // fetches Müller.
    lookupRow(1, "KName", "SELECT K_NAME FROM ADRESSEN WHERE K_NUMMER = $$KNUMMER$$");
    // Trimmed and compared without case, this name equals KName above, so it counts as a second
    // definition of the same field.
    lookupRow(1, " kname ", "SELECT 'zweite'"); // the first definition wins
    // The placeholder stands inside quotes here and still receives the whole value. For B1 the
    // result is 10.5 * 2 = 21.
    lookupRow(3, "doppelt", "SELECT BBRUTTO * 2 FROM OP WHERE BUNO = '$$BUNO$$'");
    lookupRow(4, "zeit", "SELECT IODATUM FROM OP WHERE BUNO = '$$buno$$'");
    lookupRow(2, "datum", "SELECT IODATUM FROM OP WHERE BUNO = '$$BUNO$$'");
    lookupRow(1, "echo", "SELECT 'Nr. ' || BUNO FROM OP WHERE BUNO = '$$BUNO$$'");
    // An unknown field name does not fail; the placeholder is replaced by a marker that shows up
    // in the text.
    lookupRow(1, "fehlt", "SELECT '<$$NOSUCH$$>'");
    // A type the helper does not handle creates no field.
    lookupRow(9, "anders", "SELECT 1");
    // Type 0 works without a statement: the row's KNUMMER is searched in K_NUMMER of dataset tAdr
    // and K_ORT is returned, so 1001 gives Essen.
    conn.execute(
        q("INSERT INTO LOOKUPDATA (TABELLE, VTYPE, FELDNAME, LENGTH, L_DATASOURCE, S_FELD, L_FELD, R_FELD) "
          "VALUES ('OP', 0, 'kort', 60, 'tAdr', 'KNUMMER', 'K_NUMMER', 'K_ORT')"));
    tqzAdsTAble adr(&form);
    // The name must match L_DATASOURCE in the row above. The dataset belongs to the form the
    // helper was given and is opened before the query needs it.
    adr.setName(q("tAdr"));
    adr.setConnection(&conn);
    adr.setTableName(q("ADRESSEN"));
    adr.open();

    auto h = helper(&user);
    tqzAdsQuery qr(&form);
    // The name qOP leads to table OP, and that selects the LOOKUPDATA rows that apply.
    qr.setName(q("qOP"));
    qr.setConnection(&conn);
    // IODATUM is not selected, so the date fields must get it through their own statements.
    // Sorting by KNUMMER puts B1 first.
    qr.setSqlText(q("SELECT BUNO, KNUMMER, BBRUTTO FROM OP ORDER BY KNUMMER"));
    // The extra fields have to exist before the dataset opens, so they are added in this event.
    qr.beforeOpen = [&](Dataset& d) { h->SETLOOKUP_Dataset_BeforeOpen(&d); };
    qr.open();
    ASSERT_NE(qr.findField(q("kname")), nullptr);
    EXPECT_EQ(qr.findField(q("anders")), nullptr);
    EXPECT_EQ(qr.findField(q("BUNO"))->asString(), q("B1")); // the own fields stay
    EXPECT_EQ(qr.fieldByName(q("kname"))->asString(), q("Müller"));
    EXPECT_EQ(qr.fieldByName(q("doppelt"))->asFloat(), 21.0);
    EXPECT_EQ(qr.fieldByName(q("doppelt"))->displayFormat(), q("0.00"));
    EXPECT_TRUE(qr.fieldByName(q("zeit"))->isNull()); // the empty date shows nothing
    EXPECT_EQ(qr.fieldByName(q("fehlt"))->asString(), q("<**fieldnotfound**>"));
    EXPECT_EQ(qr.fieldByName(q("kort"))->asString(), q("Essen"));

    // A value with apostrophes stays a value.
    qr.next();
    EXPECT_EQ(qr.fieldByName(q("kname"))->asString(), q("O'Brien"));
    EXPECT_EQ(qr.fieldByName(q("echo"))->asString(), q("Nr. O'Neil' OR ''='"));
    EXPECT_EQ(qr.fieldByName(q("datum"))->asString(), q("05.03.2024"));
    // The same stored value as in "datum": type 2 shows the date alone, type 4 the time as well.
    EXPECT_EQ(qr.fieldByName(q("zeit"))->asString(), q("05.03.2024 12:00:00"));

    // The text handler shows the same values.
    for (const char* name : {"kname", "doppelt", "zeit"})
        qr.fieldByName(q(name))->onGetText = [&](qz::db::Field& f, QString& t, bool d) {
            // Supplies the display text in place of the field's own formatting, for the row the
            // query stands on.
            h->SQL_OnLookupdataset_GetSQLResult(f, t, d);
        };
    EXPECT_EQ(qr.fieldByName(q("kname"))->displayText(), q("O'Brien"));
    // The handler pads to a width of eight, so 1 * 2 appears with leading blanks, unlike the
    // field's own format 0.00.
    EXPECT_EQ(qr.fieldByName(q("doppelt"))->displayText(), qz::rtl::Format(q("%8.2f"), {Variant(2.0)}));
    qr.first();
    EXPECT_EQ(qr.fieldByName(q("zeit"))->displayText(), QString());

    // Switched off, the fields are not filled.
    qr.setqzLookupsEnabled(false);
    qr.refresh();
    EXPECT_TRUE(qr.fieldByName(q("kname"))->isNull());
}

TEST_F(DatasetHelperTest, DisplayFormatsAndTheirTrigger) {
    // OP has FWKURS from the schema; BETRAG is the test's own.
    conn.execute(q("ALTER TABLE OP ADD COLUMN BETRAG FLOAT"));
    // WAEHRUNG is an ERP table; the amount and date columns are the test's own.
    conn.execute(q("CREATE TABLE IF NOT EXISTS WAEHRUNG (WAEHRUNG VARCHAR(4))"));
    conn.execute(q("ALTER TABLE WAEHRUNG ADD COLUMN BETRAG DOUBLE"));
    conn.execute(q("ALTER TABLE WAEHRUNG ADD COLUMN DATUM DATE"));
    // The amount format comes from this setting, so it is written before the formats are first
    // applied.
    ini.writeini(-1, -1, q("setup"), q("currencydisplayformat"), q("x"), Variant(q("#,##0.00")));
    auto h = helper(&user);

    tqzAdsTAble op(&form);
    op.setConnection(&conn);
    op.setTableName(q("op"));
    op.open();
    // The table name is accepted with blanks and in either case. FWKURS gets six decimals, the
    // other amounts the configured format.
    h->SetFelderCurrencyDisplayFormat(&op, q(" op "));
    EXPECT_EQ(op.fieldByName(q("FWKURS"))->displayFormat(), q("0.000000"));
    EXPECT_EQ(op.fieldByName(q("BETRAG"))->displayFormat(), q("#,##0.00"));
    EXPECT_EQ(op.fieldByName(q("BBRUTTO"))->displayFormat(), q("#,##0.00"));
    EXPECT_EQ(op.fieldByName(q("IODATUM"))->displayFormat(), q("dd.mm.yyyy hh:nn"));

    tqzAdsTAble w(&form);
    w.setConnection(&conn);
    w.setTableName(q("WAEHRUNG"));
    w.open();
    // Here the table decides: BETRAG, an ordinary amount in OP, gets six decimals in WAEHRUNG. A
    // DATE column is shown without a time, unlike IODATUM above.
    h->SetFelderCurrencyDisplayFormat(&w, q("waehrung"));
    EXPECT_EQ(w.fieldByName(q("BETRAG"))->displayFormat(), q("0.000000"));
    EXPECT_EQ(w.fieldByName(q("DATUM"))->displayFormat(), q("dd.mm.yyyy"));

    // The trigger runs only when its setting says so.
    QString info;
    // No default is passed, so the 0 and its description must come from the row the calls above
    // created.
    EXPECT_EQ(
        ini.read_withdescription(-1, -1, q("setup"), q("mycdftriggeractive"), Variant(), info).toString(),
        q("0"));
    EXPECT_EQ(info, q("setcurrencydisplayformat trigger aktivieren? (0=nein, 1=ja)"));
    EXPECT_TRUE(calls.isEmpty());
    ini.writeini(-1, -1, q("setup"), q("mycdftriggeractive"), QString(), Variant(1));
    // Applying the formats again now calls the trigger once, with the helper's form as sender.
    h->SetFelderCurrencyDisplayFormat(&w, q("waehrung"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].sender, &form);
    EXPECT_EQ(calls[0].modul, kqzCurrencyFormatModul);
    EXPECT_EQ(calls[0].event, q("setcurrencydisplayformat"));
    ASSERT_EQ(calls[0].constants.size(), 1);
    EXPECT_EQ(calls[0].constants[0].vname, q("vtabelle"));
    // The constant carries the dataset object itself, not its name, so a script can work on its
    // fields directly.
    EXPECT_EQ(calls[0].constants[0].vwert.toObject(), &w);
}

// The helper keeps a pointer to the logon record and reads the branch at the time of posting. The
// same helper therefore stamps 3 before the script and 9 after it.
TEST_F(DatasetHelperTest, BranchWrittenByAScriptIsStampedFromThenOn) {
    auto h = helper(&user);
    EXPECT_EQ(postRow(*h, "KDKAT", 0), QStringList({q("3")}));
    // The script finds the record by this name, so it is set before compile.
    user.setObjectName(q("UserData"));
    TqzInterpreter in;
    in.c__TriggerComponents << __TriggerComponents(&user);
    in.engine().compile(q("procedure Main; begin UserData.vNL := 9; end;\nbegin end."));
    in.engine().call(q("Main"));
    EXPECT_EQ(postRow(*h, "KDKAT", 0), QStringList({q("9")}));
}

} // namespace
