// The booking record (tqzBUM) and the booking module (TopDM) set up as the host does: a
// connection, logon record, settings, a trigger system on the test database, and a recording
// host whose callbacks keep their arguments. Taxes, currencies, trial and real runs, the order
// and pallet updates, the checks, and what a failure leaves, on both drivers.
#include "erpmodules/opDMunit.h"

#include "foundation/qzForm.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/erpmodules/booking_test_queries.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <gtest/gtest.h>
#include <memory>

using qz::rtl::Variant;
using qz::test::q;

namespace {

// The output is another unit's: here each call is recorded.
class RecordingOpDM : public TopDM {
public:
    // The override keeps the test from producing real output and notes the call as
    // number/kind/load/empty, the two flags as 0 or 1. A real run of R1 thus reads "R1/0/1/1" and
    // a trial run "R1/0/0/1".
    QString BUCHUNG_AUSGEBEN(const QString& vBUNO, tqzopdm_ausgabeart vAusgabeArt, bool vdoLoad_OP_Table,
                             bool vdoEmptyMemTables) override {
        outputs << QStringLiteral("%1/%2/%3/%4")
                       .arg(vBUNO)
                       .arg(int(vAusgabeArt))
                       .arg(vdoLoad_OP_Table)
                       .arg(vdoEmptyMemTables);
        return QString();
    }
    QStringList outputs;
};

// One call that the module made to its host: the name of the callback, its arguments as text in
// their order, and whether the connection had an open transaction at that moment. The last one
// lets a test prove that a call came before or after the commit.
struct OpdmHostCall {
    QString what;
    QStringList args;
    bool inTransaction = false;
};

// Module, settings, trigger system and checks share the connection conn, so a test reads what a
// booking wrote through the connection that wrote it. A test writes its settings and rows, calls
// initialize(), fills a record from booking() with line() and hands it to BUCHUNGERSTELLEN.
// Results are then looked for in the tables, in host, in dialogs and in progress.
class OpDMTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come first, because the main form created further down needs a widget
        // application.
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        user.vUSERID = 7;
        user.vANMELDERNAME = q("meier");
        ts.setADSConnection(&conn);
        ts.setqzShowExceptionMessages(false);
        mainForm = std::make_unique<tqzRibbonForm>();
        mainForm->setADSDataBase(&conn);
        qz::ui::setMainForm(mainForm.get());
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        // Code 5 has the rate -1. Lines with it are booked like tax-free ones, which the first
        // test relies on.
        conn.execute(
            q("INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt 19'), (0, 0, 'frei'), "
              "(5, -1, 'negativ')"));
        // The blanks and small letters are on purpose: a booking has to store this currency as
        // "EUR".
        conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, ' eur ')"));
        nldaten.setConnection(&conn);
        nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
        nldaten.open();
        dm = new RecordingOpDM();
    }
    void TearDown() override {
        // The pointer is a QPointer and is null by now if the module deleted itself, so the delete
        // then does nothing. It runs before the members go, while the connection and the queries
        // the module was given still exist.
        delete dm.data();
        qz::ui::setMessageHandler({});
        // The form is destroyed with the fixture afterwards; the global pointer to it has to be
        // gone before that.
        qz::ui::setMainForm(nullptr);
    }

    void record(const QString& what, const QStringList& args) {
        host << OpdmHostCall{what, args, conn.transactionActive()};
    }
    // The calls come back in the order in which they were made, so tests can compare whole
    // sequences.
    QList<OpdmHostCall> hostCalls(const char* what) const {
        QList<OpdmHostCall> out;
        for (const OpdmHostCall& c : host)
            if (c.what == QLatin1String(what)) out << c;
        return out;
    }
    f_event_Triggersystem_Run_OnFunction runner() {
        // The call is recorded before anything can fail, so an event made to fail is in the list
        // too. After that the real trigger system runs it, which means scripts stored in the table
        // triggersystem take part in the tests. failOnEvent is looked at during the call, so a
        // test can change it after initialize().
        return [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const QString& d,
                      const c__TriggerConstants& c, const c__TriggerComponents& k) {
            // The tests use these positions: 0 is the event, 1 the module number, 2 the sender's
            // name and 3 the init script.
            record(q("event"), {e, QString::number(m), s ? s->name() : QString(), i});
            if (e == failOnEvent) throw qz::db::EDatabaseError(q("eingeschleuster Fehler"));
            ts.Run_OnFunction(s, m, e, i, d, c, k);
        };
    }
    f_event_Triggersystem_Run_OnFunction_ReturnValue returnRunner() {
        return [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const Variant& d,
                      const c__TriggerConstants& c, const c__TriggerComponents& k) {
            // After event and module number come the constants as "name=value", so a test can pick
            // one out by its name, such as "vAPOS=".
            QStringList args{e, QString::number(m)};
            for (const __TriggerConstants& x : c)
                args << x.vname + q("=") + x.vwert.toString();
            record(q("return"), args);
            return ts.Run_OnFunction_ReturnValue(s, m, e, i, d, c, k);
        };
    }
    // Without a host the module gets neither runners nor callbacks, and a booking still has to
    // work. With a host, one callback among the others stays null and the rest are recorded.
    void initialize(bool withHost = true) {
        if (!withHost) {
            dm->Initialize(QString(), false, &conn, nullptr, &user, &nldaten, &zini, nullptr, nullptr);
            return;
        }
        dm->Initialize(
            QString(), false, &conn, nullptr, &user, &nldaten, &zini, runner(), returnRunner(),
            [this](const QString& a, int k, int p, bool e) {
                record(q("brief"), {a, QString::number(k), QString::number(p), QString::number(e)});
            },
            [this](int m, const QString& s, const QString& t, int n) {
                record(q("erplog"), {QString::number(m), s, t, QString::number(n)});
            },
            nullptr,
            [this](const QString& a, int m, bool g, bool r, const QString& x, int t) {
                record(q("posthread"), {a, QString::number(m), QString::number(g), QString::number(r), x,
                                        QString::number(t)});
            },
            [this](const QString& a, const QString& d, const QString& t, double z, int s, const QString& m,
                   int p, int ps) {
                record(q("sendungstatus"), {a, d, t, QString::number(z), QString::number(s), m,
                                            QString::number(p), QString::number(ps)});
            });
        // The start message is noted with its count, as in "BUCHUNG wird durchgeführt ... 1#3";
        // the messages after it are noted as plain text.
        dm->qzopdm_Buchungerstellen_DetailStartNotify = [this](const QString& m, int n) {
            progress << m + q("#") + QString::number(n);
        };
        dm->qzopdm_Buchungerstellen_DetailNotify = [this](const QString& m) { progress << m; };
    }
    // Call initialize() first, since the record is given the module's sql(). The caller owns the
    // record. With withRunner the record gets a runner of its own and fires its own hooks; without
    // it these stay silent even if the module has a host.
    std::unique_ptr<tqzBUM> booking(bool withRunner = false) {
        return std::unique_ptr<tqzBUM>(
            tqzBUM::qzCreate(nullptr, &nldaten, dm->sql(), &zini, &user, withRunner ? runner() : nullptr));
    }
    // The reference leads to the line inside the record, so a test can go on filling it, as in
    // line(...).FWCODE = q("USD"). mindex is the key of the order line to be marked; 0 names none.
    tqzBUD& line(tqzBUM& b, const char* apos, double netto, int stcode = 19, int mindex = 0) {
        tqzBUD& d = *b.DETAIL[b.AddDetail()];
        d.apos = q(apos);
        d.BNETTO = netto;
        d.stcode = stcode;
        d.mindex = mindex;
        d.status = 1;
        d.text = q("Fracht");
        return d;
    }
    // The text 'alt' is a marker: as long as it is still there, no booking has touched the row.
    // The table name is put into the statement as text because SQL takes no parameter for it.
    void order(const char* table, int mindex, const char* apos) {
        conn.execute(q("INSERT INTO ") + q(table) + q(" (mindex, a_pos, nl, text) VALUES (?, ?, 1, 'alt')"),
                     {mindex, q(apos)});
    }
    // An order line of posfz held in edit by a second connection of the same database.
    struct HeldOrderLine {
        // The connection stands before the table that uses it, so the table is destroyed first.
        tqzAdsConnection other;
        tqzAdsTAble held;
    };
    // Returns null if there is no such line, so callers assert the result. The line stays held
    // until held.cancel() is called or the returned object is destroyed; it must therefore be kept
    // in a variable across the booking.
    std::unique_ptr<HeldOrderLine> holdOrderLine(int mindex) {
        auto h = std::make_unique<HeldOrderLine>();
        db.connect(h->other);
        h->held.setConnection(&h->other);
        h->held.setTableName(q("posfz"));
        h->held.open();
        if (!h->held.locate(q("mindex"), Variant(mindex))) return nullptr;
        h->held.edit();
        return h;
    }
    Variant scalar(const QString& sql, const QList<Variant>& params = {}) {
        return qz::test::bookingTestScalar(conn, sql, params);
    }
    // Rows are joined with "," and fields with "|", and NULL appears as nothing. Two rows without
    // a value therefore read ",", and a single one reads "".
    QString column(const QString& sql, const QList<Variant>& params = {}) {
        return qz::test::bookingTestRows(conn, sql, params);
    }
    int count(const char* table) { return scalar(q("SELECT COUNT(*) FROM ") + q(table)).toInt(); }
    // Rows of every table a booking writes.
    QString bookingRows() {
        return QStringLiteral("op=%1 op_u=%2 posstati=%3 upal=%4 upalre=%5")
            .arg(count("op"))
            .arg(count("op_u"))
            .arg(count("posstati"))
            .arg(count("upal"))
            .arg(count("upalre"));
    }
    // Values go in through the same settings object that the module and the records use, so what
    // is written here is what they read.
    void setting(int modul, int benutzer, const char* folder, const char* name, const Variant& value) {
        zini.writeini(modul, benutzer, q(folder), q(name), QString(), value);
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzERPTriggerSystem ts;
    tqzAdsQuery nldaten;
    std::unique_ptr<tqzRibbonForm> mainForm;
    // Not an owning pointer: TearDown deletes the module, unless CloseAndFreeAll(true) has done so
    // before.
    QPointer<RecordingOpDM> dm;
    QList<OpdmHostCall> host;
    QStringList dialogs, progress;
    QString failOnEvent;
};

// ---------------------------------------------------------------- the booking record

TEST_F(OpDMTest, TaxesArePerLineAndPerTaxCodeOnTheSummedNet) {
    initialize(false);
    auto b = booking();
    b->BUNO = q("R1");
    line(*b, "", 10.03);
    line(*b, "", 10.03);
    line(*b, "", 50, 0);
    line(*b, "", 20, 5);
    // The first argument makes this a real run; with false it is a trial run that leaves the
    // tables alone.
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // 10.03 * 19 % is 1.9057, so each of the two lines carries 1.91. Code 0 and code 5 (rate -1)
    // both put their net amount into the tax-free column.
    EXPECT_EQ(column(q("SELECT stcode, bnetto, bsteuer, bsteuerfrei, bbrutto FROM op_u ORDER BY mindex")),
              q("19|10.03|1.91|0|11.94,19|10.03|1.91|0|11.94,0|50|0|50|50,5|20|0|20|20"));
    // 20.06 * 19 % = 3.8114: the master's tax is 3.81, not the lines' 3.82.
    EXPECT_EQ(column(q("SELECT bnetto, bsteuer, bsteuerfrei, bbrutto, buchwahrung FROM op")),
              q("90.06|3.81|70|93.87|EUR"));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
}

TEST_F(OpDMTest, RoundingOfTheSystem) {
    const struct {
        long double value;
        double expected;
    } cases[] = {{1.2349L, 1.24}, {1.005L, 1.01}, {-0.125L, -0.13}, {1.2348L, 1.23}};
    // The step to the next cent comes slightly before the half: 1.2349 already gives 1.24, while
    // 1.2348 gives 1.23. Halves go away from zero, so -0.125 becomes -0.13. Replacing this
    // function with an ordinary rounding would change amounts.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(qztmcurr(c.value), c.expected) << double(c.value);
}

TEST_F(OpDMTest, ForeignCurrencyConversionKeepsCloseValues) {
    initialize(false);
    auto b = booking();
    // Type 1 multiplies by the rate and type 2 divides by it; reverse swaps the two. previous is
    // the amount already stored, and it survives if it lies within a cent of the computed one.
    // This keeps an amount agreed with the customer from jumping by a cent when it is worked out
    // again.
    const struct {
        const char* fwcalctype;
        double previous, amount, rate;
        bool reverse;
        double result;
    } cases[] = {
        {"1", 112.35, 100, 1.123456, false, 112.35}, // computed 112.3456 -> 112.35: kept
        {"1", 112.40, 100, 1.123456, false, 112.35}, // 0.05 off: replaced
        {"1", 112.36, 100, 1.123456, false, 112.36}, // 0.01 off: kept
        {"1", 0, 100, 2, true, 50},
        {"2", 0, 100, 2, false, 50},
        {"2", 0, 100, 2, true, 200},
        {"7", 0, 100, 2, false, 200},               // unknown type: type 1
        {"1", 33.33, 100, 0.0000001, false, 33.33}, // the rate rounds to 0: the stored value stands
    };
    for (const auto& c : cases) {
        // The same record sees the new type in the next round, so the setting is read on each call
        // and not kept from the first.
        setting(-1, -1, "setup", "fwcalctype", q(c.fwcalctype));
        double value = c.previous;
        // The function changes its first argument in place and also returns it; both have to
        // agree, hence the two checks.
        const double r = b->FWCALC_System_2_Fremdwahrung(value, c.amount, c.rate, c.reverse);
        EXPECT_DOUBLE_EQ(r, c.result) << c.fwcalctype << " " << c.previous;
        EXPECT_DOUBLE_EQ(value, c.result) << c.fwcalctype << " " << c.previous;
    }
}

TEST_F(OpDMTest, CurrencyOfTheBookingWithoutAutomaticMode) {
    // The setting is written before the record exists, and the ASSERT below makes sure the record
    // really works without automatic mode. Otherwise the rest would test something else.
    setting(105, 0, "setup", "fremdwahrungautoupdatefields", q("0"));
    initialize(false);
    auto b = booking();
    ASSERT_FALSE(b->AutoFremdwahrungUpdateFields());
    b->BUNO = q("R1");
    // The third line goes back to the first code. A check that compared it with the first line
    // alone could take the booking for a pure USD one again.
    for (const char* code : {"USD", "CHF", "USD"}) {
        tqzBUD& d = line(*b, "", 10);
        d.FWCODE = q(code);
        d.FWBNETTO = 11;
        d.FWKURS = 1.1;
    }
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // Mixed codes: "*", and no foreign totals.
    EXPECT_EQ(column(q("SELECT fwcode, fwbnetto, fwbbrutto FROM op")), q("*|0|0"));
    // The lines keep their own currencies even though the master shows "*". The foreign tax is
    // worked out per line: 11 * 19 % = 2.09.
    EXPECT_EQ(column(q("SELECT fwcode, fwbnetto, fwbsteuer FROM op_u ORDER BY mindex")),
              q("USD|11|2.09,CHF|11|2.09,USD|11|2.09"));

    auto c = booking();
    c->BUNO = q("R2");
    for (double rate : {1.1, 1.2}) {
        tqzBUD& d = line(*c, "", 10);
        d.FWCODE = q("USD");
        d.FWKURS = rate;
        d.FWBNETTO = 12;
    }
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, c.get()));
    // With one code but two rates the master keeps the code and the sums, 12 + 12 = 24 with 4.56
    // tax, and stores the rate as 0 because no single rate holds for both lines.
    EXPECT_EQ(column(q("SELECT fwcode, fwkurs, fwbnetto, fwbsteuer FROM op WHERE buno = 'R2'")),
              q("USD|0|24|4.56"));
}

TEST_F(OpDMTest, AutomaticModeTakesTheFirstLineWithCodeAndRate) {
    initialize(false);
    auto b = booking();
    ASSERT_TRUE(b->AutoFremdwahrungUpdateFields()); // the default
    // Nothing in this test wrote the setting, so its default was put into the settings table when
    // it was read.
    EXPECT_EQ(scalar(q("SELECT wert FROM vrax3ini WHERE name = 'fremdwahrungautoupdatefields'")).toString(),
              q("1"));
    b->BUNO = q("R1");
    line(*b, "", 100);
    // A code without a rate does not count, so the second line is passed over and its USD is
    // replaced in the end.
    line(*b, "", 100).FWCODE = q("USD");
    tqzBUD& chf = line(*b, "", 200);
    chf.FWCODE = q(" CHF");
    chf.FWKURS = 1.05;
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // The third line is the first with both values. Its code, without the leading blank, and its
    // rate 1.05 go to all three lines: 100 becomes 105 and 200 becomes 210. The master then has
    // 420, 79.8 tax and 499.8 gross.
    EXPECT_EQ(column(q("SELECT fwcode, fwkurs, fwbnetto FROM op_u ORDER BY mindex")),
              q("CHF|1.05|105,CHF|1.05|105,CHF|1.05|210"));
    EXPECT_EQ(column(q("SELECT fwcode, fwkurs, fwbnetto, fwbsteuer, fwbbrutto FROM op")),
              q("CHF|1.05|420|79.8|499.8"));
}

TEST_F(OpDMTest, FieldsKeysDatesAndTextsOfTheSavedRows) {
    initialize(false);
    auto b = booking();
    // The apostrophe would end a string literal early wherever the number is put into SQL or a
    // filter without quoting.
    b->BUNO = q("R'1");
    b->KKURZ = QString(40, QLatin1Char('k'));
    // The field takes 36 characters and cuts off the rest on assignment, before anything is
    // stored.
    EXPECT_EQ(b->KKURZ.str().size(), 36);
    b->KNUMMER = 5;
    // 0 means "no date". It gives an empty text here, NULL in the table, and 0 again after
    // loading.
    b->REDATUM = 0;
    EXPECT_EQ(b->getREDATUMasstring(), QString());
    line(*b, "A1", 10, 19, 77);
    tqzBUD& second = line(*b, "A1", 10, 19, 78);
    // An Omindex that is already set wins over the line's own key: this row is stored with 5 and
    // not with 78, while the first line stores its key 77.
    second.Omindex = 5;
    second.DATUM = qz::rtl::EncodeDate(2024, 3, 5);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // OP_U numbers its own rows; the order line's key goes to OMINDEX.
    EXPECT_EQ(column(q("SELECT omindex, kkurz, knummer, opa, mart FROM op_u ORDER BY mindex")),
              q("77|") + QString(36, QLatin1Char('k')) + q("|5|0|0,5|") + QString(36, QLatin1Char('k')) +
                  q("|5|0|0"));
    EXPECT_TRUE(scalar(q("SELECT redatum FROM op")).isNull());
    EXPECT_FALSE(scalar(q("SELECT erstell_datum FROM op")).isNull());

    // Loading it back: the apostrophe in the number stays inside the detail filter.
    tqzAdsQuery m, d;
    for (tqzAdsQuery* x : {&m, &d})
        x->setConnection(&conn);
    m.setSqlText(q("SELECT * FROM op"));
    d.setSqlText(q("SELECT * FROM op_u"));
    m.open();
    d.open();
    auto loaded = booking();
    // The record is filled from the two open queries, master and details. Both lines have to come
    // back, and the gross amount 23.8 is twice 10 + 1.9.
    loaded->LoadfromDataset(&m, &d, true);
    EXPECT_EQ(loaded->BUNO.str(), q("R'1"));
    ASSERT_EQ(loaded->Getdetailcount(), 2);
    EXPECT_EQ(loaded->DETAIL[1]->Omindex, 5);
    EXPECT_EQ(qz::rtl::FormatDateTime(q("dd.mm.yyyy"), loaded->DETAIL[1]->DATUM), q("05.03.2024"));
    EXPECT_DOUBLE_EQ(loaded->BBRUTTO, 23.8);
    EXPECT_EQ(loaded->REDATUM, 0);
}

TEST_F(OpDMTest, HooksOfTheRecordRunWithTheirRowsInInsertState) {
    initialize(false);
    // The record has its own runner here, although the module was set up without a host; the hooks
    // belong to the record.
    auto b = booking(true);
    b->BUNO = q("R1");
    line(*b, "", 10);
    line(*b, "", 10);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    QStringList events;
    for (const OpdmHostCall& c : hostCalls("event"))
        events << c.args[0] + q("/") + c.args[1];
    // The script fields are prepared once, then the hook runs before each detail row is posted,
    // and the master comes last, when the lines are already done. The 2 is the module number
    // handed to the trigger system.
    EXPECT_EQ(events.join(u','), q("qzBUM_dynfields/2,qzBUM_detail_before_post/2,qzBUM_detail_before_post/2,"
                                   "qzBUM_master_before_post/2"));
    EXPECT_EQ(hostCalls("event")[3].args[3],
              q("dqzbum_master.dataset in edit\rQZBUM Init Script for \"master_before_post\", Params:"));
}

TEST_F(OpDMTest, ScriptFieldsAndTheTourAreCopiedIntoTheRows) {
    initialize(false);
    conn.execute(q("INSERT INTO positionen (a_pos, nl, a_tour) VALUES ('A1', 1, 'Nord')"));
    // The setting belongs to user 7, the user the fixture logs on.
    setting(105, 7, "SAMMELBUCHUNG", "TOURSORT", q("1"));
    auto b = booking();
    // This stands in for what a script would do in the dynfields hook. The field has to be defined
    // before the table is opened, and the row has to be posted to be copied.
    b->dynfields_master->fieldDefs().add(q("TEXT2"), qz::db::FieldType::String, 40);
    b->dynfields_master->open();
    b->dynfields_master->append();
    b->dynfields_master->fieldByName(q("TEXT2"))->setAsString(q("vom Skript"));
    b->dynfields_master->post();
    b->BUNO = q("R1");
    b->TEXT2 = q("eigen");
    line(*b, "A1", 10);
    // No order has this number, so the tour stays empty, and the apostrophe must not break the
    // lookup.
    line(*b, "B'2", 10);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // The script's value wins over the record's own TEXT2, "eigen".
    EXPECT_EQ(column(q("SELECT text2 FROM op")), q("vom Skript"));
    EXPECT_EQ(column(q("SELECT a_pos, tour FROM op_u ORDER BY mindex")), q("A1|Nord,B'2|"));
}

// ---------------------------------------------------------------- creation

TEST_F(OpDMTest, ATrialRunFillsThePreviewAndChangesNoTable) {
    initialize();
    order("posfz", 1, "A1");
    auto b = booking();
    b->BUNO = q("R1");
    line(*b, "A1", 10, 19, 1);
    const QString before = column(q("SELECT * FROM posfz"));
    // A trial run returns false even when nothing went wrong, so callers cannot take the result as
    // a sign of an error.
    EXPECT_FALSE(dm->BUCHUNGERSTELLEN(false, true, b.get()));
    EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0"));
    // The whole row is compared, not just the invoice number, so a change to another column would
    // show as well.
    EXPECT_EQ(column(q("SELECT * FROM posfz")), before);
    // What the run would have booked stands in the module's preview tables instead: one master
    // with 10 + 1.9 = 11.9 gross, and one line.
    EXPECT_EQ(dm->tOP->recordCount(), 1);
    EXPECT_EQ(dm->tOP->fieldByName(q("BBRUTTO"))->asFloat(), 11.9);
    EXPECT_EQ(dm->tOPU->recordCount(), 1);
    EXPECT_EQ(dm->outputs, QStringList{q("R1/0/0/1")});
    EXPECT_TRUE(hostCalls("posthread").isEmpty());
    EXPECT_EQ(progress.join(u','), q("BUCHUNG wird durchgeführt ... 1#3,FERTIG."));
}

TEST_F(OpDMTest, ARealRunMarksTheOrderLinesAndCallsTheHostAfterTheCommit) {
    initialize();
    order("posfz", 11, "A1");
    order("posfz", 12, "A1");
    order("posfz", 13, "A2");
    order("posff", 11, "A1"); // a cost line with the same key stays as it is
    ts.setqzShowExceptionMessages(true);
    // This script counts the booked lines while the transaction is still open. The 4 it stores
    // shows that it works on the same connection and sees rows that are not committed yet.
    conn.execute(
        q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES (2, "
          "'onbuchungerstellenafterpost', 1, 1, ?)"),
        {q("begin sql.RunQuery('INSERT INTO posinfo (a_pos, info) SELECT ''seen'', COUNT(*) FROM op_u'); "
           "end.")});
    // What this function returns is appended to the update that the host gets for each order, so
    // "a_status=3" turns up at the end of the expected field list.
    conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES (2, "
                   "'op2posthreadxtraupdfields', 1, 1, ?)"),
                 {q("function Main: String; begin Result := 'a_status=3'; end; begin end.")});
    auto b = booking();
    b->BUNO = q("R1");
    b->KNUMMER = 4711;
    b->KKURZ = q("Müller AG");
    line(*b, "A1", 10, 19, 11).text = q("Fracht 'Nord'");
    line(*b, "A1", 20, 19, 12);
    line(*b, "A2", 30, 19, 13);
    line(*b, "A3", 5, 19, 99); // no such order line: inserted
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, true, b.get()));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
    // Lines are matched by their key and not by the order number alone: the two lines of A1 keep
    // their different amounts 10 and 20. Apostrophes in the text are replaced by blanks, which
    // gives "Fracht  Nord ".
    EXPECT_EQ(
        column(q("SELECT mindex, reno, betrag, text, sbu FROM posfz WHERE a_pos <> 'A3' ORDER BY mindex")),
        q("11|R1|10|Fracht  Nord |0,12|R1|20|Fracht|0,13|R1|30|Fracht|0"));
    // The inserted row takes customer number and short name from the master and the amount from
    // its line.
    EXPECT_EQ(column(q("SELECT a_pos, reno, fz, fzkurz, status, betrag, nl FROM posfz WHERE a_pos = 'A3'")),
              q("A3|R1|4711|Müller AG|2|5|1"));
    EXPECT_EQ(column(q("SELECT text, guno FROM posff")), q("alt|"));
    EXPECT_EQ(column(q("SELECT info FROM posinfo WHERE a_pos = 'seen'")), q("4"));
    // One status row of the booking, its date a date.
    EXPECT_EQ(column(q("SELECT a_pos, text1, status, text2 FROM posstati")), q("R1|Buchung erzeugt|0|meier"));
    EXPECT_EQ(scalar(q("SELECT datum FROM posstati")).toDateTime(), qz::rtl::Date());
    // Each order once, after the commit.
    QStringList orders;
    // A1 has two lines but is reported once, in the order of first appearance. The host must not
    // be called earlier, because it could otherwise act on rows that a rollback takes away again.
    for (const OpdmHostCall& c : hostCalls("posthread")) {
        orders << c.args[0];
        EXPECT_EQ(c.args[4], q("S_SBU=0, s_sre=0 ,a_status=3"));
        EXPECT_FALSE(c.inTransaction);
    }
    EXPECT_EQ(orders.join(u','), q("A1,A2,A3"));
    const QList<OpdmHostCall> status = hostCalls("sendungstatus");
    ASSERT_EQ(status.size(), 3);
    EXPECT_EQ(status[0].args[2], q("BUCHUNG: R1 ERSTELLT durch: MEIER"));
    EXPECT_FALSE(status[0].inTransaction);
    EXPECT_EQ(dm->outputs, QStringList{q("R1/0/1/1")});
    QStringList events;
    // These two events run inside the transaction, so a script that fails there can still stop the
    // booking and have it undone.
    for (const OpdmHostCall& c : hostCalls("event"))
        if (c.args[0].startsWith(q("onbuchung")))
            events << c.args[0] + (c.inTransaction ? q("(open)") : q(""));
    EXPECT_EQ(events.join(u','), q("onbuchungerstellen(open),onbuchungerstellenafterpost(open)"));
    // The count is of the three different orders and not of the four lines.
    EXPECT_TRUE(progress.contains(q("BSG PRÜFEN (2 von 3)")));
}

TEST_F(OpDMTest, WarehouseBookingsWithoutOrderNumbersTouchNoOrderLine) {
    initialize();
    order("posfz", 1, "A1");
    auto b = booking();
    b->BUNO = q("L1");
    b->MODUL = 265;
    // The key 1 is also the key of the order line created above. Without an order number the key
    // alone must not lead to that line, or the invoice would be written into a foreign order.
    line(*b, "", 10, 19, 1);
    line(*b, "", 10, 19, 1);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    EXPECT_EQ(column(q("SELECT mindex, reno, text FROM posfz")), q("1||alt"));
    EXPECT_TRUE(hostCalls("posthread").isEmpty());
    EXPECT_EQ(count("op_u"), 2);
}

TEST_F(OpDMTest, APayableWithoutHostOrScriptsIsBookedToTheCostLines) {
    // There are no runners and no callbacks here, so the booking has to get by without calling any
    // of them.
    initialize(false);
    order("posff", 3, "A1");
    auto b = booking();
    b->BUNO = q("G1");
    // OPA selects the side: with 1 the number goes into guno of posff, while with the default 0 it
    // goes into reno of posfz.
    b->OPA = 1;
    b->KNUMMER = 9;
    // The foreign code comes without a rate, which must not stop the booking.
    line(*b, "A1", 10, 19, 3).FWCODE = q("USD");
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    EXPECT_EQ(column(q("SELECT guno, betrag FROM posff")), q("G1|10"));
}

TEST_F(OpDMTest, TheDebugLogNamesEveryOrderLineStatement) {
    initialize();
    // Written after initialize(), so the module looks the setting up while it books.
    setting(-1, -1, "BU", "budebuglog", q("1"));
    auto b = booking();
    b->BUNO = q("R1");
    line(*b, "A1", 10, 19, 1);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    QStringList subjects;
    for (const OpdmHostCall& c : hostCalls("erplog"))
        subjects << c.args[0] + q(":") + c.args[1];
    // No order line with this key exists, so it is first inserted and then updated, and each
    // statement gives its own entry with the booking number in front.
    EXPECT_EQ(subjects.join(u','), q("102:R1 - Insert into posfz,102:R1 - Update posfz"));
}

// ---------------------------------------------------------------- bad input and failures

TEST_F(OpDMTest, BadInputIsRefusedAndWritesNothing) {
    initialize();
    order("posfz", 1, "A1");
    auto empty = booking();
    // The record has no number. This is refused with a single message, before a booking is begun.
    line(*empty, "A1", 10, 19, 1);
    EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, empty.get()));
    EXPECT_EQ(dialogs, QStringList{q("strt_op_bunocreateerror")});

    dialogs.clear();
    auto unknown = booking();
    unknown->BUNO = q("R9");
    line(*unknown, "A1", 10, 19, 1);
    // The first line is valid and only this one has an unknown tax code, so the check shows that a
    // bad line takes the good one down with it.
    line(*unknown, "A1", 10, 44, 1);
    EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, unknown.get()));
    // The missing tax code is reported by itself, then once more in the message about the failed
    // booking.
    ASSERT_EQ(dialogs.size(), 2) << dialogs.join(u'|').toStdString();
    EXPECT_EQ(dialogs[0], q("strt_op_stcodenotfound"));
    EXPECT_TRUE(dialogs[1].startsWith(q("Beim verbuchen von \"R9\" ist folgender Fehler aufgetreten:")));
    EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0"));
    EXPECT_EQ(column(q("SELECT reno FROM posfz")), q(""));
    EXPECT_TRUE(hostCalls("posthread").isEmpty());
    // The master table is back in browse state; a record left in insert state would get in the way
    // of the next booking.
    EXPECT_EQ(dm->tdataOP->state(), qz::db::Dataset::State::Browse);
}

TEST_F(OpDMTest, ALockedOrderLineFailsTheWholeBooking) {
    initialize();
    order("posfz", 1, "A1");
    order("posfz", 2, "A2");
    // The held line is the second one. A1 can therefore be updated before the booking runs into
    // the lock, and that update has to be undone.
    const auto line2 = holdOrderLine(2);
    ASSERT_TRUE(line2);
    auto b = booking();
    b->BUNO = q("R1");
    line(*b, "A1", 10, 19, 1);
    line(*b, "A2", 10, 19, 2);
    EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    // The lock is given up here, so the checks and the second booking below are not held up by it.
    line2->held.cancel();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith(q("Beim verbuchen von \"R1\""))) << dialogs[0].toStdString();
    EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0"));
    EXPECT_EQ(column(q("SELECT reno FROM posfz ORDER BY mindex")), q(","));
    EXPECT_TRUE(hostCalls("posthread").isEmpty());
    EXPECT_TRUE(hostCalls("sendungstatus").isEmpty());
    // The module is ready for the next booking.
    auto again = booking();
    // The same number can be used again because the failed run stored nothing under it.
    again->BUNO = q("R1");
    line(*again, "A1", 10, 19, 1);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, again.get()));
    EXPECT_EQ(bookingRows(), q("op=1 op_u=1 posstati=1 upal=0 upalre=0"));
}

// Order lines with a trigger of their own (on SQLite the lines then give back their row ids
// themselves): a held line still fails the booking, and a free one is marked once.
TEST_F(OpDMTest, ALockedOrderLineWithATriggerFailsTheWholeBooking) {
    if (db.onPostgres()) GTEST_SKIP() << "the trigger is written in SQLite's syntax";
    initialize();
    order("posfz", 1, "A1");
    order("posfz", 2, "A2");
    // The trigger leaves a row in posinfo for each updated order line, so the test can count how
    // often a line was really written.
    conn.execute(q("CREATE TRIGGER posfz_seen AFTER UPDATE ON posfz BEGIN INSERT INTO posinfo (a_pos, info) "
                   "VALUES (new.a_pos, 'seen'); END"));
    const auto line2 = holdOrderLine(2);
    ASSERT_TRUE(line2);
    // Both attempts use a fresh record with the same content, so the lock is the one thing that
    // differs between them.
    const auto book = [this] {
        auto b = booking();
        b->BUNO = q("R1");
        line(*b, "A1", 10, 19, 1);
        line(*b, "A2", 10, 19, 2);
        return dm->BUCHUNGERSTELLEN(true, false, b.get());
    };
    EXPECT_FALSE(book());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0"));
    line2->held.cancel();
    EXPECT_TRUE(book());
    EXPECT_EQ(column(q("SELECT reno FROM posfz ORDER BY mindex")), q("R1,R1"));
    // One row per order line: the entries of the failed attempt were rolled back with it, and the
    // successful one updated each line once.
    EXPECT_EQ(column(q("SELECT a_pos FROM posinfo WHERE info = 'seen' ORDER BY a_pos")), q("A1,A2"));
}

// The second order-line statement of a booking fails (through the module's fault seam): the
// booking, its status row and the order line updated before are all undone.
TEST_F(OpDMTest, AFailingSecondOrderLineUpdateLeavesNothing) {
    initialize();
    struct Side {
        int opa;
        const char* table;
    };
    // The receivable side updates posfz and the payable side posff; both have to roll back in the
    // same way.
    for (const Side side : {Side{0, "posfz"}, Side{1, "posff"}}) {
        dialogs.clear();
        order(side.table, 1, "A1");
        order(side.table, 2, "A2");
        const QString before = column(q("SELECT * FROM ") + q(side.table) + q(" ORDER BY mindex"));
        QStringList updates;
        // The module calls this with the table and the running number of the update within the
        // booking. Throwing at 2 means that the first order line has already been changed. The
        // number starts at 1 again with the next booking, as the second round shows.
        qzopdmSetOrderLineFault([&](const QString& table, int update) {
            updates << table + q(":") + QString::number(update);
            if (update == 2) throw qz::db::EDatabaseError(q("eingeschleuster Fehler"));
        });
        // The fault handler outlives the round and holds a reference to updates. This guard
        // removes it even if an ASSERT leaves the test early, and being declared after updates it
        // is destroyed before it.
        struct Unset {
            ~Unset() { qzopdmSetOrderLineFault({}); }
        } unset;
        auto b = booking();
        b->BUNO = q("R1");
        b->OPA = side.opa;
        line(*b, "A1", 10, 19, 1);
        line(*b, "A2", 20, 19, 2);
        EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, b.get())) << side.table;
        // Both calls have to be seen, or the rollback checks below would pass without any update
        // having been made.
        EXPECT_EQ(updates.join(u','), q(side.table) + q(":1,") + q(side.table) + q(":2"));
        ASSERT_EQ(dialogs.size(), 1) << side.table;
        EXPECT_TRUE(dialogs[0].startsWith(q("Beim verbuchen von \"R1\""))) << dialogs[0].toStdString();
        EXPECT_TRUE(dialogs[0].contains(q("eingeschleuster Fehler"))) << dialogs[0].toStdString();
        EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0")) << side.table;
        EXPECT_EQ(column(q("SELECT * FROM ") + q(side.table) + q(" ORDER BY mindex")), before) << side.table;
        EXPECT_TRUE(hostCalls("posthread").isEmpty());
        EXPECT_FALSE(conn.transactionActive());
    }
}

TEST_F(OpDMTest, FailuresInTheMasterPostOrAfterTheOrderUpdateLeaveNoRow) {
    initialize();
    order("posfz", 1, "A1");
    setting(-1, -1, "database", "bpl_tdataop", q("1"));
    for (const char* event : {"onbeforepostlog", "onbuchungerstellenafterpost"}) {
        // The runner handed over in initialize() reads this member when an event arrives, so the
        // module need not be set up again for the second event.
        failOnEvent = q(event);
        dialogs.clear();
        auto b = booking();
        b->BUNO = q("R1");
        line(*b, "A1", 10, 19, 1);
        EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, b.get())) << event;
        ASSERT_EQ(dialogs.size(), 1) << event;
        // The text of the original error has to reach the user inside the general message about
        // the booking.
        EXPECT_TRUE(dialogs[0].contains(q("eingeschleuster Fehler"))) << dialogs[0].toStdString();
        EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=0 upalre=0")) << event;
        EXPECT_EQ(column(q("SELECT reno FROM posfz")), q("")) << event;
        EXPECT_FALSE(conn.transactionActive());
    }
}

// ---------------------------------------------------------------- checks

TEST_F(OpDMTest, TaxCodeValidity) {
    initialize();
    const double today = qz::rtl::Date();
    // Code 1 ended yesterday, code 2 starts tomorrow, and code 3 runs from yesterday to today; its
    // last day still counts as valid.
    conn.execute(q("INSERT INTO steuercodes (stcode, steuer, abdatum, bisdatum) VALUES (1, 19, NULL, ?), "
                   "(2, 19, ?, NULL), (3, 19, ?, ?)"),
                 {Variant::fromDate(today - 1), Variant::fromDate(today + 1), Variant::fromDate(today - 1),
                  Variant::fromDate(today)});
    EXPECT_EQ(dm->BuchungErstellen_Checkup_STCODE_GUELTIG(1, false), 1);
    EXPECT_EQ(dm->BuchungErstellen_Checkup_STCODE_GUELTIG(2, false), 1);
    EXPECT_EQ(dm->BuchungErstellen_Checkup_STCODE_GUELTIG(3, false), 0);
    // An unknown code is not counted as a validity error, but its message is still collected, as
    // the next check shows.
    EXPECT_EQ(dm->BuchungErstellen_Checkup_STCODE_GUELTIG(44, false), 0);
    // With false as second argument the messages are collected instead of shown, one after the
    // other in the order of the calls, each closed by "\r". With true, as below, the message
    // appears as a dialog.
    EXPECT_EQ(dm->qzopdm_BuchungErstellen_Checkup_Fehler(),
              q("strt_id_0019\rstrt_id_0018\rstrt_op_stcodenotfound\r"));
    EXPECT_EQ(dm->BuchungErstellen_Checkup_STCODE_GUELTIG(1, true), 1);
    EXPECT_EQ(dialogs, QStringList{q("strt_id_0019")});
}

TEST_F(OpDMTest, RequiredCostCentresAndAccountsWithSplitSettings) {
    initialize();
    // One row with an empty cost centre is enough to break the rule as soon as it is switched on.
    qz::memtable::MemTable lines;
    lines.fieldDefs().add(q("KOSTENSTELLE"), qz::db::FieldType::String, 20);
    lines.open();
    lines.append();
    lines.post();
    // Defaults: nothing required; the settings stand in the table afterwards.
    EXPECT_EQ(dm->BuchungErstellen_Checkup_OPKSTM(&lines, q("KOSTENSTELLE"), true, false), 0);
    EXPECT_EQ(scalar(q("SELECT info FROM vrax3ini WHERE name = 'opkstm_getrennt_aktiviert'")).toString(),
              q("Kostenstellen erzwingen: Einstellung für E/A trennen? (1=Ja, 0=Nein)"));
    setting(102, -1, "SETUP", "opkstm_getrennt_aktiviert", 1);
    setting(102, -1, "SETUP", "opkstm_e", true);
    setting(102, -1, "SETUP", "opkstm_a", false);
    // With the split switched on, the third argument selects the setting: true reads opkstm_e,
    // which demands a cost centre, and false reads opkstm_a, which does not. The same row thus
    // gives 1 or 0.
    EXPECT_EQ(dm->BuchungErstellen_Checkup_OPKSTM(&lines, q("KOSTENSTELLE"), false, false), 0);
    EXPECT_EQ(dm->BuchungErstellen_Checkup_OPKSTM(&lines, q("KOSTENSTELLE"), true, false), 1);
    EXPECT_EQ(dm->qzopdm_BuchungErstellen_Checkup_Fehler(), q("strt_id_0020\r"));
    lines.edit();
    lines.fieldByName(q("KOSTENSTELLE"))->setAsString(q("100"));
    lines.post();
    EXPECT_EQ(dm->BuchungErstellen_Checkup_OPKSTM(&lines, q("KOSTENSTELLE"), true, false), 0);
    // Accounts: one setting for both sides.
    setting(102, -1, "SETUP", "opktom", true);
    // There is no split for accounts here, so the side given as false is checked too. The table
    // has no field KONTO, and the row counts as one without an account.
    EXPECT_EQ(dm->BuchungErstellen_Checkup_OPKTOM(&lines, q("KONTO"), false, true), 1);
    EXPECT_EQ(dialogs, QStringList{q("strt_id_0021")});
}

TEST_F(OpDMTest, CriteriaCheckRunsPerDistinctOrderOfACollectiveBooking) {
    // The script refuses order A2 and accepts the others. The order number reaches it as the
    // constant vAPOS.
    conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES (2, "
                   "'returnbukriteriencheck', 1, 1, ?)"),
                 {q("function Main: Integer; begin if vAPOS = 'A2' then Result := 0 else Result := 1; end; "
                    "begin end.")});
    initialize();
    auto b = booking();
    b->BUNO = q("R1");
    line(*b, "A1", 1);
    line(*b, "", 1);
    line(*b, "A1", 1);
    line(*b, "A2", 1);
    EXPECT_FALSE(dm->BuchungErstellen_Checkup(b.get()));
    QStringList checked;
    for (const OpdmHostCall& c : hostCalls("return"))
        checked << c.args.filter(q("vAPOS=")).join(u';');
    // Four lines lead to three calls: A1 is asked once although it occurs twice, and the line
    // without an order number is asked as an order of its own.
    EXPECT_EQ(checked.join(u','), q("vAPOS=A1,vAPOS=,vAPOS=A2"));
    // With an order number in the master the booking belongs to that one order. Its lines are not
    // asked, so the refused A2 no longer matters.
    b->apos = q("A1");
    host.clear();
    EXPECT_TRUE(dm->BuchungErstellen_Checkup(b.get()));
    EXPECT_EQ(hostCalls("return").size(), 1);
    // A module made by a script has no runner: the check passes.
    RecordingOpDM bare;
    EXPECT_TRUE(bare.BuchungErstellen_Checkup(b.get()));
}

TEST_F(OpDMTest, LocateBunoTrimsAndUpperCases) {
    initialize();
    conn.execute(q("INSERT INTO op (buno, knummer, apid, nl) VALUES ('R100', 5, 6, 1)"));
    conn.execute(q("INSERT INTO op_u (buno, status, text) VALUES ('R100', 1, 'a'), ('R100', 0, 'b'), "
                   "('R101', 1, 'c')"));
    dm->LocateBuno(q("  r100 "));
    ASSERT_EQ(dm->tdataOP->recordCount(), 1);
    // Two rows belong to R100, and the one with status 0 is left out.
    EXPECT_EQ(dm->tdataOPU->recordCount(), 1);
    const QList<OpdmHostCall> brief = hostCalls("brief");
    ASSERT_EQ(brief.size(), 1);
    EXPECT_EQ(brief[0].args.join(u','), q("OP,5,6,1"));
    // "*" is not a wildcard: although a booking exists, the result is empty. The table is still
    // open for writing, so new rows can be added to it.
    dm->LocateBuno(q("*"));
    EXPECT_TRUE(dm->tdataOP->isEmpty());
    EXPECT_TRUE(dm->tdataOP->isLive());
}

// ---------------------------------------------------------------- pallets

TEST_F(OpDMTest, PalletInvoicesBalanceEachKindWithACounterBooking) {
    initialize();
    const double redatum = qz::rtl::EncodeDate(2024, 6, 3);
    const struct {
        const char* art;
        int saldo;
        const char* apos;
    } rows[] = {{"EUR", 10, "A1"}, {"EUR", 2, "A2"}, {"GIT", -5, nullptr}, {"X", 3, "A1"}, {"X", -3, "A3"}};
    auto b = booking();
    for (const auto& r : rows) {
        // A positive balance is stored as ausgang and a negative one as eingang, both without
        // sign.
        conn.execute(
            q("INSERT INTO upal (knummer, art, saldo, eingang, ausgang, apos) VALUES (5, ?, ?, ?, ?, ?)"),
            {q(r.art), r.saldo, r.saldo < 0 ? -r.saldo : 0, r.saldo > 0 ? r.saldo : 0,
             r.apos ? Variant(q(r.apos)) : Variant::null()});
        // The key has to be fetched right after the insert, before the next one replaces it. LINKS
        // lists the pallet rows that the invoice covers.
        b->LINKS.push_back(int(conn.lastAutoIncValue()));
    }
    b->BUNO = q("P1");
    b->MODUL = 6;
    b->KNUMMER = 5;
    b->KKURZ = q("Kunde");
    b->REDATUM = redatum;
    line(*b, "", 10);
    EXPECT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
    // EUR adds up to 10 + 2 = 12 and gets a counter row of -12; GIT has -5 and gets 5. X cancels
    // itself out with 3 - 3, and a counter row is written even so.
    EXPECT_EQ(column(q("SELECT art, eingang, ausgang, saldo, typ, modul, k_kurz, erfasser, users FROM upal "
                       "WHERE apos = 'GEGENBUCHUNG' ORDER BY art")),
              q("EUR|0|12|-12|1|5|Kunde|meier|7,GIT|5|0|5|1|5|Kunde|meier|7,X|0|0|0|1|5|Kunde|meier|7"));
    // The five covered rows and the three counter rows all carry the invoice number, which makes
    // 8.
    EXPECT_EQ(scalar(q("SELECT COUNT(*) FROM upal WHERE reno = 'P1' AND typ = 1")).toInt(), 8);
    EXPECT_EQ(scalar(q("SELECT redatum FROM upal WHERE art = 'GIT' AND apos IS NULL")).toDateTime(), redatum);
    EXPECT_EQ(scalar(q("SELECT SUM(saldo) FROM upal")).toInt(), 0);
    // One row per covered pallet row, however many groups merged it.
    EXPECT_EQ(column(q("SELECT palpos, renummer, eingang, ausgang FROM upalre ORDER BY palindex")),
              q("A1|P1|0|10,A2|P1|0|2,|P1|5|0,A1|P1|0|3,A3|P1|3|0"));
    EXPECT_TRUE(hostCalls("posthread").isEmpty());
}

TEST_F(OpDMTest, APalletRowOfAnotherInvoiceFailsTheBooking) {
    initialize();
    // The reno '0' of the first row counts as not invoiced yet, whereas 'P0' in the second means
    // that the row is already settled. The table is new, so the rows have the keys 1 and 2 used
    // below.
    conn.execute(
        q("INSERT INTO upal (knummer, art, saldo, reno) VALUES (5, 'EUR', 4, '0'), (5, 'EUR', 3, 'P0')"));
    auto b = booking();
    b->LINKS = {1, 2};
    b->BUNO = q("P1");
    b->MODUL = 6;
    b->KNUMMER = 5;
    line(*b, "", 10);
    EXPECT_FALSE(dm->BUCHUNGERSTELLEN(true, false, b.get()));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(q("Palettenkonto-Zeile 2 ist bereits mit Rechnung \"P0\" abgerechnet.")))
        << dialogs[0].toStdString();
    // The first row would have been accepted and still has to read '0', since the invoice is
    // refused as a whole.
    EXPECT_EQ(column(q("SELECT reno FROM upal ORDER BY mindex")), q("0,P0"));
    EXPECT_EQ(bookingRows(), q("op=0 op_u=0 posstati=0 upal=2 upalre=0"));
}

TEST_F(OpDMTest, CloseAndFreeAllOnceAndFreeingItself) {
    initialize();
    dm->LocateBuno(q("*"));
    // With false the module closes its tables and lets go of the connection, but the object itself
    // lives on. Calling it a second time must do no harm.
    dm->CloseAndFreeAll(false);
    EXPECT_TRUE(dm->isFreed());
    EXPECT_FALSE(dm->tdataOP->active());
    EXPECT_EQ(dm->ADSDataBase(), nullptr);
    dm->CloseAndFreeAll(false);
    QPointer<RecordingOpDM> gone = dm.data();
    // With true the object deletes itself, even though everything was closed before. The QPointer
    // shows it, and the fixture's dm turns null as well, so TearDown does not delete the module
    // twice.
    dm->CloseAndFreeAll(true);
    EXPECT_TRUE(gone.isNull());
}

} // namespace
