// Number ranges: the number format, the counter periods, the checks against bookings and orders
// with their dialogs, the lock rules and two workstations drawing from one range at once.
#include "foundation/qzNRKunit.h"

#include "foundation/qzForm.h"
#include "platform/ui/form_component.h"

#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"

#include <QElapsedTimer>
#include <QSet>
#include <gtest/gtest.h>
#include <thread>

using qz::rtl::EncodeDate;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// Records every message and answers with the given result.
class MessageRecorder {
public:
    explicit MessageRecorder(int answer = qz::ui::mrOk) : answer_(answer) {
        // The handler reads answer_ through this at each message, so a later call of answer()
        // takes effect at once.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            texts << r.text;
            return answer_;
        });
    }
    // Removes the handler instead of restoring an earlier one, so two recorders must not be
    // nested.
    ~MessageRecorder() { qz::ui::setMessageHandler({}); }
    void answer(int a) { answer_ = a; }
    QStringList texts;

private:
    int answer_;
};

// In the first row 41 is the last number issued: the counter becomes 42, the mask "00000" pads it
// to 00042, and the "[0]" date turns JJ and MM into 24 and 03. With mask "000", 998 still advances
// to 999, but 999 would need four digits and restarts at 1, giving X001.
TEST(NumberFormat, Format2WertBuildsTheNumberAndAdvancesTheCounter) {
    // Entries of list carry their kind in front: "[0]" a date, "[1]" a text for the A-run. When
    // two dates are given, the expected number uses the second one.
    struct Case {
        const char* prefix;
        const char* zaehler;
        int counter;
        QStringList list;
        int branch;
        const char* number;
        int newCounter;
    } const cases[] = {
        {"RE-JJ-MM-", "00000", 41, {q("[0]05.03.2024")}, 2, "RE-24-03-00042", 42},
        {"NLAAAA/", "", 9, {q("[1]ab12")}, 2, "02AB12/10", 10},
        {"X", "000", 999, {q("[0]05.03.2024")}, 2, "X001", 1},
        {"X", "000", 998, {}, 2, "X999", 999},
        // An A-value longer than the A-run replaces nothing.
        {"AAAA-", "", 0, {q("[1]ab123")}, 2, "AAAA-1", 1},
        {"NL-", "", 0, {}, 123, "-1", 1},
        {"nl/yyyy/yy/dd/tt-", "  ", 5, {q("[0]01.01.1999"), q("[0]05.03.2024")}, 12, "12/2024/24/05/05-6", 6},
        {" f-JJJJMM ", "0", 0, {q("[0]31.12.2024")}, 0, "F-2024121", 1},
    };
    for (const Case& c : cases) {
        t_qz_togonuserdata user;
        user.vNL = c.branch;
        tqzNRK nrk;
        nrk.fLogonuserdata = &user;
        // Format2Wert changes the counter it is given, so it works on a copy of the constant case.
        int counter = c.counter;
        // The number comes out trimmed and in upper case: " f-JJJJMM " with 31.12.2024 and counter
        // 1 gives F-2024121. A branch of three digits does not fit the two-letter NL, which is
        // then replaced by nothing.
        EXPECT_EQ(nrk.Format2Wert(q(c.prefix), q(c.zaehler), counter, c.list), q(c.number)) << c.prefix;
        EXPECT_EQ(counter, c.newCounter) << c.prefix;
    }
}

TEST(NumberFormat, ReferencesClearWhenTheirObjectsAreFreed) {
    tqzNRK nrk;
    // On the heap so that these objects can die before nrk; its references must then read as null.
    auto* user = new t_qz_togonuserdata();
    auto* ini = new tZVrax3Ini();
    auto* sql = new tqzADSSQLfunctionContainer();
    nrk.fLogonuserdata = user;
    nrk.setQzINI(ini);
    nrk.setQzSQL(sql);
    delete user;
    delete ini;
    delete sql;
    EXPECT_EQ(nrk.fLogonuserdata, nullptr);
    EXPECT_EQ(nrk.QzINI(), nullptr);
    EXPECT_EQ(nrk.QzSQL(), nullptr);
}

class NumberRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.connect(conn);
        sql.setADSConnection(&conn);
        // Branch 2 is the one that addRange writes and the expected counter rows end with.
        user.vNL = 2;
        nrk.setQzSQL(&sql);
        nrk.fLogonuserdata = &user;
    }

    // Adds a range for the user's current branch. In these tests man and jan as 1, 1 restart the
    // counter yearly, 1, 0 monthly, and 0, 0 not at all; kind 1 ignores them.
    void addRange(int art, const char* mindex, const char* prefix, const char* zaehler, int man = 0,
                  int jan = 0) {
        conn.execute(q("INSERT INTO NRKF (NL, ART, MINDEX, PREFIX, TEXT, ZAEHLER, MAN, JAN) VALUES (?, ?, ?, "
                       "?, ?, ?, ?, ?)"),
                     {user.vNL, art, q(mindex), q(prefix), q("Test"), q(zaehler), man, jan});
    }
    // The counter rows as "MINDEX|ZEITRAUM|ZAEHLER|NL" in key order.
    QStringList counters() {
        tqzAdsQuery qr;
        qr.setConnection(&conn);
        // The fixed order puts newer counter rows last, so a test can cut off the rows it has
        // already checked with mid().
        qr.setSqlText(q("SELECT MINDEX, ZEITRAUM, ZAEHLER, NL FROM NRK ORDER BY AUTOIDX"));
        qr.open();
        QStringList out;
        for (qr.first(); !qr.eof(); qr.next())
            out << QStringList{qr.field(0)->asString(), qr.field(1)->asString(), qr.field(2)->asString(),
                               qr.field(3)->asString()}
                       .join(QLatin1Char('|'));
        return out;
    }

    // Declared first and therefore destroyed last, after the connection and the objects that use
    // it.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzADSSQLfunctionContainer sql;
    t_qz_togonuserdata user;
    tqzNRK nrk;
};

TEST_F(NumberRangeTest, CounterPeriods) {
    MessageRecorder messages;
    const double march = EncodeDate(2024, 3, 5), april = EncodeDate(2024, 4, 1),
                 nextYear = EncodeDate(2025, 1, 2);

    // Yearly: the first draw of a year makes the row "yyyy00" and issues 1.
    addRange(7, "JAHR", "J-JJJJ-", "000", 1, 1);
    EXPECT_EQ(nrk.ErmittleNR(QString(), q("JAHR"), QString(), march), q("J-2024-001"));
    // The key is matched without regard to case or surrounding blanks, so " jahr " draws from the
    // same range as "JAHR".
    EXPECT_EQ(nrk.ErmittleNR(q("7"), q(" jahr "), QString(), april), q("J-2024-002"));
    EXPECT_EQ(nrk.ErmittleNR(q("7"), QString(), QString(), nextYear), q("J-2025-001"));
    // The March and April draws share the row 202400, which stands at 2; the draw in 2025 opened a
    // second row.
    EXPECT_EQ(counters(), QStringList({q("JAHR|202400|2|2"), q("JAHR|202500|1|2")}));

    // Monthly: one row per month.
    addRange(8, "MON", "M-MM-", "00", 1, 0);
    EXPECT_EQ(nrk.ErmittleNR(q("8"), q("MON"), QString(), march), q("M-03-01"));
    EXPECT_EQ(nrk.ErmittleNR(q("8"), q("MON"), QString(), april), q("M-04-01"));
    EXPECT_EQ(counters().mid(2), QStringList({q("MON|202403|1|2"), q("MON|202404|1|2")}));

    // Kind 1 never restarts, whatever its flags say; the row keeps the month it was made in.
    addRange(1, "EINS", "E-MM-", "", 1, 1);
    EXPECT_EQ(nrk.ErmittleNR(q("1"), QString(), QString(), march), q("E-03-1"));
    // The month in the number follows the date of the draw, while the counter goes on from 1 to 2
    // in the old row.
    EXPECT_EQ(nrk.ErmittleNR(q("1"), QString(), QString(), nextYear), q("E-01-2"));
    EXPECT_EQ(counters().mid(4), QStringList({q("EINS|202403|2|2")}));

    // A free kind without restart takes today's date.
    addRange(9, "HEUTE", "H-JJJJMMTT-", "");
    EXPECT_EQ(nrk.ErmittleNR(q("9"), QString(), QString(), EncodeDate(2001, 1, 1)),
              q("H-") + qz::rtl::FormatDateTime(q("yyyymmdd"), qz::rtl::Date()) + q("-1"));

    // A range of another branch, or none at all: empty, and nothing is said.
    EXPECT_EQ(nrk.ErmittleNR(q("77"), QString(), QString(), march), QString());
    // nrk reads the user through its pointer, so the new branch applies to the next call.
    user.vNL = 3;
    EXPECT_EQ(nrk.ErmittleNR(q("7"), q("JAHR"), QString(), march), QString());
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join(q(" / ")).toStdString();
}

TEST_F(NumberRangeTest, CounterOutgrowingItsWidthRestartsAndIsLoggedWhenUnchecked) {
    addRange(7, "KURZ", "K", "000");
    // The row of January 2024 is still the one used, because this range does not restart by
    // period. Its 999 is the highest value that "000" can show.
    conn.execute(q("INSERT INTO NRK (MINDEX, ZEITRAUM, ZAEHLER, NL) VALUES ('KURZ', '202401', 999, 2)"));
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local list. It is cleared in case the test runs more than once in a process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { warnings << m; });
    const QString number = nrk.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5));
    // Restored before the checks, so that messages from later code do not land in the list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(number, q("K001"));
    EXPECT_EQ(counters(), QStringList({q("KURZ|202401|1|2")}));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(q("K001"))) << warnings[0].toStdString();
}

TEST_F(NumberRangeTest, BookingNumberInUseAsksWhetherToDrawTheNext) {
    addRange(400, "BU", "B-", "0000");
    conn.execute(q("INSERT INTO OP (BUNO, NL) VALUES ('B-0001', 2), ('B-0002', 2)"));
    MessageRecorder messages(qz::ui::mrYes);
    // B-0001 and B-0002 are taken; each is reported and answered with Yes, and the third draw is
    // free.
    EXPECT_EQ(nrk.ErmittleNR(q("400"), QString(), QString(), EncodeDate(2024, 3, 5)), q("B-0003"));
    EXPECT_EQ(messages.texts, QStringList({q(kqzNRKNumberInUseBooking), q(kqzNRKNumberInUseBooking)}));

    // The kind is taken from the key when only the key is given; No ends without a number.
    conn.execute(q("INSERT INTO OP (BUNO, NL) VALUES ('B-0004', 2)"));
    messages.texts.clear();
    messages.answer(qz::ui::mrNo);
    // The draw yields B-0004, which is taken, and No ends the search with an empty result.
    EXPECT_EQ(nrk.ErmittleNR(QString(), q("BU"), QString(), EncodeDate(2024, 3, 5)), QString());
    EXPECT_EQ(messages.texts.size(), 1);
}

TEST_F(NumberRangeTest, MessagesAreTranslatedThroughTheMainRibbonForm) {
    addRange(400, "BU", "B-", "0000");
    conn.execute(q("INSERT INTO OP (BUNO, NL) VALUES ('B-0001', 2)"));
    tqzRibbonForm main;
    // Translates this one id and returns an empty string for others. The %s is filled with the
    // number found in use.
    main.set_form_globaltranslatestrings([](const QString& id) {
        return id == q(kqzNRKNumberInUseBooking) ? q("Buchungsnummer %s ist schon vergeben!") : QString();
    });
    qz::ui::setMainForm(&main);
    MessageRecorder messages(qz::ui::mrYes);
    const QString number = nrk.ErmittleNR(q("400"), QString(), QString(), EncodeDate(2024, 3, 5));
    // Cleared before main goes out of scope.
    qz::ui::setMainForm(nullptr);
    EXPECT_EQ(number, q("B-0002"));
    // The message names the number that was taken, B-0001, not its replacement B-0002.
    EXPECT_EQ(messages.texts, QStringList({q("Buchungsnummer B-0001 ist schon vergeben!")}));
}

TEST_F(NumberRangeTest, OrderNumberInUseIsReplacedUpToFiftyDraws) {
    addRange(100, "M100", "A", "");
    conn.execute(q("INSERT INTO POSITIONEN (A_POS, NL) VALUES ('A1', 2), ('A2', 2)"));
    MessageRecorder messages;
    // For orders the user is not given a choice: the recorder answers mrOk to both messages, and
    // drawing goes on to A3.
    EXPECT_EQ(nrk.ErmittleNR(q("100"), QString(), QString(), EncodeDate(2024, 3, 5)), q("A3"));
    EXPECT_EQ(messages.texts, QStringList({q(kqzNRKNumberInUseOrder), q(kqzNRKNumberInUseOrder)}));

    // Occupies A4 to A60, more than the allowed number of draws can get past.
    for (int i = 4; i <= 60; ++i)
        conn.execute(q("INSERT INTO POSITIONEN (A_POS, NL) VALUES (?, 2)"), {q("A") + QString::number(i)});
    messages.texts.clear();
    EXPECT_EQ(nrk.ErmittleNR(q("100"), QString(), QString(), EncodeDate(2024, 3, 5)), QString());
    // Fifty messages for A4 to A53, then the one about the limit.
    ASSERT_EQ(messages.texts.size(), 51);
    EXPECT_EQ(messages.texts.last(), q(kqzNRKOrderDrawLimit));
    // Numbers drawn in vain stay used up: from 3, the first draw and its fifty replacements bring
    // the counter to 54.
    EXPECT_EQ(counters(), QStringList({q("M100|202403|54|2")}));
}

TEST_F(NumberRangeTest, NrkCheckMakesTheRangeOnce) {
    nrk.NRKCHECK(100, q("Aufträge"), q("AU-JJ-"), q("00000"), 3, true, false);
    // Same kind with other values throughout: the existing range must stay as the first call made
    // it.
    nrk.NRKCHECK(100, q("Anders"), q("X"), q("0"), 4, false, true);
    tqzAdsQuery qr;
    qr.setConnection(&conn);
    qr.setSqlText(q("SELECT NL, ART, MINDEX, PREFIX, TEXT, ZAEHLER, MAN, NAP, MODUL FROM NRKF"));
    qr.open();
    ASSERT_EQ(qr.recordCount(), 1);
    QStringList cells;
    for (qz::db::Field* f : qr.fields())
        cells << f->asString();
    // The key M100 is formed from the kind 100, as no key is passed in.
    EXPECT_EQ(cells.join(QLatin1Char('|')), q("2|100|M100|AU-JJ-|Aufträge|00000|1|0|3"));
    EXPECT_EQ(nrk.ErmittleNR(QString(), q("M100"), QString(), EncodeDate(2024, 3, 5)), q("AU-24-00001"));
}

TEST_F(NumberRangeTest, LockedCounterRowIsRetriedThenNoNumber) {
    addRange(7, "LOCK", "L", "");
    MessageRecorder messages;
    // Creates the counter row, so that there is something to lock below.
    ASSERT_EQ(nrk.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5)), q("L1"));

    // Another workstation edits the counter row.
    tqzAdsConnection other;
    db.connect(other);
    tqzAdsTAble t;
    t.setConnection(&other);
    t.setTableName(q("NRK"));
    t.open();
    // Holds the row from a second connection until cancel().
    t.edit();
    EXPECT_EQ(nrk.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5)), QString());
    // One message after the retries have run out, not one for each attempt.
    EXPECT_EQ(messages.texts, QStringList({q(kqzNRKNoNumber)}));
    t.cancel();
    // L2 and not L3: the draw that failed on the lock used up no number.
    EXPECT_EQ(nrk.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5)), q("L2"));
}

TEST_F(NumberRangeTest, OtherFailuresAreReportedAtOnceWithTheirMessage) {
    addRange(7, "KAPUTT", "K", "");
    // Without its table each access to the counter fails with an error that is not a lock, so
    // waiting and trying again would be pointless.
    conn.execute(q("ALTER TABLE NRK RENAME TO NRK_ALT"));
    MessageRecorder messages;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(nrk.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5)), QString());
    // The 33 attempts would take more than three seconds.
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(messages.texts[0].startsWith(q(kqzNRKNoNumber) + q("\n\n")))
        << messages.texts[0].toStdString();
    // Something must follow the two line breaks, namely the text of the underlying error.
    EXPECT_GT(messages.texts[0].size(), int(strlen(kqzNRKNoNumber)) + 2);

    // A kind that is no number fails the range look-up, naming the condition.
    try {
        // The kind goes into the condition without quotes, so abc makes the query fail. This error
        // leaves ErmittleNR as an exception instead of a message.
        nrk.ErmittleNR(q("abc"), q("KAPUTT"), QString(), EncodeDate(2024, 3, 5));
        ADD_FAILURE() << "no exception";
    } catch (const qz::db::EDatabaseError& e) {
        EXPECT_TRUE(e.message().endsWith(q("\r\rNL = 2 AND MINDEX = 'KAPUTT' AND ART = abc"))) << e.what();
    }
}

TEST_F(NumberRangeTest, TwoWorkstationsNeverDrawTheSameNumber) {
    constexpr int kDraws = 1000;
    addRange(7, "PAR", "P", "000000");
    MessageRecorder messages;
    QStringList drawn[2];
    // Each thread builds its own connection, container, user and number object. Apart from the
    // database they share just the array of results, where each writes its own element.
    auto workstation = [&](int k) {
        tqzAdsConnection c;
        db.connect(c);
        tqzADSSQLfunctionContainer s;
        s.setADSConnection(&c);
        t_qz_togonuserdata u;
        u.vNL = 2;
        tqzNRK n;
        n.setQzSQL(&s);
        n.fLogonuserdata = &u;
        for (int i = 0; i < kDraws; ++i)
            drawn[k] << n.ErmittleNR(q("7"), QString(), QString(), EncodeDate(2024, 3, 5));
    };
    std::thread a(workstation, 0), b(workstation, 1);
    // Both threads must have ended before their lists are read.
    a.join();
    b.join();
    const QStringList all = drawn[0] + drawn[1];
    const QSet<QString> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 2 * kDraws);
    // Checked apart from the size, since failed draws would appear in the set as a single empty
    // string.
    EXPECT_FALSE(distinct.contains(QString()));
    // A counter of 2000 after 2000 different numbers means that none was left out. The row carries
    // today's month, because a free kind without restart ignores the date passed in.
    EXPECT_EQ(counters(), QStringList({q("PAR|") + qz::rtl::FormatDateTime(q("yyyymm"), qz::rtl::Date()) +
                                       q("|2000|2")}));
    EXPECT_TRUE(messages.texts.isEmpty());
}

} // namespace
