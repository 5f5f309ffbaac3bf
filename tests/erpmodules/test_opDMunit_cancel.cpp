// Cancelling a booking (checks, the order line reset by kind, pallets, what the host and the
// print see, a failure in the middle), and the dunning run, on both drivers.
#include "erpmodules/opDMunit.h"

#include "foundation/qzForm.h"
#include "platform/db/db_error.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/std_adapters_ui.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;

namespace {

// Records each output call with what the database and the memory copy hold at that moment.
class CancelRecordingOpDM : public TopDM {
public:
    // Builds one line per output request, such as R1/0/0/1 op=2 mem=2 lines=3: the four arguments,
    // then the status in the table, the status in the memory copy and the number of booking lines
    // in memory. The base method is not called, so nothing is printed.
    QString BUCHUNG_AUSGEBEN(const QString& vBUNO, tqzopdm_ausgabeart vAusgabeArt, bool vdoLoad_OP_Table,
                             bool vdoEmptyMemTables) override {
        // The status is read with a separate query on the module's own connection, so a difference
        // between the table and the copy in tOP shows up in the string. A dash stands for no row.
        QString stored;
        tqzAdsQuery r;
        r.setConnection(ADSDataBase());
        r.setSqlText(QStringLiteral("SELECT status FROM op WHERE buno = :buno"));
        r.setParamValue(QStringLiteral("buno"), vBUNO);
        r.open();
        stored = r.isEmpty() ? QStringLiteral("-") : r.field(0)->asString();
        // Fields are read from the current row, so the cursor goes to the first one before STATUS
        // is taken.
        tOP->first();
        outputs << QStringLiteral("%1/%2/%3/%4 op=%5 mem=%6 lines=%7")
                       .arg(vBUNO)
                       .arg(int(vAusgabeArt))
                       .arg(vdoLoad_OP_Table)
                       .arg(vdoEmptyMemTables)
                       .arg(stored)
                       .arg(tOP->isEmpty() ? QStringLiteral("-")
                                           : tOP->fieldByName(QStringLiteral("STATUS"))->asString())
                       .arg(tOPU->recordCount());
        // The caller gets back the number it passed in.
        return vBUNO;
    }
    QStringList outputs;
};

struct CancelHostCall {
    QString what;
    QStringList args;
    // Sampled from the connection at the moment of the call. hostCalls turns it into the suffix
    // (open), so an expected string without that suffix also proves that the call came outside a
    // transaction.
    bool inTransaction = false;
};

class OpDMCancelTest : public ::testing::Test {
protected:
    // The order matters: the connection comes first because the settings, the trigger system, the
    // form and the module all receive a pointer to it, and nldaten has its row and is open before
    // Initialize gets it.
    void SetUp() override {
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
        // Replaces the message boxes. Confirmations get confirmAnswer, other messages their
        // default result, and each text is kept in dialogs in the order shown.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.type == qz::ui::MsgDlgType::Confirmation ? confirmAnswer : r.defaultResult;
        });
        // Stands in for the reason prompt. The prompt is recorded before the answer is chosen, so
        // a cancelled prompt still appears in dialogs. Returning false leaves value untouched, as
        // when the user closes the input box.
        setScriptInputHandler([this](const QString& caption, const QString& prompt, QString& value) {
            dialogs << q("input:") + caption + q("/") + prompt;
            if (!reasonGiven) return false;
            value = reason;
            return true;
        });
        // This row must exist before nldaten is opened below, or the module would be started with
        // an empty branch record.
        conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
        nldaten.setConnection(&conn);
        nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
        nldaten.open();
        // The QPointer does not own the module. TearDown deletes it.
        dm = new CancelRecordingOpDM();
        // The event and return-value callbacks record the call and then hand it to the trigger
        // system, so scripts stored in triggersystem really run. The log and order update
        // callbacks are recorded and go no further.
        dm->Initialize(
            QString(), false, &conn, nullptr, &user, &nldaten, &zini,
            [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const QString& d,
                   const c__TriggerConstants& c, const c__TriggerComponents& k) {
                // The recorded form is event, module number, then name=value for each constant,
                // for example onbuchungstorno|2|vbuno=R1|vapos=A1.
                QStringList args{e, QString::number(m)};
                for (const __TriggerConstants& x : c)
                    args << x.vname + q("=") + x.vwert.toString();
                // Recorded before the script runs, so the transaction state is the one the host
                // sees on entry.
                record(q("event"), args);
                ts.Run_OnFunction(s, m, e, i, d, c, k);
            },
            [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const Variant& d,
                   const c__TriggerConstants& c, const c__TriggerComponents& k) {
                record(q("return"), {e, QString::number(m)});
                return ts.Run_OnFunction_ReturnValue(s, m, e, i, d, c, k);
            },
            nullptr,
            [this](int m, const QString& s, const QString& t, int n) {
                record(q("erplog"), {QString::number(m), s, t, QString::number(n)});
            },
            nullptr,
            [this](const QString& a, int m, bool g, bool r, const QString& x, int t) {
                // The flags are stored as 0 or 1: A1|0|1|0||1 reads as text A1, number 0, true,
                // false, an empty text and 1.
                record(q("posthread"), {a, QString::number(m), QString::number(g), QString::number(r), x,
                                        QString::number(t)});
            });
    }
    // The module goes first, while the connection, settings, user data and queries it was given
    // still exist; the members are destroyed after TearDown. The handlers capture this fixture and
    // must be unset before it ends. If SetUp stopped early, dm is null and delete does nothing.
    void TearDown() override {
        delete dm.data();
        setScriptInputHandler({});
        qz::ui::setMessageHandler({});
        qz::ui::setMainForm(nullptr);
    }
    void record(const QString& what, const QStringList& args) {
        host << CancelHostCall{what, args, conn.transactionActive()};
    }
    // Returns the calls of one kind in the order they came in, with the arguments joined by a bar.
    QStringList hostCalls(const char* what) const {
        QStringList out;
        for (const CancelHostCall& c : host)
            if (c.what == QLatin1String(what))
                out << c.args.join(u'|') + (c.inTransaction ? q("(open)") : q(""));
        return out;
    }
    // A stored booking with lines on the orders' line keys (mindex, order).
    void storeBooking(const char* buno, int art, int modul = 1, int nl = 1, double gross = 119,
                      double paid = 0, int sepa = 0,
                      std::initializer_list<std::pair<int, const char*>> lines = {}) {
        // Status and ope start at 1, so a cancellation shows as 2 and a withdrawn export mark as
        // 0. The opa value follows the kind: 1 for kinds 1, 3, 4, 80 and 91, otherwise 0.
        conn.execute(
            q("INSERT INTO op (buno, nl, opa, modul, art, status, bnetto, bbrutto, bbezahlt, sepa_status, "
              "ope, knummer) VALUES (?, ?, ?, ?, ?, 1, 100, ?, ?, ?, 1, 5)"),
            {q(buno), nl, art == 1 || art == 3 || art == 4 || art == 80 || art == 91 ? 1 : 0, modul, art,
             gross, paid, sepa});
        // omindex holds the mindex of the order line, which together with a_pos ties the booking
        // line to posfz or posff. An empty list stores a booking without lines.
        for (const auto& [mindex, apos] : lines)
            conn.execute(
                q("INSERT INTO op_u (buno, a_pos, omindex, status, bnetto, stcode) VALUES (?, ?, ?, 1, 50, "
                  "19)"),
                {q(buno), q(apos), mindex});
    }
    // number is a column name, reno for posfz and guno for posff. Table and column names cannot be
    // bound as parameters, so they are joined into the text while the values are bound. bkok
    // starts at 1, so a reset line shows as 0.
    void orderLine(const char* table, const char* number, int mindex, const char* apos, const char* buno,
                   int status = 2) {
        conn.execute(q("INSERT INTO ") + q(table) + q(" (mindex, a_pos, nl, status, bkok, ") + q(number) +
                         q(") VALUES (?, ?, 1, ?, 1, ?)"),
                     {mindex, q(apos), status, q(buno)});
    }
    // Gives null both for no row and for a null field, so a check for not null proves that the row
    // and its value exist.
    Variant scalar(const QString& sql) {
        tqzAdsQuery r;
        r.setConnection(&conn);
        r.setSqlText(sql);
        r.open();
        return r.isEmpty() ? Variant::null() : r.field(0)->value();
    }
    // Joins fields with a bar and rows with a comma. A null field prints as an empty text, so
    // queries wrap a column in ifnull where null has to be told from empty.
    QString column(const QString& sql) {
        tqzAdsQuery r;
        r.setConnection(&conn);
        r.setSqlText(sql);
        r.open();
        QStringList out;
        for (r.first(); !r.eof(); r.next()) {
            QStringList row;
            for (int c = 0; c < r.fieldCount(); ++c)
                row << r.field(c)->asString();
            out << row.join(u'|');
        }
        return out.join(u',');
    }
    // Gives status, cancel reason, export mark and SEPA mark, then the number of rows in posstati.
    // That count covers the whole table, not just this booking, so tests that loop over cases
    // empty the table first.
    QString bookingState(const char* buno) {
        return column(q("SELECT status, ifnull(storno_text, '-'), ope, sepa_status FROM op WHERE buno = '") +
                      q(buno) + q("'")) +
               q(" stati=") + scalar(q("SELECT COUNT(*) FROM posstati")).toString();
    }

    // Members are destroyed in reverse order, so the database outlives the connection, and the
    // connection outlives the settings, trigger system and query that use it.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzERPTriggerSystem ts;
    tqzAdsQuery nldaten;
    std::unique_ptr<tqzRibbonForm> mainForm;
    QPointer<CancelRecordingOpDM> dm;
    QList<CancelHostCall> host;
    QStringList dialogs;
    int confirmAnswer = qz::ui::mrYes;
    bool reasonGiven = true;
    // The apostrophe is deliberate test data: the cancellation is expected to store the reason
    // without it, as Kundes Fehler.
    QString reason = q("Kunde's Fehler");
};

// ---------------------------------------------------------------- cancelling

TEST_F(OpDMCancelTest, CancellingMarksTheBookingResetsItsLinesAndPrintsAfterTheCommit) {
    // The booking has two lines on order A1 and one on A2, and a SEPA mark of -1, which must not
    // block the cancellation and must end as 0.
    storeBooking("R1", 0, 1, 1, 119, 0, -1, {{11, "A1"}, {12, "A1"}, {13, "A2"}});
    orderLine("posfz", "reno", 11, "A1", "R1");
    orderLine("posfz", "reno", 12, "A1", "R1");
    orderLine("posfz", "reno", 13, "A2", "R0"); // another number, but a line of the booking
    orderLine("posfz", "reno", 14, "A2", "R1"); // not a line of the booking, but its number
    orderLine("posfz", "reno", 15, "A3", "R9"); // neither
    orderLine("posff", "guno", 11, "A1", "G1"); // the cost side stays
    // A1 carries the number of the cancelled booking and loses it; A2 carries R2 and must keep it,
    // although a line of A2 belongs to the booking.
    conn.execute(
        q("INSERT INTO positionen (a_pos, reno, guno) VALUES ('A1', 'R1', 'G1'), ('A2', 'R2', NULL)"));
    // The script writes its two constants into posinfo, so the rows there prove that the event
    // reached the trigger system with the right values. Quotes are doubled because the SQL sits
    // inside a script string literal.
    conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES (2, "
                   "'onbuchungstorno', 1, 1, ?)"),
                 {q("begin sql.RunQuery('INSERT INTO posinfo (a_pos, info) VALUES (''' + vapos + ''', ''' + "
                    "vbuno + ''')'); end.")});
    // A loaded booking record can be passed along with the number. The test owns it and checks
    // below that the cancellation also updates its fields, not just the table row.
    auto record =
        std::unique_ptr<tqzBUM>(tqzBUM::qzCreate(nullptr, &nldaten, dm->sql(), &zini, &user, nullptr));
    // The blanks around the number must be dropped, since the results below are all stored and
    // reported under plain R1.
    EXPECT_TRUE(dm->BUCHUNGSTORNIEREN(record.get(), q("  R1 ")));
    EXPECT_EQ(record->status, 2);
    EXPECT_EQ(record->sepa_status, 0);
    // The confirmation comes before the question for the reason, so a refused confirmation never
    // reaches the prompt.
    EXPECT_EQ(dialogs.join(u'|'),
              q("strt_op_stornoconfirm|input:storno_inputbox_caption/storno_inputbox_question"));
    EXPECT_EQ(bookingState("R1"), q("2|Kundes Fehler|0|0 stati=1"));
    // The user is vUSERID from the fixture, 7.
    EXPECT_EQ(column(q("SELECT storno_userid, sepa_betrag FROM op")), q("7|0"));
    EXPECT_FALSE(scalar(q("SELECT storno_datum FROM op")).isNull());
    // The status row is filed under the booking number in a_pos, not under an order number.
    EXPECT_EQ(column(q("SELECT a_pos, text1, memo1 FROM posstati")), q("R1|Buchung Storniert|Kundes Fehler"));
    EXPECT_EQ(column(q("SELECT mindex, bkok, ifnull(reno, '-') FROM posfz ORDER BY mindex")),
              q("11|0|-,12|0|-,13|0|-,14|0|-,15|1|R9"));
    EXPECT_EQ(column(q("SELECT bkok, guno FROM posff")), q("1|G1"));
    EXPECT_EQ(column(q("SELECT a_pos, ifnull(reno, '-'), guno FROM positionen ORDER BY a_pos")),
              q("A1|-|G1,A2|R2|"));
    // Host, scripts and print after the commit; the print shows the stored cancellation.
    EXPECT_EQ(hostCalls("posthread"), (QStringList{q("A1|0|1|0||1"), q("A2|0|1|0||1")}));
    // One event per order, not per line: A1 has two lines in the booking but is reported once.
    EXPECT_EQ(hostCalls("event"), (QStringList{q("onbuchungstorno|2|vbuno=R1|vapos=A1"),
                                               q("onbuchungstorno|2|vbuno=R1|vapos=A2")}));
    EXPECT_EQ(column(q("SELECT a_pos, info FROM posinfo ORDER BY a_pos")), q("A1|R1,A2|R1"));
    const QStringList log = hostCalls("erplog");
    // The text holds the current time, so the test compares its start and its end and leaves the
    // part between them open. The leading 205 and the closing 0 are the numeric arguments of the
    // log callback.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(q("205|Storno: R1|STORNO: R1 == Kundes Fehler\rDATE / TIME: ")))
        << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(q("\rVRAX-USER: meier|0"))) << log[0].toStdString();
    // The output is requested once, with kind 0, loading off and emptying on. The memory copy
    // already holds status 2 and the three lines by then, so it does not depend on being loaded
    // again.
    EXPECT_EQ(dm->outputs, QStringList{q("R1/0/0/1 op=2 mem=2 lines=3")});
}

TEST_F(OpDMCancelTest, TheBookingKindChoosesTheOrderLines) {
    // Lines 1 and 2 are the booking's (op_u), under another number; line 3 carries the number.
    const char* reset = "1|0|-,2|1|X,3|0|-,4|1|C";
    const char* warehouse = "1|1|X,2|0|-,3|0|-,4|1|C";
    // The state as stored, expected on the side that the booking kind does not touch.
    const char* kept = "1|1|X,2|1|X,3|1|B,4|1|C";
    // The last column shows reno and guno of the order, where a dash means cleared. Kinds 0, 81
    // and 90 clear the invoice number and kinds 1 and 91 the credit note number. The warehouse
    // kinds 22 to 25 reset lines but leave both numbers on the order.
    const struct {
        int art, modul;
        const char* posfz;
        const char* posff;
        const char* positionen;
    } cases[] = {
        {0, 1, reset, kept, "-|B"},      {90, 1, reset, kept, "-|B"},     {81, 1, reset, kept, "-|B"},
        {1, 1, kept, reset, "B|-"},      {91, 1, kept, reset, "B|-"},     {22, 1, warehouse, kept, "B|B"},
        {25, 1, warehouse, kept, "B|B"}, {23, 1, kept, warehouse, "B|B"}, {24, 1, kept, warehouse, "B|B"},
        {90, 5, kept, kept, "B|B"}, // module 5, kind 90: no line
        {7, 1, kept, kept, "B|B"},
    };
    for (const auto& c : cases) {
        // Each case reuses the number B and the same line keys, so the rows of the case before
        // have to go first.
        for (const char* t : {"op", "op_u", "posfz", "posff", "positionen", "posstati"})
            conn.execute(q("DELETE FROM ") + q(t));
        storeBooking("B", c.art, c.modul, 1, 119, 0, 0, {{1, "A1"}, {2, "A1"}});
        for (const char* table : {"posfz", "posff"}) {
            // The fifth letter tells the tables apart: z in posfz selects reno, f in posff selects
            // guno.
            const char* number = table[4] == 'z' ? "reno" : "guno";
            orderLine(table, number, 1, "A1", "X");
            // Status 10 separates the warehouse lines from the others.
            orderLine(table, number, 2, "A1", "X", 10);
            orderLine(table, number, 3, "A2", "B");
            orderLine(table, number, 4, "A3", "C");
        }
        // Both columns carry B, so clearing the wrong side would show up in the comparison.
        conn.execute(q("INSERT INTO positionen (a_pos, reno, guno) VALUES ('A1', 'B', 'B')"));
        // The booking record is optional; without one the number alone is enough.
        EXPECT_TRUE(dm->BUCHUNGSTORNIEREN(nullptr, q("B"))) << c.art;
        auto side = [this](const char* table, const char* number) {
            return column(q("SELECT mindex, bkok, ifnull(") + q(number) + q(", '-') FROM ") + q(table) +
                          q(" ORDER BY mindex"));
        };
        EXPECT_EQ(side("posfz", "reno"), q(c.posfz)) << c.art << "/" << c.modul;
        EXPECT_EQ(side("posff", "guno"), q(c.posff)) << c.art << "/" << c.modul;
        EXPECT_EQ(column(q("SELECT ifnull(reno, '-'), ifnull(guno, '-') FROM positionen")), q(c.positionen))
            << c.art;
        // The booking itself is cancelled for each kind, including those that reset no order line.
        EXPECT_EQ(scalar(q("SELECT status FROM op")).toInt(), 2) << c.art;
    }
}

TEST_F(OpDMCancelTest, PaymentsSepaMarksAndOtherBranchesStopBeforeAnyChange) {
    // A payment blocks when it exceeds 0.001 in the direction of the gross amount. For 119, a
    // payment of 0.001 passes and 0.0011 stops; for -50, a payment of -0.01 stops while 0.5
    // passes. The last case shows that the checks do not end at the first hit: both messages
    // appear.
    const struct {
        double gross, paid;
        int sepa, nl;
        bool cancelled;
        const char* dialog;
    } cases[] = {
        {-50, -0.0005, 0, 1, true, "strt_op_stornoconfirm"}, // a credit note
        {-50, -0.01, 0, 1, false, "stornoabortzahlungen"},
        {-50, 0.5, 0, 1, true, "strt_op_stornoconfirm"},
        {119, 0.001, 0, 1, true, "strt_op_stornoconfirm"},
        {119, 0.0011, 0, 1, false, "stornoabortzahlungen"},
        {119, 0, -1, 1, true, "strt_op_stornoconfirm"}, // a mark of -1 counts as none
        {119, 0, -2, 1, false, "stornoabortsepamark"},
        {119, 0, 0, 2, false, "Buchungen fremder Mandanten können nicht storniert werden!"},
        {119, 5, 0, 2, false,
         "stornoabortzahlungen|Buchungen fremder Mandanten können nicht storniert werden!"},
    };
    for (const auto& c : cases) {
        for (const char* t : {"op", "op_u", "posfz", "posstati"})
            conn.execute(q("DELETE FROM ") + q(t));
        // Dialogs and outputs pile up over the fixture's life, so they are emptied for each case.
        dialogs.clear();
        dm->outputs.clear();
        storeBooking("R5", 0, 1, c.nl, c.gross, c.paid, c.sepa, {{1, "A1"}});
        orderLine("posfz", "reno", 1, "A1", "R5");
        EXPECT_EQ(dm->BUCHUNGSTORNIEREN(nullptr, q("R5")), c.cancelled) << c.paid;
        // A cancelled case goes on to the reason prompt, so just the first dialog is compared
        // here. For refused cases the whole list is compared below.
        EXPECT_EQ(dialogs.first(), q(c.dialog).section(u'|', 0, 0)) << c.paid;
        if (!c.cancelled) {
            EXPECT_EQ(dialogs.join(u'|'), q(c.dialog)) << c.paid;
            // A refused booking keeps status 1, no reason, its export mark and the SEPA mark it
            // was stored with, and gets no status row.
            EXPECT_EQ(bookingState("R5"), q("1|-|1|") + QString::number(c.sepa) + q(" stati=0")) << c.paid;
            EXPECT_EQ(column(q("SELECT bkok, reno FROM posfz")), q("1|R5"));
            EXPECT_TRUE(dm->outputs.isEmpty());
        }
    }
}

TEST_F(OpDMCancelTest, NoAnswerNoReasonOrNoRowChangesNothing) {
    storeBooking("R1", 0, 1, 1, 119, 0, 0, {{1, "A1"}});
    orderLine("posfz", "reno", 1, "A1", "R1");
    confirmAnswer = qz::ui::mrNo;
    EXPECT_FALSE(dm->BUCHUNGSTORNIEREN(nullptr, q("R1")));
    // One dialog: after a No the reason is not asked for.
    EXPECT_EQ(dialogs, QStringList{q("strt_op_stornoconfirm")});
    confirmAnswer = qz::ui::mrYes;
    // The same booking is tried again, this time confirmed but with the reason prompt cancelled.
    // It must still be open from the first attempt.
    reasonGiven = false; // "Abbrechen"
    EXPECT_FALSE(dm->BUCHUNGSTORNIEREN(nullptr, q("R1")));
    EXPECT_EQ(bookingState("R1"), q("1|-|1|0 stati=0"));
    EXPECT_EQ(column(q("SELECT bkok, reno FROM posfz")), q("1|R1"));

    // No op row: asked, then refused; the pallet rows of that number stay.
    reasonGiven = true;
    dialogs.clear();
    // Pallet rows that a cancellation would change, so a pallet step running without a booking row
    // could not go unnoticed.
    conn.execute(q("INSERT INTO upal (knummer, art, saldo, reno, typ, apos) VALUES (5, 'EUR', 4, 'R2', 1, "
                   "'GEGENBUCHUNG'), (5, 'EUR', 4, 'R2', 1, 'A1')"));
    EXPECT_FALSE(dm->BUCHUNGSTORNIEREN(nullptr, q("R2")));
    // Confirmation, reason prompt and error: the missing row is found after both questions.
    ASSERT_EQ(dialogs.size(), 3);
    EXPECT_EQ(dialogs[2],
              q("Error on Cancel from / Fehler beim Stornieren von \"R2\"\r\rEntry is not found ! / "
                "Buchung wurde im System nicht gefunden!"));
    EXPECT_EQ(column(q("SELECT apos, reno, typ FROM upal ORDER BY apos")), q("A1|R2|1,GEGENBUCHUNG|R2|1"));
    // The call list is not emptied between the three attempts, so this covers all of them.
    EXPECT_TRUE(host.isEmpty());
    EXPECT_TRUE(dm->outputs.isEmpty());
}

TEST_F(OpDMCancelTest, APalletInvoiceReversesItsPalletBookings) {
    // Module 6 and no booking lines: the pallet rows are found by the invoice number alone.
    storeBooking("P1", 0, 6, 1, 119, 0, 0, {});
    // The counter booking of -12 balances the 10 and 2 of A1 and A2. The row of P0 belongs to
    // another invoice and must not change.
    conn.execute(
        q("INSERT INTO upal (knummer, art, saldo, reno, typ, redatum, apos) VALUES "
          "(5, 'EUR', -12, 'P1', 1, '2024-06-03', 'GEGENBUCHUNG'), (5, 'EUR', 10, 'P1', 1, '2024-06-03', "
          "'A1'), (5, 'EUR', 2, 'P1', 1, '2024-06-03', 'A2'), (5, 'EUR', 3, 'P0', 1, '2024-06-03', 'A3')"));
    EXPECT_TRUE(dm->BUCHUNGSTORNIEREN(nullptr, q("P1")));
    // The counter booking is gone, and the two order rows are free again with number 0, type 0 and
    // no invoice date. The CASE reduces the date to set or null, so the text does not depend on
    // how a driver formats dates.
    EXPECT_EQ(
        column(q("SELECT apos, reno, typ, CASE WHEN redatum IS NULL THEN 'null' ELSE 'set' END FROM upal "
                 "ORDER BY apos")),
        q("A1|0|0|null,A2|0|0|null,A3|P0|1|set"));
    EXPECT_TRUE(dialogs.contains(q("storno_verkn_leergut")));
}

TEST_F(OpDMCancelTest, AFailureMidCancelLeavesNothingHalfDone) {
    // Booking, order line, order number and pallet rows are all present, so each of these steps
    // has something that must be undone.
    storeBooking("P1", 0, 6, 1, 119, 0, 0, {{1, "A1"}});
    orderLine("posfz", "reno", 1, "A1", "P1");
    conn.execute(q("INSERT INTO positionen (a_pos, reno) VALUES ('A1', 'P1')"));
    conn.execute(q("INSERT INTO upal (knummer, art, saldo, reno, typ, apos) VALUES (5, 'EUR', -4, 'P1', 1, "
                   "'GEGENBUCHUNG'), (5, 'EUR', 4, 'P1', 1, 'A1')"));
    conn.execute(q("DROP TABLE posstati")); // the status row, the last step, fails
    // The database error does not leave the method as an exception. The caller gets false and the
    // user a message.
    EXPECT_FALSE(dm->BUCHUNGSTORNIEREN(nullptr, q("P1")));
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_TRUE(dialogs.last().startsWith(q("Error on Cancel from / Fehler beim Stornieren von \"P1\"")))
        << dialogs.last().toStdString();
    // bookingState cannot be used here, as it counts rows in posstati, which has just been
    // dropped.
    EXPECT_EQ(column(q("SELECT status, ifnull(storno_text, '-'), ope FROM op")), q("1|-|1"));
    EXPECT_EQ(column(q("SELECT bkok, reno FROM posfz")), q("1|P1"));
    EXPECT_EQ(column(q("SELECT reno FROM positionen")), q("P1"));
    EXPECT_EQ(column(q("SELECT apos, reno, typ FROM upal ORDER BY apos")), q("A1|P1|1,GEGENBUCHUNG|P1|1"));
    // Host calls and output follow the commit, so a cancellation that is rolled back sends none.
    EXPECT_TRUE(host.isEmpty());
    EXPECT_TRUE(dm->outputs.isEmpty());
    // A transaction left open would swallow later work on this connection.
    EXPECT_FALSE(conn.transactionActive());
}

TEST_F(OpDMCancelTest, TheExportMarkStaysWhenTheSettingIsOff) {
    // With this setting at 0 the export mark ope keeps its 1. The first test does not write the
    // setting and expects 0, so resetting the mark is the default.
    zini.writeini(205, -1, q("opexport"), q("storno_zurücksetzen"), QString(), Variant(0));
    storeBooking("R1", 99, 7, 1, 119, 0, 0, {{1, "A1"}});
    EXPECT_TRUE(dm->BUCHUNGSTORNIEREN(nullptr, q("R1")));
    EXPECT_EQ(bookingState("R1"), q("2|Kundes Fehler|1|0 stati=1"));
    EXPECT_TRUE(hostCalls("posthread").isEmpty()); // module 7: no order update
}

// ---------------------------------------------------------------- dunning

class OpDMDunningTest : public OpDMCancelTest {
protected:
    // The three dates are variants so that a test can pass null for a reminder date that was never
    // set.
    void item(const char* buno, int level, const Variant& m1, const Variant& m2, const Variant& m3,
              int knummer = 1, int status = 1) {
        conn.execute(
            q("INSERT INTO op (buno, nl, mstufe, m1datum, m2datum, m3datum, knummer, status) VALUES (?, 1, "
              "?, ?, ?, ?, ?, ?)"),
            {q(buno), level, m1, m2, m3, knummer, status});
    }
    // Dates are counted from today, so the cases hold on whatever day the tests run.
    static Variant day(int offset) { return Variant::fromDate(qz::rtl::Date() + offset); }
    static std::string qs(const char* v) { return std::string(v); }
    QString levels() { return column(q("SELECT buno, mstufe FROM op ORDER BY buno")); }
    // Gives the stored date as days from today: 7 is a week ahead, -1 yesterday, a dash means
    // null.
    QString dateOf(const char* field, const char* buno) {
        const Variant v = scalar(q("SELECT ") + q(field) + q(" FROM op WHERE buno = '") + q(buno) + q("'"));
        return v.isNull() ? q("-") : QString::number(int(v.toDateTime() - qz::rtl::Date()));
    }
};

TEST_F(OpDMDunningTest, EachRunRaisesAnOverdueItemByOneLevel) {
    // Three values of the no-dunning flag: 0, 1 and null. Only 1 exempts the customer.
    conn.execute(q("INSERT INTO adressen (k_nummer, vkeinemahnung) VALUES (1, 0), (2, 1), (3, NULL)"));
    const Variant null = Variant::null();
    item("A", 0, day(-1), null, null);         // due yesterday
    item("B", 0, day(0), null, null);          // due today: not yet
    item("C", 1, day(-20), day(-1), null);     // second reminder date passed
    item("D", 2, day(-30), day(-20), day(-1)); // third reminder date passed
    item("E", 3, day(-40), day(-30), day(-8)); // 8 days after the third, 7 to wait
    item("F", 3, day(-40), day(-30), null);    // no third date: never 4
    item("G", 0, day(-1), null, null, 2);      // a customer without dunning
    item("H", 0, day(-1), null, null, 3);      // flag null: dunned
    item("I", 0, day(-1), null, null, 1, 2);   // cancelled
    // Status 256 is passed over like the cancelled item above; the items raised here have status
    // 1.
    item("J", 0, day(-1), null, null, 1, 256);
    item("K", 3, day(-40), day(-30), day(-6)); // 6 days after the third
    EXPECT_TRUE(dm->MAHNUNGEN_CHECKUP(QString()));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
    // A, C, D, E and H go up one level. E shows the wait after the third date: 8 days is past the
    // 7, while K with 6 stays at 3.
    EXPECT_EQ(levels().toStdString(), qs("A|1,B|0,C|2,D|3,E|4,F|3,G|0,H|1,I|0,J|0,K|3"));
    // Reaching a level sets the next reminder date to today plus 7. D already had a third date,
    // and it stays at yesterday.
    EXPECT_EQ(dateOf("m2datum", "A"), q("7"));
    EXPECT_EQ(dateOf("m3datum", "C"), q("7"));
    EXPECT_EQ(dateOf("m3datum", "D"), q("-1"));
    // The next run: nothing is due again until the new dates have passed.
    EXPECT_TRUE(dm->MAHNUNGEN_CHECKUP(QString()));
    EXPECT_EQ(levels().toStdString(), qs("A|1,B|0,C|2,D|3,E|4,F|3,G|0,H|1,I|0,J|0,K|3"));
    // Moving the date back replaces the wait of a week.
    conn.execute(q("UPDATE op SET m2datum = ? WHERE buno = 'A'"), {day(-1)}); // a week later
    // The wait before the third date now comes from the setting, so the new m3datum is today plus
    // 3 instead of 7.
    zini.writeini(102, -1, q("SETUP"), q("m3tage"), QString(), Variant(3));
    // The argument is an SQL condition that narrows the run to matching items.
    EXPECT_TRUE(dm->MAHNUNGEN_CHECKUP(q("buno = 'A'")));
    EXPECT_EQ(levels().toStdString(), qs("A|2,B|0,C|2,D|3,E|4,F|3,G|0,H|1,I|0,J|0,K|3"));
    EXPECT_EQ(dateOf("m3datum", "A"), q("3"));
}

TEST_F(OpDMDunningTest, TheScriptNarrowsTheCustomersAndBadFragmentsAreRefused) {
    conn.execute(q("INSERT INTO adressen (k_nummer, vkeinemahnung, k_kurz) VALUES (1, 0, 'A'), (3, 0, 'B')"));
    item("A", 0, day(-1), Variant::null(), Variant::null(), 1);
    item("B", 0, day(-1), Variant::null(), Variant::null(), 3);
    // A second statement, an unclosed bracket, a bracket closed too often, and one that closes
    // before it opens. The last has as many opening as closing brackets, so counting them would
    // not be enough; the depth must never fall below zero.
    for (const char* bad : {"1=1; DELETE FROM op", "(buno = 'A'", "buno = 'A')", "buno = 'A') or (1=1"}) {
        dialogs.clear();
        EXPECT_FALSE(dm->MAHNUNGEN_CHECKUP(q(bad))) << bad;
        ASSERT_EQ(dialogs.size(), 1) << bad;
        EXPECT_TRUE(dialogs[0].startsWith(q("Error on Mahnungen_Checkup:\r\r"))) << bad;
    }
    // A refused condition changes no item, although both are due.
    EXPECT_EQ(levels().toStdString(), qs("A|0,B|0"));
    // The text returned by the script is added to the customer selection: it leaves out k_kurz B,
    // so item B stays at level 0.
    conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES (2, "
                   "'onmahnungprüfen', 1, 1, ?)"),
                 {q("function Main: String; begin Result := ' and k_kurz <> ''B'''; end; begin end.")});
    dialogs.clear();
    // The semicolon and bracket stand inside a quoted text and must not be mistaken for SQL
    // structure.
    EXPECT_TRUE(dm->MAHNUNGEN_CHECKUP(q("buno <> ';(' ")));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
    EXPECT_EQ(levels().toStdString(), qs("A|1,B|0"));
    EXPECT_EQ(hostCalls("return").last(), q("onmahnungprüfen|2"));

    // The condition from the script is held to the same rule as the argument, here with the
    // bracket that closes too early.
    conn.execute(q("UPDATE triggersystem SET vscript = ? WHERE vonfuncname = 'onmahnungprüfen'"),
                 {q("function Main: String; begin Result := ') or (1=1'; end; begin end.")});
    // Back at level 0, item A is due again through its first date of yesterday, so a run that was
    // not refused would raise it.
    conn.execute(q("UPDATE op SET mstufe = 0"));
    EXPECT_FALSE(dm->MAHNUNGEN_CHECKUP(QString()));
    EXPECT_EQ(levels().toStdString(), qs("A|0,B|0"));
}

} // namespace
