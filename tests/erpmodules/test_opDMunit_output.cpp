// The output of a booking (TopDM::BUCHUNG_AUSGEBEN) and its tax summary on both drivers: output
// keys, document names, the print currency, file targets (PDF checked with pdftotext) and the
// attachment, refused and failing outputs, and both variants of the summary.
#include "erpmodules/opDMunit.h"

#include "erpmodules/qzrbTemplates.h"
#include "foundation/qzForm.h"
#include "platform/db/db_error.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/erpmodules/booking_test_queries.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::bookingTestScalar;
using qz::test::q;

namespace {

// Each test gets its own database, connection, settings, booking module and temporary folder. The
// module's callbacks do nothing but write what they receive into events, and message boxes land in
// dialogs, so a test drives dm and then reads those lists, the module's memory tables, the
// database and the written files.
class OpdmOutputTest : public ::testing::Test {
protected:
    // The order matters: the connection comes first because the settings, the queries and the main
    // form use it, and the nldaten00 row must exist before nldaten is opened on it. If the first
    // assertion fails, the rest is skipped but TearDown still runs, with dm still null.
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        user.vUSERID = 7;
        user.vANMELDERNAME = q("meier");
        sql.setADSConnection(&conn);
        mainForm = std::make_unique<tqzRibbonForm>();
        mainForm->setADSDataBase(&conn);
        qz::ui::setMainForm(mainForm.get());
        // Answering with the default result keeps a message box from blocking the run. Tests
        // compare dialogs with the exact texts, or require it to be empty to prove that nothing
        // was reported.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        // Codes 19 and 0 are the rows the fixture provides. The tests use code 77 as one without a
        // row, so adding it here would break them. Both text columns of code 0 are NULL, so it has
        // no text to add to the collected tax texts.
        conn.execute(q("INSERT INTO steuercodes (stcode, steuer, text, optext0, optext1) VALUES "
                       "(19, 19, 'USt 19', 'Umsatzsteuer 19', 'Vorsteuer 19'), (0, 0, 'frei', NULL, NULL)"));
        // The lines written by storeBooking and memoryBooking point to account 4711, so its text
        // follows the tax text in Steuercodetexte.
        conn.execute(q("INSERT INTO kostenstellen (kst, optext0, optext1) VALUES ('4711', 'Konto Erlöse', "
                       "'Konto Kosten')"));
        conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
        nldaten.setConnection(&conn);
        nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
        nldaten.open();
        container = std::make_unique<tqzrb_function_container>(nullptr, &zini, &sql, &user, &nldaten);
        // The fixture owns the module through this plain new; TearDown deletes it. The QPointer
        // only watches the object and does not free it.
        dm = new TopDM();
        dm->Initialize(
            QString(), false, &conn, nullptr, &user, &nldaten, &zini,
            [this](qz::rtl::Component*, int m, const QString& e, const QString&, const QString&,
                   const c__TriggerConstants& c, const c__TriggerComponents&) {
                // The event name comes first, then the number, then one name=value pair per
                // constant, all joined by blanks. eventsOf relies on the name standing at the
                // start and on a blank after it.
                QStringList args{e, QString::number(m)};
                for (const __TriggerConstants& x : c)
                    args << x.vname + q("=") + x.vwert.toString();
                events << args.join(q(" "));
            },
            [this](qz::rtl::Component*, int, const QString& e, const QString&, const Variant& d,
                   const c__TriggerConstants& c, const c__TriggerComponents&) {
                // This callback returns a value to the module. Its entry has no number, so an
                // event without constants is recorded as the bare name, which eventsOf does not
                // match.
                QStringList args{e};
                for (const __TriggerConstants& x : c)
                    args << x.vname + q("=") + x.vwert.toString();
                events << args.join(q(" "));
                // A test overrides an event by putting its name into answers, for example
                // "acceptsavetofile" with "0" to refuse a file. Without an entry the default
                // passed in by the module goes back unchanged.
                return answers.contains(e) ? Variant(answers.value(e)) : d;
            },
            nullptr, nullptr, nullptr, nullptr, nullptr, [this] { events << q("resetpositionbde"); },
            [this](TposDM* p) { events << (p ? q("setpositionbde order") : q("setpositionbde")); },
            container.get(), 0);
    }
    void TearDown() override {
        // The module holds a plain pointer to the container, so it goes first. The message handler
        // captures this fixture and the main form dies with it, so both global registrations are
        // taken back before the members are destroyed.
        delete dm.data();
        container.reset();
        qz::ui::setMessageHandler({});
        qz::ui::setMainForm(nullptr);
    }

    // A template over the booking: its number and short name, each line's text, and in its
    // summary a sub-report over the tax summary (code, currency, tax).
    QString templateFile() {
        qz::report::ReportTemplate t;
        qz::report::Element title;
        title.kind = qz::report::ElementKind::Label;
        title.text = q("Rechnung");
        // Each element starts as a copy of an earlier one and changes only what differs. A new
        // column therefore has to set its own field and left position, or it prints over the one
        // it was copied from.
        qz::report::Element buno = title;
        buno.kind = qz::report::ElementKind::DBText;
        buno.pipeline = q("OP");
        buno.field = q("BUNO");
        buno.left = 50;
        qz::report::Element typ = buno;
        typ.field = q("KONTO");
        typ.left = 100;
        t.bands << qz::report::Band{qz::report::BandKind::Title, 10, {}, {}, false, {title, buno, typ}};
        qz::report::Element text = buno;
        text.pipeline = q("OPU");
        text.field = q("TEXT");
        text.left = 0;
        t.bands << qz::report::Band{qz::report::BandKind::Detail, 6, q("OPU"), {}, false, {text}};
        qz::report::Element stcode = buno;
        stcode.pipeline = q("OPSTEUERDATEN");
        stcode.field = q("STCODE");
        stcode.left = 0;
        qz::report::Element fwcode = stcode;
        fwcode.field = q("FWCODE");
        fwcode.left = 50;
        qz::report::Element tax = stcode;
        tax.field = q("STBETRAG");
        // The fixed two decimals let the PDF tests search for an amount such as 28.50 as text.
        tax.format = q("0.00");
        tax.left = 100;
        qz::report::Element sub;
        sub.kind = qz::report::ElementKind::SubReport;
        sub.pipeline = q("OPSTEUERDATEN");
        sub.width = 180;
        sub.sub = std::make_shared<qz::report::ReportTemplate>();
        sub.sub->bands << qz::report::Band{qz::report::BandKind::Detail, 6, q("OPSTEUERDATEN"), {}, false,
                                           {stcode, fwcode, tax}};
        t.bands << qz::report::Band{qz::report::BandKind::Summary, 10, {}, {}, false, {sub}};
        // The template lies in the same temporary folder many tests use as output target, so a
        // check that nothing was written has to filter by *.pdf. The capitals in the prefix matter
        // too: one test expects the scripts to receive this name in lower case.
        const QString path = files.filePath(q("[RE]rechnung.rtm"));
        t.saveToFile(path);
        return path;
    }
    void markTemplate(const QString& key) {
        // File output takes its template from this "lastused" entry for the output key. Without it
        // BUCHUNG_AUSGEBEN raises, so a test must call this with the key its booking leads to,
        // such as "1BU0" for modul 1 and art 0.
        zini.writeini(100, 0, q("lastused"), q("rtm_") + key, QString(), templateFile());
    }
    // A stored booking with two lines at 19 % (100.00 and 50.00).
    void storeBooking(const char* buno, int status = 1) {
        // The rows go in by plain SQL, past the module, so no tax or gross amount is stored with
        // them. Status 2 makes a cancelled booking, whose document name contains (STORNO).
        conn.execute(q("INSERT INTO op (buno, nl, opa, knummer, kkurz, status, modul, art) VALUES "
                       "(?, 1, 0, 12, ?, ?, 1, 0)"),
                     {q(buno), q("Müller AG"), status});
        // The account number 10012 is expected in the printed document as KONTO; it is found
        // through customer 12 of the booking.
        conn.execute(q("INSERT INTO kd_deb (k_nummer, debitor, kreditor) VALUES (12, '10012', '70012')"));
        for (const auto& [text, netto] : {std::pair{"Fracht", 100.0}, std::pair{"Maut", 50.0}})
            conn.execute(q("INSERT INTO op_u (buno, nl, status, stcode, bnetto, text, kst) VALUES "
                           "(?, 1, 1, 19, ?, ?, '4711')"),
                         {q(buno), netto, q(text)});
    }
    static QString pdfText(const QString& path) {
        QProcess p;
        // The final "-" sends the text to standard output, and -layout keeps the columns of a row
        // on one line, which the patterns for tax rows need. If the program cannot be started the
        // result is empty, so the content checks fail rather than pass.
        p.start(q("pdftotext"), {q("-layout"), path, q("-")});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString eventsOf(const char* name) const {
        // The pattern is anchored at the start and demands a blank after the name, so an event
        // whose name merely begins the same way is not taken. The result is empty when the event
        // was not recorded.
        return events.filter(QRegularExpression(q("^") + q(name) + q(" "))).join(q("\n"));
    }
    // A memory booking of the module ready for output (as a preview leaves it).
    void memoryBooking(const QList<std::tuple<int, double, const char*>>& lines, const char* fwcode = "") {
        qz::memtable::MemTable op, opu;
        // Copying the field definitions from the module's own tables gives the source tables the
        // same columns, so a new column in the module needs no change here.
        op.copyFieldDefs(*dm->tOP);
        opu.copyFieldDefs(*dm->tOPU);
        op.open();
        opu.open();
        op.append();
        op.setFieldValue(q("BUNO"), q("NEU1"));
        op.setFieldValue(q("MODUL"), 1);
        op.setFieldValue(q("KKURZ"), q("Müller AG"));
        // An empty currency on the booking leaves the print currency to be derived from the lines;
        // a filled one takes precedence over them.
        op.setFieldValue(q("FWCODE"), q(fwcode));
        op.post();
        for (const auto& [stcode, netto, currency] : lines) {
            opu.append();
            opu.setFieldValue(q("BUNO"), q("NEU1"));
            opu.setFieldValue(q("STATUS"), 1);
            opu.setFieldValue(q("STCODE"), stcode);
            opu.setFieldValue(q("BNETTO"), netto);
            // The foreign net equals the net whatever the currency, so these lines test how
            // currencies are merged, not converted.
            opu.setFieldValue(q("FWBNETTO"), netto);
            opu.setFieldValue(q("FWCODE"), q(currency));
            opu.setFieldValue(q("KST"), q("4711"));
            opu.post();
        }
        // The two source tables end with this method, so the tests go on with dm->tOP and
        // dm->tOPU. An empty list of lines gives a booking without any line.
        dm->BUCHUNGVORSCHAU_DATEN(&op, &opu);
    }
    QString summary() {
        QStringList out;
        // One entry per row reads code:rate:net:tax, for example 19:19.00:150.00:28.50, in the
        // order of the table. The walk leaves the table at its end, so a test that reads a field
        // afterwards has to position it again.
        qz::memtable::MemTable* t = dm->tOPSteuerdaten;
        for (t->first(); !t->eof(); t->next())
            out << QStringLiteral("%1:%2:%3:%4")
                       .arg(t->fieldByName(q("STCODE"))->asInteger())
                       .arg(t->fieldByName(q("SATZ"))->asFloat(), 0, 'f', 2)
                       .arg(t->fieldByName(q("VONBETRAG"))->asFloat(), 0, 'f', 2)
                       .arg(t->fieldByName(q("STBETRAG"))->asFloat(), 0, 'f', 2);
        return out.join(q(" "));
    }

    // Members are destroyed in reverse order of declaration. The database stands first so that it
    // outlives the connection, and the connection outlives the settings and queries that use it.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzADSSQLfunctionContainer sql;
    tqzAdsQuery nldaten;
    std::unique_ptr<tqzRibbonForm> mainForm;
    std::unique_ptr<tqzrb_function_container> container;
    QPointer<TopDM> dm;
    QTemporaryDir files;
    QStringList dialogs, events;
    QHash<QString, QString> answers;
};

TEST(OpdmOutputKey, ModuleAndKindGiveTheKey) {
    // A key is made of a part for the module, two characters for the kind and a closing 0. Modules
    // 0 and 1 keep their digit, 33 gives Q, 265 gives S, and 34, 40 and -1 all give Z. Kinds 2, 22
    // and 25 share BS, while kind 7 gives two underscores.
    const struct {
        int modul, art;
        const char* key;
    } cases[] = {{265, 22, "SBS0"}, {40, 0, "ZBU0"},  {1, 7, "1__0"},  {1, 0, "1BU0"},
                 {0, 81, "0EB0"},   {33, 91, "QBU0"}, {34, 2, "ZBS0"}, {-1, 25, "ZBS0"}};
    for (const auto& c : cases)
        EXPECT_EQ(TopDM::BuchungAusgabeKey(c.modul, c.art), q(c.key)) << c.modul << "/" << c.art;
}

// The memory lines of a booking not stored yet: one row per code, tax from the summed net, the
// texts of the code and the account; a code without a row stays in the totals at rate 0.
TEST_F(OpdmOutputTest, SummaryOfAPreviewComesFromTheMemoryLines) {
    // The two lines of code 19 add up to 150.00 with 28.50 tax. Code 77 adds 10.00 without tax, so
    // the booking totals 160.00 net and 188.50 gross.
    memoryBooking({{19, 100.0, "EUR"}, {19, 50.0, "EUR"}, {77, 10.0, "EUR"}});
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, nullptr);
    EXPECT_EQ(summary(), q("19:19.00:150.00:28.50 77:0.00:10.00:0.00"));
    dm->tOP->first();
    EXPECT_DOUBLE_EQ(dm->tOP->fieldByName(q("BNETTO"))->asFloat(), 160.0);
    EXPECT_DOUBLE_EQ(dm->tOP->fieldByName(q("BBRUTTO"))->asFloat(), 188.5);
    // The texts are separated by a carriage return. The account text appears once although three
    // lines carry the account, and code 77 contributes nothing.
    EXPECT_EQ(dm->tOP->fieldByName(q("Steuercodetexte"))->asString(), q("Umsatzsteuer 19\rKonto Erlöse"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(q("stcodenotfound")) || dialogs[0].contains(q("77")))
        << (dialogs[0]).toStdString();
}

// A stored booking: its op_u rows, whatever the memory tables hold; the totals stay.
TEST_F(OpdmOutputTest, SummaryOfAStoredBookingComesFromTheDatabase) {
    storeBooking("R100");
    // The memory booking has no lines, so rows in the summary can only come from the database.
    memoryBooking({});
    dm->tOP->first();
    dm->tOP->edit();
    // The lower-case number must still find R100. The net of 1.00 is a marker: had the stored case
    // recomputed the totals, it would read 150.00 afterwards.
    dm->tOP->setFieldValue(q("BUNO"), q("r100"));
    dm->tOP->setFieldValue(q("BNETTO"), 1.0);
    dm->tOP->post();
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, nullptr);
    EXPECT_EQ(summary(), q("19:19.00:150.00:28.50"));
    EXPECT_DOUBLE_EQ(dm->tOP->fieldByName(q("BNETTO"))->asFloat(), 1.0);
    EXPECT_EQ(dm->tOP->fieldByName(q("Steuercodetexte"))->asString(), q("Umsatzsteuer 19\rKonto Erlöse"));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();

    // The second call shows that the summary is rebuilt and not added to: code 19 stays at 150.00
    // instead of growing to 300.00. The one message comes from code 77, which has no tax row.
    conn.execute(q("INSERT INTO op_u (buno, nl, status, stcode, bnetto) VALUES ('R100', 1, 1, 77, 10)"));
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, nullptr);
    EXPECT_EQ(summary(), q("19:19.00:150.00:28.50 77:0.00:10.00:0.00"));
    EXPECT_EQ(dialogs.size(), 1);
}

// Every printed tax equals the stored one, on a stored booking with one tax code per line and on
// its preview. The rule of the system's money rounding: tax = net / 100 × rate, rounded to the
// cent with halves away from zero (a scaled remainder from .49 of a cent on counts as a half
// within the arithmetic's precision, so such nets get no value by hand). 1.50 at 19 % is 0.285:
// 0.29 and gross 1.79; 20.50 at 19 % is 3.895: 3.90; -1.50 gives -0.29.
TEST_F(OpdmOutputTest, PrintedTaxOfEveryCodeEqualsTheStoredTax) {
    struct Case {
        int cents, rate, taxCents; // taxCents INT_MIN: not fixed by hand
    };
    // These values are worked out by hand. For example 15.50 at 7 % is 1.085 and becomes 1.09,
    // 3.30 at 16 % is 0.528 and becomes 0.53, and 12.50 at 16 % is exactly 2.00.
    QList<Case> cases{{150, 19, 29},  {2050, 19, 390}, {-150, 19, -29},  {-2050, 19, -390},
                      {1550, 7, 109}, {50, 19, 10},    {250, 7, 18},     {1005, 10, 101},
                      {330, 16, 53},  {1250, 16, 200}, {-1005, 10, -101}};
    // Nets 0.01 to 29.99: the halves of 19 % and 7 % (x.50), of 10 % (x.x5), nets at 16 % and
    // negative nets, each with its tax by the rule (integer cents, remainder of hundredths).
    auto byRule = [](int cents, int rate) {
        // Cents times percent gives hundredths of a cent, which keeps the rule free of floating
        // point. For 150 at 19 this is 2850: 28 whole cents and a remainder of 50, so 29. The sign
        // is put back last, which rounds negative nets away from zero as well.
        const int t = std::abs(cents * rate), r = t % 100;
        if (r == 49) return INT_MIN;
        return (cents < 0 ? -1 : 1) * (t / 100 + (r >= 50 ? 1 : 0));
    };
    // Thirty rounds of five nets join the eleven fixed cases, which makes 161 lines, each to be
    // checked on its own.
    for (int k = 0; k < 30; ++k) {
        for (const auto& [cents, rate] :
             {std::pair{50 + 100 * k, 19}, std::pair{50 + 100 * k, 7}, std::pair{5 + 10 * k, 10},
              std::pair{1 + 37 * k, 16}, std::pair{-(50 + 100 * k), 19}})
            cases << Case{cents, rate, byRule(cents, rate)};
    }
    auto b = std::unique_ptr<tqzBUM>(tqzBUM::qzCreate(nullptr, &nldaten, dm->sql(), &zini, &user, nullptr));
    b->BUNO = q("R500");
    b->MODUL = 1;
    b->KNUMMER = 12;
    b->KKURZ = q("Müller AG");
    QList<std::tuple<int, double, const char*>> preview;
    for (int i = 0; i < cases.size(); ++i) {
        // Every case gets its own tax code, 1000 plus its index. A shared code would have its nets
        // added before the tax is computed, which hides the rounding of the single line; the
        // offset also leads from a summary row back to its case.
        conn.execute(q("INSERT INTO steuercodes (stcode, steuer, text) VALUES (?, ?, 'USt')"),
                     {1000 + i, cases[i].rate});
        // The reference is fetched anew after each AddDetail and must not be kept across the next
        // one, since adding a line may change the list.
        tqzBUD& d = *b->DETAIL[b->AddDetail()];
        d.BNETTO = cases[i].cents / 100.0;
        d.stcode = 1000 + i;
        d.status = 1;
        d.text = q("Fracht");
        preview << std::tuple{1000 + i, cases[i].cents / 100.0, "EUR"};
    }
    ASSERT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get())) << dialogs.join(q("|")).toStdString();
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R500"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    EXPECT_TRUE(QFile::exists(files.filePath(q("R500-Müller_AG.pdf"))));

    // The stored taxes and gross amounts of the lines, by code.
    QHash<int, std::pair<QString, QString>> stored;
    tqzAdsQuery lines;
    lines.setConnection(&conn);
    lines.setSqlText(q("SELECT stcode, bsteuer, bbrutto FROM op_u WHERE buno = 'R500'"));
    lines.open();
    // Amounts are kept as text with two decimals, so that comparisons are exact to the cent and
    // not disturbed by the binary representation of the doubles.
    for (; !lines.eof(); lines.next())
        stored[lines.field(0)->asInteger()] = {QString::number(lines.field(1)->asFloat(), 'f', 2),
                                               QString::number(lines.field(2)->asFloat(), 'f', 2)};
    // As many distinct codes as cases proves that no line was lost or merged. It has to hold
    // before the lookups below, because a missing code would silently yield an empty pair.
    ASSERT_EQ(stored.size(), cases.size());
    auto money = [](double v) { return QString::number(v, 'f', 2); };
    // The check reads whatever summary the module holds at that moment, so it has to run right
    // after the output or the preview it is meant for. It returns the sum of the taxes for
    // comparison with the booking's total.
    auto check = [&](const char* what) {
        qz::memtable::MemTable* t = dm->tOPSteuerdaten;
        EXPECT_EQ(t->recordCount(), cases.size()) << what;
        double taxes = 0;
        for (t->first(); !t->eof(); t->next()) {
            const int code = t->fieldByName(q("STCODE"))->asInteger();
            const Case& c = cases[code - 1000];
            const double tax = t->fieldByName(q("STBETRAG"))->asFloat();
            const double gross = t->fieldByName(q("VONBETRAG"))->asFloat() + tax;
            taxes += tax;
            EXPECT_EQ(money(tax), stored[code].first) << what << " " << c.cents << " at " << c.rate;
            EXPECT_EQ(money(gross), stored[code].second) << what << " " << c.cents << " at " << c.rate;
            if (c.taxCents != INT_MIN) {
                EXPECT_EQ(money(tax), money(c.taxCents / 100.0))
                    << what << " " << c.cents << " at " << c.rate;
            }
        }
        return taxes;
    };
    const double printed = check("print");
    // The sum of the rounded taxes per code has to match the tax stored on the booking itself. The
    // query needs no condition because this test stores a single booking.
    EXPECT_EQ(money(printed), money(bookingTestScalar(conn, q("SELECT bsteuer FROM op")).toDouble()));

    // The same nets now pass through the memory tables without being stored, and must give the
    // same taxes and the same gross total as the stored booking.
    memoryBooking(preview);
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, nullptr);
    check("preview");
    dm->tOP->first();
    EXPECT_EQ(money(dm->tOP->fieldByName(q("BBRUTTO"))->asFloat()),
              money(bookingTestScalar(conn, q("SELECT bbrutto FROM op")).toDouble()));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();
}

// A stored booking whose lines share a tax code in two currencies: one row per code with the
// nets added and the currency "*"; the document is written and stored, the booking type set.
TEST_F(OpdmOutputTest, StoredBookingWithTwoCurrenciesUnderOneCodeIsWritten) {
    zini.writeini(105, 0, q("setup"), q("fremdwahrungautoupdatefields"), QString(), Variant(q("0")));
    auto b = std::unique_ptr<tqzBUM>(tqzBUM::qzCreate(nullptr, &nldaten, dm->sql(), &zini, &user, nullptr));
    b->BUNO = q("R600");
    b->MODUL = 1;
    b->KNUMMER = 12;
    b->KKURZ = q("Müller AG");
    // Two lines share code 19 in EUR and CHF, and the third has code 0 in EUR alone. One output
    // thus covers both a mixed and a uniform currency.
    for (const auto& [netto, stcode, code, fw] :
         {std::tuple{100.0, 19, "EUR", 100.0}, std::tuple{50.0, 19, "CHF", 48.0},
          std::tuple{10.0, 0, "EUR", 10.0}}) {
        tqzBUD& d = *b->DETAIL[b->AddDetail()];
        d.BNETTO = netto;
        d.stcode = stcode;
        d.FWCODE = q(code);
        d.FWBNETTO = fw;
        d.FWKURS = 1;
        d.status = 1;
        d.text = q("Fracht");
    }
    ASSERT_TRUE(dm->BUCHUNGERSTELLEN(true, false, b.get())) << dialogs.join(q("|")).toStdString();
    // 150.00 at 19 %: 28.50.
    EXPECT_DOUBLE_EQ(bookingTestScalar(conn, q("SELECT bsteuer FROM op")).toDouble(), 28.5);
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(true);
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    QString key;
    // The key is assigned inside the check, so an exception is reported as a failure here and the
    // test still goes on to the later checks.
    EXPECT_NO_THROW(key = dm->BUCHUNG_AUSGEBEN(q("R600"), tqzopdm_ausgabeart::qzopdm_createfile, true, true));
    EXPECT_EQ(key, q("1BU0"));
    EXPECT_EQ(summary(), q("0:0.00:10.00:0.00 19:19.00:150.00:28.50"));
    QStringList codes;
    for (dm->tOPSteuerdaten->first(); !dm->tOPSteuerdaten->eof(); dm->tOPSteuerdaten->next())
        codes << dm->tOPSteuerdaten->fieldByName(q("FWCODE"))->asString();
    // The summary lists code 0 first here. It has one currency and keeps EUR, while the mixed code
    // 19 shows the star.
    EXPECT_EQ(codes, (QStringList{q("EUR"), q("*")}));
    dm->tOP->first();
    EXPECT_EQ(dm->tOP->fieldByName(q("BUCH_TYP"))->asString(), q("[EINSTELLEN][0]"));
    const QString written = files.filePath(q("R600-Müller_AG.pdf"));
    ASSERT_TRUE(QFile::exists(written)) << dialogs.join(q("|")).toStdString();
    const QString text = pdfText(written);
    // The tax row is matched in the order of the template's columns: code, currency, tax. Either
    // decimal separator is accepted, so the test does not depend on the locale.
    EXPECT_TRUE(text.contains(QRegularExpression(q("19\\s+\\*\\s+28[.,]50")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(q("0\\s+EUR\\s+0[.,]00")))) << text.toStdString();
    EXPECT_EQ(
        bookingTestScalar(conn, q("SELECT count(*) FROM dateianlagen WHERE modul = 102 AND linkzu = 'R600'"))
            .toInt(),
        1);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();

    // The preview of the same lines gives the same rows (in the order the codes first occur).
    memoryBooking({{19, 100.0, "EUR"}, {19, 50.0, "CHF"}, {0, 10.0, "EUR"}});
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, nullptr);
    EXPECT_EQ(summary(), q("19:19.00:150.00:28.50 0:0.00:10.00:0.00"));
    // Building the summary text has moved the table to its end, so the row of code 19 must be
    // located before its currency is read.
    ASSERT_TRUE(dm->tOPSteuerdaten->locate(q("STCODE"), Variant(19)));
    EXPECT_EQ(dm->tOPSteuerdaten->fieldByName(q("FWCODE"))->asString(), q("*"));
}

// A step of the summary that fails (here a caller's table with a required field the summary does
// not fill) leaves no row appended: the next move on the table raises nothing.
TEST_F(OpdmOutputTest, AFailedSummaryStepLeavesNoPendingRow) {
    storeBooking("R100");
    qz::memtable::MemTable target;
    target.copyFieldDefs(*dm->tOPSteuerdaten);
    // The last argument makes the field required. The summary knows nothing of it, so posting a
    // row fails after the row has already been appended, which is the moment this test is about.
    target.fieldDefs().add(q("PFLICHT"), qz::db::FieldType::String, 10, true);
    target.open();
    memoryBooking({});
    dm->tOP->first();
    dm->tOP->edit();
    dm->tOP->setFieldValue(q("BUNO"), q("R100"));
    dm->tOP->post();
    // The stored booking: the failure is reported, and the summary stays empty.
    dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, &target);
    EXPECT_EQ(dialogs, QStringList{q("Fehler beim Erzeugen der OP-Steuercode-Texte Tabelle")});
    // Browse means the appended row was cancelled. Were it still pending, moving to the first
    // record would try to post it and raise the same error again, far away from its cause.
    EXPECT_EQ(target.state(), qz::db::Dataset::State::Browse);
    EXPECT_NO_THROW(target.first());
    EXPECT_EQ(target.recordCount(), 0);
    // A preview: the failure reaches the caller, and leaves nothing pending either.
    memoryBooking({{19, 10.0, "EUR"}});
    // The two variants differ on purpose in this test: a stored booking reports the failure in a
    // message, a preview lets the exception through. Both have to leave the target without a
    // pending row.
    EXPECT_THROW(dm->BuchungSTEUERCODES(dm->tOP, dm->tOPU, &target), std::exception);
    EXPECT_EQ(target.state(), qz::db::Dataset::State::Browse);
    EXPECT_NO_THROW(target.first());
    EXPECT_EQ(dm->tOP->state(), qz::db::Dataset::State::Browse);
}

TEST_F(OpdmOutputTest, PrintCurrencyIsStarForMixedLines) {
    markTemplate(q("1BU0"));
    // Two different currencies give the star, spellings that differ only in case count as one, a
    // currency on the booking wins over its lines, and a line without currency is ignored.
    const struct {
        const char* first;
        const char* second;
        const char* master;
        const char* expected;
    } cases[] = {{"EUR", "CHF", "", "*"},
                 {"EUR", "eur", "", "EUR"},
                 {"EUR", "CHF", "USD", "USD"},
                 {"", "CHF", "", "CHF"}};
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    for (const auto& c : cases) {
        memoryBooking({{19, 10.0, c.first}, {19, 20.0, c.second}}, c.master);
        // NEU1 exists only in memory, so both flags are false here and the prepared rows are
        // printed; the tests with stored bookings pass true.
        EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("NEU1"), tqzopdm_ausgabeart::qzopdm_createfile, false, false),
                  q("1BU0"));
        dm->tOP->first();
        EXPECT_EQ(dm->tOP->fieldByName(q("FWCODE"))->asString(), q(c.expected)) << c.first << c.second;
    }
}

// A cancelled stored booking into a folder (either separator): the document name with the pdf
// suffix, its contents, KONTO from kd_deb, the scripts' constants and the attachment.
TEST_F(OpdmOutputTest, FolderTargetWritesTheDocumentNameAndStoresTheAttachment) {
    storeBooking("R100", 2);
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(true);
    for (const char* sep : {"/", "\\"}) {
        const QString folder = files.filePath(q("out") + q(sep == QLatin1String("/") ? "1" : "2"));
        QDir().mkpath(folder);
        // The trailing separator marks the target as a folder, and the document name is then
        // appended to it. The backslash has to work too, whatever the platform.
        dm->setBUCHUNG_AUSGEBEN_Dateiname(folder + q(sep));
        // The events of the first pass are dropped, otherwise they could satisfy the checks of the
        // second.
        events.clear();
        EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("r100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true),
                  q("1BU0"));
        const QString written = folder + q("/R100_(STORNO)-Müller_AG.pdf");
        ASSERT_TRUE(QFile::exists(written))
            << QDir(folder).entryList().join(q(",")).toStdString() << dialogs.join(q("|")).toStdString();
        const QString text = pdfText(written);
        EXPECT_TRUE(text.contains(q("Rechnung")) && text.contains(q("R100")) && text.contains(q("10012")) &&
                    text.contains(q("Fracht")) && text.contains(q("Maut")))
            << text.toStdString();
        EXPECT_TRUE(eventsOf("afterSavetoFile").contains(q("vzieldatei=") + written))
            << (eventsOf("afterSavetoFile")).toStdString();
        EXPECT_TRUE(eventsOf("returnDokumentName").contains(q("vDokumentName=R100_(STORNO)-Müller_AG")));
    }
    dm->tOP->first();
    EXPECT_EQ(dm->tOP->fieldByName(q("BUCH_TYP"))->asString(), q("STORNO [EINSTELLEN][0]"));
    tqzAdsQuery att;
    att.setConnection(&conn);
    att.setSqlText(q("SELECT count(*) FROM dateianlagen WHERE modul = 102 AND linkzu = 'R100'"));
    att.open();
    // One attachment for each of the two passes.
    EXPECT_EQ(att.field(0)->asInteger(), 2);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();
}

// A full name with another extension is written with the type's suffix, and the scripts after
// writing and the attachment get that file; a script's document name is cleaned.
TEST_F(OpdmOutputTest, FullTargetGetsTheTypeSuffix) {
    storeBooking("R100");
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(true);
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.filePath(q("beleg.doc")));
    // The target already names a file, so the file stays beleg even though the script offers
    // another document name.
    answers[q("returnDokumentName")] = q("Neu er/Name");
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    const QString written = files.filePath(q("beleg.pdf"));
    EXPECT_TRUE(QFile::exists(written));
    EXPECT_FALSE(QFile::exists(files.filePath(q("beleg.doc"))));
    // The script asked for approval sees the target as it was set, still with .doc, while the one
    // called after writing gets the real file with .pdf. The template name arrives in lower case
    // and without its folder.
    EXPECT_TRUE(eventsOf("acceptsavetofile").contains(q("vzieldatei=") + files.filePath(q("beleg.doc"))));
    EXPECT_TRUE(eventsOf("acceptsavetofile").contains(q("vrtmdatei=[re]rechnung.rtm")));
    EXPECT_TRUE(eventsOf("afterSavetoFile").contains(q("vzieldatei=") + written));
    tqzAdsQuery att;
    att.setConnection(&conn);
    att.setSqlText(q("SELECT dateiname, beschreibung, nl, userid FROM dateianlagen WHERE modul = 102 AND "
                     "linkzu = 'R100'"));
    att.open();
    ASSERT_FALSE(att.isEmpty());
    EXPECT_TRUE(att.field(0)->asString().endsWith(q("beleg.pdf")))
        << (att.field(0)->asString()).toStdString();
    EXPECT_TRUE(att.field(1)->asString().startsWith(q("Automatisch über opDM gespeichert (")));
    // The branch and the user come from the user data set up by the fixture, 1 and 7.
    EXPECT_EQ(att.field(2)->asInteger(), 1);
    EXPECT_EQ(att.field(3)->asInteger(), 7);
    EXPECT_EQ(pdfText(written).isEmpty(), false);
}

// A file of the target's name goes to the user's recycle bin before the new one is written, and
// nothing lands in the working folder.
TEST_F(OpdmOutputTest, AnExistingTargetGoesToTheRecycleBin) {
    storeBooking("R100");
    markTemplate(q("1BU0"));
    QTemporaryDir work, home;
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    const QString oldWork = QDir::currentPath();
    qputenv("HOME", home.path().toUtf8());
    // The trash folder follows XDG_DATA_HOME when it is set and otherwise lies below HOME.
    // Clearing the variable sends it into the temporary home, so the real recycle bin is left
    // alone.
    qunsetenv("XDG_DATA_HOME");
    QDir::setCurrent(work.path());
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    // The first pass only creates the file; the second finds it and has to move it away before
    // writing.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true),
                  q("1BU0"));
    // Working folder and environment belong to the whole process, so they are restored before the
    // temporary folders disappear and before other tests run.
    QDir::setCurrent(oldWork);
    qputenv("HOME", oldHome);
    if (!oldData.isNull()) qputenv("XDG_DATA_HOME", oldData);
    EXPECT_TRUE(QFile::exists(files.filePath(q("R100-Müller_AG.pdf"))));
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(home.filePath(q(".local/share/Trash/files"))).entryList(QDir::Files),
              QStringList{q("R100-Müller_AG.pdf")});
}

TEST_F(OpdmOutputTest, ABlankTargetWritesIntoANewTemporaryFolder) {
    storeBooking("R100");
    markTemplate(q("1BU0"));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    const QString after = eventsOf("afterSavetoFile");
    // The path is cut out of the recorded event: 11 is the length of "vzieldatei=", and the text
    // ends at the next blank. This works only while the path contains no blank, which the
    // underscore in the short name ensures.
    const QString file = after.mid(after.indexOf(q("vzieldatei=")) + 11).section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(file.contains(q("/qzopdm"))) << (file).toStdString();
    EXPECT_TRUE(file.endsWith(q("/R100-Müller_AG.pdf"))) << (file).toStdString();
    EXPECT_TRUE(QFile::exists(file));
    QFile::remove(file);
    // rmdir removes only an empty folder, so the file has to be deleted first.
    QDir().rmdir(QFileInfo(file).path());
}

// "$$PREVIEW$$" copies what tdataOP/tdataOPU hold without locating a booking.
TEST_F(OpdmOutputTest, PreviewNumberCopiesTheLoadedRows) {
    storeBooking("R100");
    storeBooking("R200");
    markTemplate(q("1BU0"));
    dm->LocateBuno(q("R100"));
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    // The surrounding blanks and the small letters show that the marker is trimmed and compared
    // without regard to case.
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q(" $$preview$$ "), tqzopdm_ausgabeart::qzopdm_createfile, true, true),
              q("1BU0"));
    dm->tOP->first();
    EXPECT_EQ(dm->tOP->fieldByName(q("BUNO"))->asString(), q("R100"));
    // Two lines, not four: the rows of R100 are copied, and those of the second booking stay out.
    EXPECT_EQ(dm->tOPU->recordCount(), 2);
    EXPECT_TRUE(QFile::exists(files.filePath(q("R100-Müller_AG.pdf"))));
}

// A refused or failing file keeps the key and is reported; nothing is written or stored.
TEST_F(OpdmOutputTest, RefusedAndFailedFilesKeepTheKeyAndAreReported) {
    storeBooking("R100");
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(true);
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    answers[q("acceptsavetofile")] = q("0");
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    EXPECT_EQ(dialogs, QStringList{q("Funktion nicht genehmigt!")});
    EXPECT_FALSE(QFile::exists(files.filePath(q("R100-Müller_AG.pdf"))));
    EXPECT_TRUE(eventsOf("afterSavetoFile").isEmpty());

    answers.clear();
    dialogs.clear();
    // A plain file stands where the target path needs a folder, so creating blocker/sub fails
    // whatever rights the user running the test has.
    QFile blocker(files.filePath(q("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.filePath(q("blocker/sub/x.pdf")));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(files.filePath(q("blocker/sub/x.pdf")))) << (dialogs[0]).toStdString();
    EXPECT_TRUE(eventsOf("afterSavetoFile").isEmpty());
    tqzAdsQuery att;
    att.setConnection(&conn);
    att.setSqlText(q("SELECT count(*) FROM dateianlagen"));
    att.open();
    // The count covers both attempts, the refused one and the failed one, although storing
    // attachments was switched on.
    EXPECT_EQ(att.field(0)->asInteger(), 0);
}

// "TOURSORT" orders the lines of a prepared booking by tour, keeping them.
TEST_F(OpdmOutputTest, TourSortKeepsAPreparedBooking) {
    markTemplate(q("1BU0"));
    zini.writeini(105, 7, q("SAMMELBUCHUNG"), q("TOURSORT"), QString(), Variant(q("1")));
    memoryBooking({{19, 10.0, "EUR"}, {19, 20.0, "EUR"}});
    // The tours run against the order of the lines, B before A, so the result can only be right if
    // the lines were really sorted.
    for (const auto& [mindex, tour] : {std::pair{1, "B"}, std::pair{2, "A"}}) {
        ASSERT_TRUE(dm->tOPU->locate(q("MINDEX"), Variant(mindex)));
        dm->tOPU->edit();
        dm->tOPU->setFieldValue(q("TOUR"), q(tour));
        dm->tOPU->post();
    }
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("NEU1"), tqzopdm_ausgabeart::qzopdm_createfile, false, false),
              q("1BU0"));
    QStringList tours;
    for (dm->tOPU->first(); !dm->tOPU->eof(); dm->tOPU->next())
        tours << dm->tOPU->fieldByName(q("TOUR"))->asString();
    EXPECT_EQ(tours, (QStringList{q("A"), q("B")}));
    // The summary still holds both lines, 30.00 net with 5.70 tax, so sorting did not reload or
    // lose the prepared rows.
    EXPECT_EQ(summary(), q("19:19.00:30.00:5.70"));
}

// The order of the booking: a missing one is a warning and the output goes on; the order list,
// the customer's address and the host's order link during the output.
TEST_F(OpdmOutputTest, OrderListAddressAndMissingOrder) {
    storeBooking("R100");
    markTemplate(q("1BU0"));
    conn.execute(q("UPDATE op SET a_pos = 'A1'"));
    // No order A1 is stored, which causes the warning. The two lines carry different orders, so
    // the list must hold an entry for each of them.
    conn.execute(q("UPDATE op_u SET a_pos = CASE WHEN text = 'Fracht' THEN 'A1' ELSE 'A2' END"));
    conn.execute(q("INSERT INTO adressen (k_nummer, k_kurz) VALUES (12, 'Müller AG')"));
    conn.execute(q("INSERT INTO kdinfo (k_nummer, zzieltage) VALUES (12, 30)"));
    zini.writeini(-1, -1, q("BU"), q("create_aposlist"), QString(), Variant(q("1")));
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("1BU0"));
    EXPECT_EQ(dialogs, QStringList{q("Auftrag \"A1\" konnte für Ausdruck nicht gefunden werden.")});
    EXPECT_TRUE(QFile::exists(files.filePath(q("R100-Müller_AG.pdf"))));
    QStringList list;
    for (dm->tOP_APOSLISTE->first(); !dm->tOP_APOSLISTE->eof(); dm->tOP_APOSLISTE->next())
        list << dm->tOP_APOSLISTE->fieldByName(q("BUNO"))->asString() + q("/") +
                    dm->tOP_APOSLISTE->fieldByName(q("A_POS"))->asString();
    EXPECT_EQ(list.join(q(" ")), q("R100/A1 R100/A2"));
    ASSERT_TRUE(dm->tOPAdresse->active());
    EXPECT_EQ(dm->tOPAdresse->fieldByName(q("zzieltage"))->asInteger(), 30);
    // The host's link is set with an order object even though the order was not found, and it is
    // released again afterwards, in that order.
    EXPECT_EQ(events.filter(q("positionbde")),
              (QStringList{q("setpositionbde order"), q("resetpositionbde")}));
    EXPECT_FALSE(dm->OPU.visible);
}

// A pallet booking prints its pallet-account rows, oldest first.
TEST_F(OpdmOutputTest, PalletBookingOpensItsPalletRows) {
    storeBooking("P7");
    conn.execute(q("UPDATE op SET modul = 6"));
    // The later date is inserted first, so the expected 1 before 2 proves sorting by date, and the
    // row of P8 must not appear.
    conn.execute(
        q("INSERT INTO upal (reno, datum, eingang) VALUES ('P7', '2026-03-02', 2), ('P7', '2026-03-01', "
          "1), ('P8', '2026-03-01', 9)"));
    markTemplate(q("6BU0"));
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    EXPECT_EQ(dm->BUCHUNG_AUSGEBEN(q("P7"), tqzopdm_ausgabeart::qzopdm_createfile, true, true), q("6BU0"));
    QStringList rows;
    for (dm->tpalbuchen->first(); !dm->tpalbuchen->eof(); dm->tpalbuchen->next())
        rows << dm->tpalbuchen->fieldByName(q("eingang"))->asString();
    EXPECT_EQ(rows, (QStringList{q("1"), q("2")}));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();
}

TEST_F(OpdmOutputTest, MissingTemplateTypeOrKindRaise) {
    storeBooking("R100");
    dm->setBUCHUNG_AUSGEBEN_Dateiname(files.path() + q("/"));
    // No template is marked yet, so the output has to raise. ADD_FAILURE makes the test fail if
    // the call returns normally, which the catch alone would not notice.
    try {
        dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_print, true, true);
        ADD_FAILURE() << "no error";
    } catch (const EmopdmError& e) {
        EXPECT_EQ(e.message(),
                  q("Norquell ERP: Ausgabe von \"1BU0\" in Datei nicht möglich; keine Druckvorlage "
                    "als \"letzte verwendete Druckvorlage\" markiert!"));
    }
    EXPECT_FALSE(dm->OP.visible);
    // From here on a template exists, so the next error can come from the unknown file format 42;
    // its message must name that number.
    markTemplate(q("1BU0"));
    dm->setBUCHUNG_AUSGEBEN_DateiformatIdent(42);
    try {
        dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart::qzopdm_createfile, true, true);
        ADD_FAILURE() << "no error";
    } catch (const EmopdmError& e) {
        EXPECT_TRUE(e.message().contains(q("42"))) << (e.message()).toStdString();
    }
    EXPECT_THROW(dm->BUCHUNG_AUSGEBEN(q("R100"), tqzopdm_ausgabeart(7), true, true), EmopdmError);
    // None of the three calls may leave a document behind. The filter is needed because the
    // template lies in the same folder.
    EXPECT_TRUE(QDir(files.path()).entryList({q("*.pdf")}, QDir::Files).isEmpty());
}

} // namespace
