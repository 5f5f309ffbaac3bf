// The booking cockpit of TopDM on both drivers, with a recording host: single and collective
// bookings per side, the run number, excluded orders, the lock between two workstations, and
// what a failing booking leaves.
#include "erpmodules/opDMunit.h"

#include "foundation/qzForm.h"
#include "foundation/qzNRKunit.h"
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

#include <gtest/gtest.h>

using qz::rtl::EncodeDate;
using qz::rtl::Variant;
using qz::test::q;

namespace {

// No output in these tests: each booking's print request would only be recorded.
class CockpitOpDM : public TopDM {
public:
    QString BUCHUNG_AUSGEBEN(const QString&, tqzopdm_ausgabeart, bool, bool) override { return QString(); }
};

struct CockpitHostCall {
    QString what;
    QStringList args;
    bool inTransaction = false;
};

class CockpitTest : public ::testing::Test {
protected:
    // The settings, the tax codes, the branch record and the number ranges must be in place before
    // the module is initialized. Each test adds its own partners, orders and lines.
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        user.vUSERID = 7;
        user.vANMELDERNAME = q("meier");
        mainForm = std::make_unique<tqzRibbonForm>();
        mainForm->setADSDataBase(&conn);
        qz::ui::setMainForm(mainForm.get());
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        conn.execute(
            q("INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt 19'), (0, 0, 'frei')"));
        // A code whose validity ended in 2001. A line that uses it cannot be booked, which the
        // test of failing bookings relies on.
        conn.execute(q("INSERT INTO steuercodes (stcode, steuer, text, bisdatum) VALUES (7, 7, 'alt', ?)"),
                     {Variant::fromDate(EncodeDate(2001, 1, 1))});
        conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
        nldaten.setConnection(&conn);
        nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
        nldaten.open();
        // These two helpers are needed for the number ranges alone and end with SetUp. nrk holds a
        // pointer to sql and is declared after it, so it is destroyed first.
        tqzADSSQLfunctionContainer sql;
        sql.setADSConnection(&conn);
        tqzNRK nrk;
        nrk.setQzINI(&zini);
        nrk.setQzSQL(&sql);
        nrk.fLogonuserdata = &user;
        // Prefix and digit pattern give the numbers the tests expect: R0001 for the first invoice
        // and G0001 for the first credit note.
        nrk.NRKCHECK(400, q("Rechnungen"), q("R"), q("0000"), 102, false, false);
        nrk.NRKCHECK(420, q("Gutschriften"), q("G"), q("0000"), 102, false, false);
        dm = new CockpitOpDM();
        initialize(*dm, conn);
    }
    void TearDown() override {
        // Deleted while the connection and settings it points to are alive. The message handler
        // captures this fixture, so it is removed as well.
        delete dm.data();
        qz::ui::setMessageHandler({});
        qz::ui::setMainForm(nullptr);
    }

    // Used for the fixture's module and for the second module in the lock tests. The callbacks of
    // both write into the same host list.
    void initialize(TopDM& vdm, tqzAdsConnection& vconn) {
        vdm.Initialize(
            QString(), false, &vconn, nullptr, &user, &nldaten, &zini, nullptr,
            [this](qz::rtl::Component*, int m, const QString& e, const QString&, const Variant& d,
                   const c__TriggerConstants&, const c__TriggerComponents&) {
                // The transaction state is read from the fixture's connection, even when the
                // calling module works on another one.
                host << CockpitHostCall{q("return"), {e, QString::number(m)}, conn.transactionActive()};
                // Stands in for a script that replaces the partner query. With partnerQuery empty,
                // the default passed in goes back unchanged and the module uses its own query.
                if (e == QLatin1String("onkbkunden_select_query") && !partnerQuery.isEmpty())
                    return Variant(partnerQuery);
                return d;
            },
            nullptr, nullptr, nullptr,
            [this](const QString& a, int m, bool g, bool r, const QString& x, int t) {
                host << CockpitHostCall{
                    q("posthread"),
                    {a, QString::number(m), QString::number(g), QString::number(r), x, QString::number(t)},
                    conn.transactionActive()};
            },
            [this](const QString& a, const QString& d, const QString& t, double, int, const QString&, int,
                   int) {
                host << CockpitHostCall{q("sendungstatus"), {a, d, t}, conn.transactionActive()};
                // The status report of a booking is the point where a test can step into a running
                // batch, as it comes between two bookings.
                if (duringBatch) {
                    // The hook is taken out and cleared before it is called, so it runs once even
                    // if the hook itself or a later booking reports a status again. The local copy
                    // keeps it alive during the call.
                    auto once = std::move(duringBatch);
                    duringBatch = nullptr;
                    once();
                }
            });
    }
    QList<CockpitHostCall> hostCalls(const char* what) const {
        QList<CockpitHostCall> out;
        for (const CockpitHostCall& c : host)
            if (c.what == QLatin1String(what)) out << c;
        return out;
    }

    // bkartfz governs the invoice side and bkartff the credit note side: 0 gives a booking per
    // order, 9 a collective one. The payment terms differ too, 10 days against 30, so a mix-up of
    // the sides shows in the due date.
    void partner(int k, const char* kurz, int bkartfz, int bkartff, int zziel = 10) {
        conn.execute(q("INSERT INTO adressen (k_nummer, k_kurz, bkartfz, bkartff, k_zziel, k_zzieltext, "
                       "k_zziel_kred, k_zzieltext_kred) VALUES (?, ?, ?, ?, ?, '10 Tage', 30, '30 Tage')"),
                     {k, q(kurz), bkartfz, bkartff, zziel});
    }
    // A redatum of 0 stores null for both dates. Otherwise the credit note date is a day after the
    // invoice date, so the two can be told apart. The loading date is fixed at 2 January 2026.
    void order(const char* apos, int modul, qz::rtl::TDateTime redatum, int status = 0) {
        conn.execute(
            q("INSERT INTO positionen (a_pos, nl, modul, pos_status, redatum, gudatum, a_ladedate) VALUES "
              "(?, 1, ?, ?, ?, ?, ?)"),
            {q(apos), modul, status, redatum > 0 ? Variant::fromDate(redatum) : Variant::null(),
             redatum > 0 ? Variant::fromDate(redatum + 1) : Variant::null(),
             Variant::fromDate(EncodeDate(2026, 1, 2))});
    }
    // A released line; the revenue side when table is "posfz".
    void released(const char* table, const char* apos, int partnerNo, double betrag, int stcode = 19) {
        // The revenue side names its partner in fz and fzkurz, the cost side in ff and ffkurz.
        const bool revenue = QLatin1String(table) == QLatin1String("posfz");
        // bkok 1 without a number marks a line as released. The short name x is not the partner's
        // own, so a booking showing Einzel has taken it from adressen. The text contains an
        // apostrophe on purpose.
        conn.execute(q("INSERT INTO ") + q(table) +
                         (revenue ? q(" (a_pos, nl, fz, fzkurz") : q(" (a_pos, nl, ff, ffkurz")) +
                         q(", text, betrag, stcode, bkok) VALUES (?, 1, ?, 'x', 'Fracht''s', ?, ?, 1)"),
                     {q(apos), partnerNo, betrag, stcode});
    }
    QString column(const QString& sql, const QList<Variant>& params = {}) {
        return qz::test::bookingTestRows(conn, sql, params);
    }
    QString day(qz::rtl::TDateTime d) { return qz::rtl::FormatDateTime(q("yyyy-mm-dd"), d); }
    // The marker of a running batch, which holds the identity of whoever runs it and is empty when
    // none does.
    QString running() {
        return zini.readini(253, -1, q("status"), q("running"), Variant(QString())).toString();
    }

    // Declared first and so destroyed last, after the connection and the objects that use it.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzAdsQuery nldaten;
    std::unique_ptr<tqzRibbonForm> mainForm;
    QPointer<CockpitOpDM> dm;
    QList<CockpitHostCall> host;
    QStringList dialogs;
    QString partnerQuery;
    // Set by a test to act in the middle of a batch; it fires at the first status report.
    std::function<void()> duringBatch;
};

TEST_F(CockpitTest, SingleAndCollectivePartnersPerSide) {
    partner(10, "Einzel", 0, 0);
    // Collective on the invoice side, single on the credit note side.
    partner(20, "Sammel", 9, 0);
    const auto d1 = EncodeDate(2026, 3, 1), d2 = EncodeDate(2026, 3, 2), d3 = EncodeDate(2026, 3, 3);
    order("A1", 1, d1);
    order("A2", 1, d2);
    order("A3", 3, d3);
    // Status 999 excludes the order from booking. Its released line of 70 must turn up in no
    // invoice.
    order("A4", 1, d1, 999);
    order("B1", 1, d1);
    order("B2", 1, d2);
    for (const char* a : {"A1", "A2", "A3"})
        released("posfz", a, 10, 100);
    // A second line for A1, which belongs on the same invoice: 100 + 50 = 150.
    released("posfz", "A1", 10, 50);
    released("posff", "A1", 10, 40);
    released("posfz", "A4", 10, 70);
    // Two orders of the collective partner, summed on one invoice: 10 + 20 = 30.
    released("posfz", "B1", 20, 10);
    released("posfz", "B2", 20, 20);
    // The batch takes this value as its run number and stores the next one, so the bookings carry
    // 5 and the setting ends at 6.
    zini.writeini(253, -1, q("setup"), q("bknolast"), QString(), Variant(5));

    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    const QString today = day(qz::rtl::Date());
    // Three invoices of the single partner dated from their orders, one credit note apart, one
    // collective invoice of module 9 dated today; every booking of run 5.
    EXPECT_EQ(column(q("SELECT buno, opa, art, modul, a_pos, knummer, kkurz, bnetto, bkno, zzieltext FROM op "
                       "ORDER BY buno")),
              q("G0001|1|1|1|A1|10|Einzel|40|5|30 Tage,"
                "R0001|0|0|1|A1|10|Einzel|150|5|10 Tage,R0002|0|0|1|A2|10|Einzel|100|5|10 Tage,"
                "R0003|0|0|3|A3|10|Einzel|100|5|10 Tage,R0004|0|2|9||20|Sammel|30|5|10 Tage"));
    // The dates are read as values and formatted here, so the result is the same on both drivers.
    tqzAdsQuery dates;
    dates.setConnection(&conn);
    dates.setSqlText(q("SELECT buno, redatum, m1datum FROM op ORDER BY buno"));
    dates.open();
    QStringList got;
    for (dates.first(); !dates.eof(); dates.next())
        got << dates.field(0)->asString() + q(":") + day(dates.field(1)->asDateTime()) + q(">") +
                   day(dates.field(2)->asDateTime());
    // The due date is the booking date plus the payment term of the side. G0001 is dated d1 + 1
    // and falls due 30 days later, at d1 + 31; R0001 is dated d1 and falls due at d1 + 10.
    EXPECT_EQ(got, QStringList({q("G0001:") + day(d1 + 1) + q(">") + day(d1 + 31),
                                q("R0001:") + day(d1) + q(">") + day(d1 + 10),
                                q("R0002:") + day(d2) + q(">") + day(d2 + 10),
                                q("R0003:") + day(d3) + q(">") + day(d3 + 10),
                                q("R0004:") + today + q(">") + day(qz::rtl::Date() + 10)}));
    // Lines booked and marked; the excluded order's line is never taken.
    EXPECT_EQ(column(q("SELECT a_pos, bkok, reno, bkno, bkuserid FROM posfz ORDER BY mindex")),
              q("A1|1|R0001|0|0,A2|1|R0002|0|0,A3|1|R0003|0|0,A1|1|R0001|0|0,A4|1||0|0,B1|1|R0004|0|0,"
                "B2|1|R0004|0|0"));
    // The run number 5 and the user 7 are stored on the booking's lines, while bkno and bkuserid
    // of the order lines stay 0. The apostrophe of the text becomes a blank.
    EXPECT_EQ(
        column(q("SELECT a_pos, text, bkno, bkuserid, bkok FROM op_u WHERE buno = 'R0004' ORDER BY a_pos")),
        q("B1|Fracht s|5|7|2,B2|Fracht s|5|7|2"));
    EXPECT_EQ(column(q("SELECT guno, bkok FROM posff")), q("G0001|1"));
    EXPECT_EQ(zini.readini(253, -1, q("setup"), q("bknolast"), Variant(0)).toInt(), 6);
    EXPECT_EQ(column(q("SELECT type, id, vvalue, hour, modul, nl FROM sys_operations WHERE id = 'B2'")),
              q("1|B2|BUNO=\"R0004\"|0|1|1"));
    // This matches the number of booked lines: six in posfz, where A1 counts twice, and one in
    // posff. The line of A4 adds none.
    EXPECT_EQ(column(q("SELECT COUNT(*) FROM sys_operations")), q("7"));
    // Order numbers written back where every line of the side carries one.
    EXPECT_EQ(column(q("SELECT a_pos, reno, guno FROM positionen ORDER BY a_pos")),
              q("A1|R0001|G0001,A2|R0002|,A3|R0003|,A4||,B1|R0004|,B2|R0004|"));
    // Host: every callback outside a transaction (scripts of the creation run inside it); each
    // order once to the order update at the end.
    for (const CockpitHostCall& c : host) {
        // Return-value scripts are left out of this check, because some are called while a booking
        // is being written.
        if (c.what != q("return")) {
            EXPECT_FALSE(c.inTransaction) << c.what.toStdString() << " " << c.args.join(u'|').toStdString();
        }
    }
    QStringList posthread;
    // The last argument picks the order update at the end; calls with another value there are
    // ignored. A1 appears once although it has an invoice and a credit note.
    for (const CockpitHostCall& c : hostCalls("posthread"))
        if (c.args.value(5) == q("1")) posthread << c.args.join(u'|');
    EXPECT_EQ(posthread, QStringList({q("A1|0|1|0||1"), q("A2|0|1|0||1"), q("A3|0|1|0||1"), q("B1|0|1|0||1"),
                                      q("B2|0|1|0||1")}));
    QStringList status;
    // Other status texts are reported too, so the list is reduced to those that name a new
    // booking.
    for (const CockpitHostCall& c : hostCalls("sendungstatus"))
        if (c.args.value(2).contains(q("erstellt durch")))
            status << c.args.value(0) + q(":") + c.args.value(2);
    EXPECT_TRUE(status.contains(q("B2:\"R0004\" erstellt durch meier"))) << status.join(u',').toStdString();
    // The marker must be empty after a normal end, or the next start would find the identity of a
    // batch that no longer runs.
    EXPECT_EQ(running(), QString());

    // A second run finds only the excluded order's line (the partner query counts it) and books
    // nothing.
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    // No error text here, in contrast to the No Data! that a batch without any partner reports.
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    EXPECT_EQ(column(q("SELECT COUNT(*) FROM op")), q("5"));
    EXPECT_EQ(column(q("SELECT bkok, reno FROM posfz WHERE a_pos = 'A4'")), q("1|"));
}

TEST_F(CockpitTest, ASecondWorkstationIsRefusedWhileTheFirstRuns) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    order("A2", 1, EncodeDate(2026, 3, 2));
    released("posfz", "A1", 10, 100);
    released("posfz", "A2", 10, 100);
    // A connection of its own makes the second module a separate workstation as far as the
    // database lock is concerned.
    tqzAdsConnection conn2;
    db.connect(conn2);
    // Declared after conn2 and so destroyed before it.
    CockpitOpDM other;
    initialize(other, conn2);
    QString seenWhileRunning;
    // The second cockpit starts while the first is between its bookings.
    duringBatch = [&] {
        // Runs inside the status callback of the first batch, so the text is captured before the
        // first batch goes on to its next order.
        other.Buchungskockpit_AlleBuchungen_Erzeugen();
        seenWhileRunning = other.qzopdm_Buchungskockpit_Fehler();
    };
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    // The message names the holder of the lock. The part that depends on the machine lies between
    // the two texts compared here.
    EXPECT_TRUE(seenWhileRunning.startsWith(
        q("Es wird gerade eine Buchungserstellung (BU-Kockpit) durchgeführt: PC-USERNAME: ")))
        << seenWhileRunning.toStdString();
    EXPECT_TRUE(seenWhileRunning.endsWith(q("VRAX-USER: meier\rVorgang abgebrochen!\r")));
    // The refused start disturbed nothing: the first batch books both orders.
    EXPECT_EQ(column(q("SELECT a_pos, reno, bkok FROM posfz ORDER BY mindex")), q("A1|R0001|1,A2|R0002|1"));
    EXPECT_EQ(column(q("SELECT COUNT(*) FROM op")), q("2"));
    // Afterwards the other workstation runs and finds nothing to book.
    other.Buchungskockpit_AlleBuchungen_Erzeugen();
    // The lock is free again, so the second module gets as far as selecting and finds no released
    // line.
    EXPECT_EQ(other.qzopdm_Buchungskockpit_Fehler(), q("No Data!\r"));
    EXPECT_EQ(running(), QString());
}

// A second module of the same program on the same connection (a script started from the batch)
// shares the connection's lock, yet is refused like another workstation: it must neither run nor
// take the running batch's lines for those of one that ended.
TEST_F(CockpitTest, ASecondBatchOnTheSameConnectionIsRefused) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    order("A2", 1, EncodeDate(2026, 3, 2));
    released("posfz", "A1", 10, 100);
    released("posfz", "A2", 10, 100);
    CockpitOpDM nested;
    // The difference to the test before: this module gets the same connection as the running one,
    // so the database lock alone cannot keep them apart.
    initialize(nested, conn);
    QString seenWhileRunning;
    duringBatch = [&] {
        nested.Buchungskockpit_AlleBuchungen_Erzeugen();
        seenWhileRunning = nested.qzopdm_Buchungskockpit_Fehler();
    };
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    EXPECT_TRUE(
        seenWhileRunning.startsWith(q("Es wird gerade eine Buchungserstellung (BU-Kockpit) durchgeführt: ")))
        << seenWhileRunning.toStdString();
    EXPECT_TRUE(seenWhileRunning.endsWith(q("VRAX-USER: meier\rVorgang abgebrochen!\r")));
    // Both lines are booked once and in order. If the nested batch had released the lines already
    // taken, the numbers would not come out like this.
    EXPECT_EQ(column(q("SELECT a_pos, reno, bkok FROM posfz ORDER BY mindex")), q("A1|R0001|1,A2|R0002|1"));
    EXPECT_EQ(running(), QString());
}

TEST_F(CockpitTest, TheIdentityOfARunThatEndedAbnormallyIsTakenOver) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    released("posfz", "A1", 10, 100);
    // Leaves the marker of a batch that is no longer alive. The text by itself must not block a
    // start, as nobody holds the lock behind it.
    zini.writeini(253, -1, q("status"), q("running"), QString(), Variant(q("PC-USERNAME: abgestuerzt")));
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    EXPECT_EQ(column(q("SELECT reno FROM posfz")), q("R0001"));
    // The new batch replaces the old identity with its own and clears it at the end.
    EXPECT_EQ(running(), QString());
}

// The lines a run that ended abnormally had taken (2, no number) are offered again before the next
// run selects; lines of other branches and booked lines stay as they are.
TEST_F(CockpitTest, TheLinesTakenByARunThatEndedAbnormallyAreBookedByTheNext) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    order("A2", 1, EncodeDate(2026, 3, 2));
    released("posfz", "A1", 10, 100);
    released("posfz", "A2", 10, 100);
    // Puts both lines into the state of a batch that stopped halfway: taken with 2, but without a
    // number.
    conn.execute(q("UPDATE posfz SET bkok = 2"));
    // The same state in branch 2, which a batch of branch 1 must not touch.
    conn.execute(q("INSERT INTO posfz (a_pos, nl, fz, betrag, stcode, bkok) VALUES ('A2', 2, 10, 5, 19, 2)"));
    // Also 2, but with a number, so the line counts as booked and must not be offered again.
    conn.execute(
        q("INSERT INTO posfz (a_pos, nl, fz, betrag, stcode, bkok, reno) VALUES ('A2', 1, 10, 5, 19, 2, "
          "'R9')"));
    zini.writeini(253, -1, q("status"), q("running"), QString(), Variant(q("PC-USERNAME: abgestuerzt")));
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
    // The first two lines are booked and end at 1. The line of branch 2 and the one under R9 keep
    // their 2.
    EXPECT_EQ(column(q("SELECT a_pos, nl, reno, bkok FROM posfz ORDER BY mindex")),
              q("A1|1|R0001|1,A2|1|R0002|1,A2|2||2,A2|1|R9|2"));
    EXPECT_EQ(running(), QString());
}

TEST_F(CockpitTest, AFailingBookingLeavesNothingAndIsReported) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    order("A2", 1, EncodeDate(2026, 3, 2));
    order("A3", 1, EncodeDate(2026, 3, 3));
    released("posfz", "A1", 10, 100);
    released("posfz", "A2", 10, 100);
    released("posfz", "A3", 10, 100, 7); // tax code no longer valid
    // The operations row of A2 fails after its booking was written.
    if (db.onPostgres()) {
        conn.execute(q("CREATE FUNCTION qz_fail_a2() RETURNS trigger AS $$ BEGIN IF NEW.id = 'A2' THEN RAISE "
                       "EXCEPTION 'eingeschleuster Fehler'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql"));
        conn.execute(
            q("CREATE TRIGGER qz_fail_a2 BEFORE INSERT ON sys_operations FOR EACH ROW EXECUTE FUNCTION "
              "qz_fail_a2()"));
    } else {
        // The same failure in the SQLite dialect. ABORT undoes the failing statement but leaves
        // the transaction open, so the rows of the booking written before it disappear only if the
        // batch rolls back.
        conn.execute(q("CREATE TRIGGER qz_fail_a2 BEFORE INSERT ON sys_operations WHEN NEW.id = 'A2' BEGIN "
                       "SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END"));
    }
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    // Each error ends with a carriage return, so the empty piece after the last one is skipped.
    const QStringList errors = dm->qzopdm_Buchungskockpit_Fehler().split(u'\r', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 2) << dm->qzopdm_Buchungskockpit_Fehler().toStdString();
    EXPECT_TRUE(errors[0].startsWith(q("Buchung nicht erstellt: Partner 10, Auftrag A2: ")))
        << errors[0].toStdString();
    // The text of the database error is passed on in the report.
    EXPECT_TRUE(errors[0].contains(q("eingeschleuster Fehler")));
    EXPECT_TRUE(errors[1].startsWith(q("Buchung nicht erstellt: Partner 10, Auftrag A3: ")))
        << errors[1].toStdString();
    // Only A1 is booked; the others are released again, no row of their bookings stays, and the
    // number of the failed A2 is drawn again.
    EXPECT_EQ(column(q("SELECT buno, a_pos FROM op")), q("R0001|A1"));
    // One line, that of A1. The lines written for A2 before the failure were rolled back with its
    // booking.
    EXPECT_EQ(column(q("SELECT COUNT(*) FROM op_u")), q("1"));
    EXPECT_EQ(column(q("SELECT a_pos, reno, bkok FROM posfz ORDER BY mindex")), q("A1|R0001|1,A2||1,A3||1"));
    EXPECT_EQ(column(q("SELECT id FROM sys_operations")), q("A1"));
    // Status reports go out for finished bookings, so the failed orders must not appear here.
    for (const CockpitHostCall& c : hostCalls("sendungstatus"))
        EXPECT_EQ(c.args.value(0), q("A1"));
    EXPECT_EQ(running(), QString());
}

TEST_F(CockpitTest, APartnerQueryReplacementThatIsNotOneSelectIsRefused) {
    partner(10, "Einzel", 0, 0);
    order("A1", 1, EncodeDate(2026, 3, 1));
    released("posfz", "A1", 10, 100);
    for (const char* bad : {"DELETE FROM posfz", "SELECT 1; DELETE FROM posfz"}) {
        // One text is no SELECT at all, the other hides a second statement behind a SELECT. Both
        // would empty posfz if they were run.
        partnerQuery = q(bad);
        dm->Buchungskockpit_AlleBuchungen_Erzeugen();
        EXPECT_TRUE(dm->qzopdm_Buchungskockpit_Fehler().startsWith(q("onkbkunden_select_query"))) << bad;
        // The line is still there, released and without a number, so neither the DELETE nor a
        // booking took place.
        EXPECT_EQ(column(q("SELECT COUNT(*) FROM posfz WHERE bkok = 1 AND reno IS NULL")), q("1")) << bad;
    }
    // A replacement without rows ends the batch as "No Data!".
    partnerQuery = q("SELECT k_nummer FROM adressen WHERE 1 = 0");
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), q("No Data!\r"));
    const QList<CockpitHostCall> calls = hostCalls("return");
    ASSERT_FALSE(calls.isEmpty());
    // The event is raised with module number 21.
    EXPECT_EQ(calls.first().args, QStringList({q("onkbkunden_select_query"), q("21")}));
    EXPECT_EQ(running(), QString());
}

TEST_F(CockpitTest, BookingDateFallsBackToTheLoadingDateByTheSettingsAndCollectiveCreditNotes) {
    // Single invoices, collective credit notes.
    partner(10, "Einzel", 0, 9);
    order("A1", 1, 0); // no invoice or credit note date
    order("A2", 1, 0);
    released("posfz", "A1", 10, 100);
    released("posff", "A1", 10, 30);
    released("posff", "A2", 10, 20);
    const QString today = day(qz::rtl::Date()), loading = day(EncodeDate(2026, 1, 2));
    // With the setting at 0 an order without an invoice date is booked with today's date, with 1
    // at its loading date.
    struct Case {
        int setting;
        QString invoiceDate;
    } cases[] = {{0, today}, {1, loading}};
    for (const Case& c : cases) {
        // Releases the same lines again for the next setting. The number ranges are not reset, so
        // the query below leaves out buno.
        conn.execute(q("DELETE FROM op"));
        conn.execute(q("UPDATE posfz SET reno = NULL, bkok = 1"));
        conn.execute(q("UPDATE posff SET guno = NULL, bkok = 1"));
        zini.writeini(102, -1, q("BU"), q("STDBUDATUMART"), QString(), Variant(c.setting));
        // The credit note has a setting of its own. It changes too, yet the expected date of the
        // collective credit note stays the same.
        zini.writeini(102, -1, q("BU"), q("STDBUDATUMARTGU"), QString(), Variant(c.setting));
        dm->Buchungskockpit_AlleBuchungen_Erzeugen();
        EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(), QString());
        tqzAdsQuery r;
        r.setConnection(&conn);
        r.setSqlText(q("SELECT opa, art, modul, a_pos, redatum, bnetto FROM op ORDER BY opa"));
        r.open();
        QStringList got;
        // The amount 50 is the sum of the two credit note lines, 30 for A1 and 20 for A2. A
        // collective booking has no order number, so its a_pos is empty.
        for (r.first(); !r.eof(); r.next())
            got << QStringLiteral("%1|%2|%3|%4|%5|%6")
                       .arg(r.field(0)->asString(), r.field(1)->asString(), r.field(2)->asString(),
                            r.field(3)->asString(), day(r.field(4)->asDateTime()), r.field(5)->asString());
        // The collective credit note (kind 3, module 9) is always dated today.
        EXPECT_EQ(got,
                  QStringList({q("0|0|1|A1|") + c.invoiceDate + q("|100"), q("1|3|9||") + today + q("|50")}))
            << c.setting;
    }
}

TEST_F(CockpitTest, ARequiredAccountMissingKeepsOnlyThatBookingBack) {
    partner(10, "Einzel", 0, 0);
    for (const char* a : {"A1", "A2", "A3"}) {
        order(a, 1, EncodeDate(2026, 3, 1));
        released("posfz", a, 10, 100);
    }
    // A2 alone is left without an account.
    conn.execute(q("UPDATE posfz SET kst = '8400' WHERE a_pos <> 'A2'"));
    // Turns the account into a required entry; the line of A2 then fails the check before its
    // booking is created.
    zini.writeini(102, -1, q("SETUP"), q("opktom"), QString(), Variant(1));
    dm->Buchungskockpit_AlleBuchungen_Erzeugen();
    EXPECT_EQ(dm->qzopdm_Buchungskockpit_Fehler(),
              q("Buchung nicht erstellt: Partner 10, Auftrag A2: ") + qzbumText("strt_id_0021") + q("\r"));
    // A3 gets R0002, so the booking held back leaves no gap in the numbers, and the line of A2 is
    // released again.
    EXPECT_EQ(column(q("SELECT a_pos, reno, bkok FROM posfz ORDER BY mindex")),
              q("A1|R0001|1,A2||1,A3|R0002|1"));
    EXPECT_EQ(dm->qzopdm_BuchungErstellen_Checkup_Fehler(), QString()); // the last booking passed
}

} // namespace
