// Several workstations at once on one database: copies of this test program (child processes,
// tests/support/child_processes.h) started together, each a workstation with its own connection,
// settings and booking module, and the database checked afterwards. The booking cockpit (who is
// refused, a cockpit killed in its batch) and bookings of overlapping order lines, on both
// drivers. QZ_TEST_WORKSTATIONS sets the number of workstations (default 4).
#include "erpmodules/opDMunit.h"

#include "foundation/qzNRKunit.h"
#include "platform/db/db_error.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/message_dialog.h"
#include "tests/erpmodules/booking_test_queries.h"
#include "tests/support/child_processes.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QThread>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;

using qz::test::workstations;

namespace {

constexpr int kTimeoutMs = 240000;
const char* const kDatabaseVariable = "QZ_TEST_DB";
const QString kRefusal = q("Es wird gerade eine Buchungserstellung (BU-Kockpit) durchgeführt: ");
const QString kRefusalEnd = q("\rVorgang abgebrochen!\r");

class NoOutputOpDM : public TopDM {
public:
    QString BUCHUNG_AUSGEBEN(const QString&, tqzopdm_ausgabeart, bool, bool) override { return QString(); }
};

// One workstation as the host sets it up: connection, settings, logon (user "platz<n>") and
// booking module; message boxes are answered with their default and kept.
class Workstation {
public:
    Workstation(const QString& vpath, int vindex, f_event_Triggersystem_Run_OnFunction vrun = nullptr) {
        qz::test::ErpDatabase::connectAt(conn, vpath);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        user.vUSERID = 10 + vindex;
        user.vANMELDERNAME = q("platz%1").arg(vindex);
        nldaten.setConnection(&conn);
        nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
        nldaten.open();
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        dm = std::make_unique<NoOutputOpDM>();
        dm->Initialize(QString(), false, &conn, nullptr, &user, &nldaten, &zini, std::move(vrun), nullptr);
    }
    ~Workstation() {
        dm.reset();
        qz::ui::setMessageHandler({});
    }
    QString batch() {
        dm->Buchungskockpit_AlleBuchungen_Erzeugen();
        return dm->qzopdm_Buchungskockpit_Fehler();
    }
    // A refusal must name a workstation other than this one.
    void expectNamedHolder(const QString& verror) const {
        ASSERT_TRUE(verror.startsWith(kRefusal) && verror.endsWith(kRefusalEnd)) << qPrintable(verror);
        const QString holder =
            verror.mid(kRefusal.size(), verror.size() - kRefusal.size() - kRefusalEnd.size());
        EXPECT_TRUE(holder.contains(q("VRAX-USER: platz"))) << "no workstation named: " << qPrintable(verror);
        EXPECT_FALSE(holder.endsWith(q("VRAX-USER: ") + user.vANMELDERNAME)) << qPrintable(verror);
    }

    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzAdsQuery nldaten;
    std::unique_ptr<NoOutputOpDM> dm;
    QStringList dialogs;
};

QString databasePath() {
    return qz::test::childValue(kDatabaseVariable);
}

class WorkstationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        conn.execute(q("INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt 19')"));
        conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
        tqzADSSQLfunctionContainer sql;
        sql.setADSConnection(&conn);
        tqzNRK nrk;
        nrk.setQzINI(&zini);
        nrk.setQzSQL(&sql);
        nrk.fLogonuserdata = &user;
        nrk.NRKCHECK(400, q("Rechnungen"), q("R"), q("00000"), 102, false, false);
        nrk.NRKCHECK(420, q("Gutschriften"), q("G"), q("00000"), 102, false, false);
    }

    void partner(int k, const QString& kurz, int bkartfz) {
        conn.execute(
            q("INSERT INTO adressen (k_nummer, k_kurz, bkartfz, bkartff, k_zziel) VALUES (?, ?, ?, 0, 10)"),
            {k, kurz, bkartfz});
    }
    void order(const QString& apos) {
        conn.execute(q("INSERT INTO positionen (a_pos, nl, modul, pos_status) VALUES (?, 1, 1, 0)"), {apos});
    }
    void released(const QString& apos, int partnerNo, int lines) {
        for (int i = 0; i < lines; ++i)
            conn.execute(q("INSERT INTO posfz (a_pos, nl, fz, fzkurz, text, betrag, stcode, bkok) VALUES "
                           "(?, 1, ?, 'x', 'Fracht', 100, 19, 1)"),
                         {apos, partnerNo});
    }
    QString value(const QString& sql) { return qz::test::bookingTestRows(conn, sql); }
    QString running() {
        return zini.readini(253, -1, q("status"), q("running"), Variant(QString())).toString();
    }
    // Every released line is booked once: its number is that of one stored booking.
    void expectAllLinesBookedOnce(int vbookings, int vlines) {
        EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT buno) FROM op")), q("%1|%1").arg(vbookings));
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM op_u")), QString::number(vlines));
        EXPECT_EQ(
            value(q("SELECT COUNT(*) FROM posfz WHERE bkok <> 1 OR reno IS NULL OR reno = '' OR reno NOT IN "
                    "(SELECT buno FROM op)")),
            q("0"));
        EXPECT_EQ(value(q("SELECT COUNT(*) FROM posfz")), QString::number(vlines));
        EXPECT_EQ(running(), QString());
    }
    QMap<QString, QString> variables() const { return {{q(kDatabaseVariable), db.connectPath()}}; }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    qz::test::ChildProcesses children;
};

// ---------------------------------------------------------------- the cockpit, refused

constexpr int kCockpitRounds = 4;
constexpr int kSingleOrders = 5; // per round, two lines each, booked singly
constexpr int kCollectiveOrders = 2;

// A workstation that starts the cockpit with the others in every round.
TEST(OpDMWorkstationsChild, DISABLED_CockpitRounds) {
    Workstation w(databasePath(), qz::test::childIndex());
    int refused = 0;
    for (int round = 0; round < kCockpitRounds; ++round) {
        qz::test::childBarrier();
        const QString error = w.batch();
        if (error.isEmpty() || error == q("No Data!\r")) continue;
        ++refused;
        w.expectNamedHolder(error);
    }
    EXPECT_EQ(w.dialogs, QStringList());
    qz::test::childSay(q("refused %1").arg(refused));
}

// Each round new lines are released and every workstation starts the cockpit at once: one runs
// it, the others are refused with the name of the one that runs it, and every line is booked
// exactly once.
TEST_F(WorkstationsTest, TheCockpitRefusesOthersNamingItsHolderAndBooksEveryLineOnce) {
    partner(10, q("einzeln"), 0);
    partner(20, q("sammel"), 9);
    children.onBarrier = [this](int round) {
        for (int i = 0; i < kSingleOrders; ++i) {
            const QString apos = q("E%1-%2").arg(round).arg(i);
            order(apos);
            released(apos, 10, 2);
        }
        for (int i = 0; i < kCollectiveOrders; ++i) {
            const QString apos = q("S%1-%2").arg(round).arg(i);
            order(apos);
            released(apos, 20, 1);
        }
    };
    int refused = 0;
    children.onLine = [&refused](int, const QString& line) {
        if (line.startsWith(q("refused "))) refused += line.mid(8).toInt();
    };
    ASSERT_TRUE(children.run(q("OpDMWorkstationsChild.DISABLED_CockpitRounds"), workstations(), variables(),
                             kTimeoutMs))
        << children.report();
    expectAllLinesBookedOnce(kCockpitRounds * (kSingleOrders + 1),
                             kCockpitRounds * (2 * kSingleOrders + kCollectiveOrders));
    std::cout << "refusals: " << refused << "\n";
}

// ---------------------------------------------------------------- the cockpit, killed

constexpr int kKilledOrders = 6;
const QString kHoldLine = q("qz-hold");

// A cockpit that stops inside its first booking until it is killed.
TEST(OpDMWorkstationsChild, DISABLED_CockpitKilledInItsBatch) {
    Workstation w(databasePath(), qz::test::childIndex(),
                  [](qz::rtl::Component*, int, const QString& e, const QString&, const QString&,
                     const c__TriggerConstants&, const c__TriggerComponents&) {
                      if (e != QLatin1String("onbuchungerstellen")) return;
                      qz::test::childSay(kHoldLine);
                      std::string never;
                      std::getline(std::cin, never);
                      std::_Exit(3); // the parent kills it first
                  });
    w.batch();
    ADD_FAILURE() << "the batch ended";
}

// A workstation that comes after: it tries until it runs the cockpit or finds nothing to book.
TEST(OpDMWorkstationsChild, DISABLED_CockpitAfterTheKilledOne) {
    constexpr int kTries = 400;
    constexpr int kPauseMs = 20;
    Workstation w(databasePath(), qz::test::childIndex() + 1);
    qz::test::childBarrier();
    QString error;
    for (int i = 0; i < kTries; ++i) {
        error = w.batch();
        if (!error.startsWith(kRefusal)) break;
        w.expectNamedHolder(error);
        QThread::msleep(kPauseMs);
    }
    EXPECT_TRUE(error.isEmpty() || error == q("No Data!\r")) << qPrintable(error);
}

// A cockpit killed (SIGKILL) inside its batch leaves its lines taken (2) and its name in the
// lock; its booking is gone with it. The next workstations to start it together find the lock
// free, and the one that runs releases the dead batch's lines and books them all.
TEST_F(WorkstationsTest, ALaterCockpitReleasesTheLinesOfOneKilledInItsBatch) {
    partner(10, q("einzeln"), 0);
    for (int i = 0; i < kKilledOrders; ++i) {
        order(q("K%1").arg(i));
        released(q("K%1").arg(i), 10, 2);
    }
    children.onLine = [this](int child, const QString& line) {
        if (line == kHoldLine) children.kill(child);
    };
    children.run(q("OpDMWorkstationsChild.DISABLED_CockpitKilledInItsBatch"), 1, variables(), kTimeoutMs);
    ASSERT_FALSE(children.timedOut()) << children.report();
    ASSERT_TRUE(children.killed(0)) << children.report();
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM posfz WHERE bkok = 2")), QString::number(2 * kKilledOrders));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM op")), q("0"));
    EXPECT_TRUE(running().endsWith(q("VRAX-USER: platz0"))) << qPrintable(running());

    children.onLine = nullptr;
    ASSERT_TRUE(children.run(q("OpDMWorkstationsChild.DISABLED_CockpitAfterTheKilledOne"), workstations(),
                             variables(), kTimeoutMs))
        << children.report();
    expectAllLinesBookedOnce(kKilledOrders, 2 * kKilledOrders);
}

// ---------------------------------------------------------------- bookings of the same lines

constexpr int kBookingRounds = 12;
constexpr int kSharedLines = 6;

// A workstation that books the shared lines with the others in every round; every second one
// lists them the other way round.
TEST(OpDMWorkstationsChild, DISABLED_OverlappingBookings) {
    const int me = qz::test::childIndex();
    Workstation w(databasePath(), me);
    for (int round = 0; round < kBookingRounds; ++round) {
        qz::test::childBarrier();
        std::unique_ptr<tqzBUM> b(
            tqzBUM::qzCreate(nullptr, &w.nldaten, w.dm->sql(), &w.zini, &w.user, nullptr));
        b->BUNO = q("W%1-%2").arg(me).arg(round);
        b->KNUMMER = 10;
        b->MODUL = 1;
        b->REDATUM = qz::rtl::Date();
        for (int i = 0; i < kSharedLines; ++i) {
            tqzBUD& d = *b->DETAIL[b->AddDetail()];
            d.apos = q("D1");
            d.mindex = me % 2 == 0 ? i + 1 : kSharedLines - i;
            d.BNETTO = 10;
            d.stcode = 19;
            d.status = 1;
            d.text = q("Fracht");
        }
        EXPECT_TRUE(w.dm->BUCHUNGERSTELLEN(true, false, b.get())) << qPrintable(w.dialogs.join(u'\n'));
    }
    EXPECT_EQ(w.dialogs, QStringList());
}

// Bookings of the same order lines, listed in different orders, made at once: none is lost to a
// deadlock, each has all its lines.
TEST_F(WorkstationsTest, BookingsOfTheSameOrderLinesAtOnceAreAllMade) {
    partner(10, q("kunde"), 0);
    order(q("D1"));
    for (int i = 1; i <= kSharedLines; ++i)
        conn.execute(
            q("INSERT INTO posfz (mindex, a_pos, nl, fz, text, betrag, stcode) VALUES (?, 'D1', 1, 10, "
              "'alt', 1, 19)"),
            {i});
    const int n = workstations();
    ASSERT_TRUE(
        children.run(q("OpDMWorkstationsChild.DISABLED_OverlappingBookings"), n, variables(), kTimeoutMs))
        << children.report();
    EXPECT_EQ(value(q("SELECT COUNT(*), COUNT(DISTINCT buno) FROM op")), q("%1|%1").arg(n * kBookingRounds));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM op_u")), QString::number(n * kBookingRounds * kSharedLines));
    // Each order line carries the number of one of the bookings.
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM posfz WHERE reno IN (SELECT buno FROM op)")),
              QString::number(kSharedLines));
}

// An order line that another workstation holds fails the booking with a message that names the
// line, not the statement: held in edit (a dataset's lock), and, on a server, held by the
// other's transaction past the wait for it.
TEST_F(WorkstationsTest, AnOrderLineHeldByAnotherWorkstationIsNamedInTheFailure) {
    partner(10, q("kunde"), 0);
    order(q("D1"));
    for (int i = 1; i <= 2; ++i)
        conn.execute(q("INSERT INTO posfz (mindex, a_pos, nl, fz, text) VALUES (?, 'D1', 1, 10, 'alt')"),
                     {i});
    Workstation w(db.connectPath(), 0);
    const auto book = [&w](const QString& buno) {
        std::unique_ptr<tqzBUM> b(
            tqzBUM::qzCreate(nullptr, &w.nldaten, w.dm->sql(), &w.zini, &w.user, nullptr));
        b->BUNO = buno;
        b->KNUMMER = 10;
        for (int m : {2, 1}) {
            tqzBUD& d = *b->DETAIL[b->AddDetail()];
            d.apos = q("D1");
            d.mindex = m;
            d.stcode = 19;
            d.status = 1;
        }
        w.dialogs.clear();
        return w.dm->BUCHUNGERSTELLEN(true, false, b.get());
    };
    const QString named = q("the record is locked by another user (table posfz, order D1, line 2)");
    tqzAdsConnection other;
    db.connect(other);
    {
        tqzAdsTAble edited;
        edited.setConnection(&other);
        edited.setTableName(q("POSFZ"));
        edited.open();
        ASSERT_TRUE(edited.locate(q("MINDEX"), Variant(2)));
        edited.edit();
        EXPECT_FALSE(book(q("R1")));
        ASSERT_EQ(w.dialogs.size(), 1);
        EXPECT_TRUE(w.dialogs[0].contains(named)) << qPrintable(w.dialogs[0]);
        edited.cancel();
    }
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM op")), q("0"));
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM posfz WHERE reno IS NOT NULL")), q("0"));
    if (!db.onPostgres()) return;
    other.beginTransaction();
    other.execute(q("UPDATE posfz SET text = 'gesperrt' WHERE mindex = 2"));
    w.conn.session().executeNative(q("SET lock_timeout = '200ms'"));
    EXPECT_FALSE(book(q("R2")));
    other.rollback();
    ASSERT_EQ(w.dialogs.size(), 1);
    EXPECT_TRUE(w.dialogs[0].contains(named)) << qPrintable(w.dialogs[0]);
    EXPECT_FALSE(w.dialogs[0].contains(q("UPDATE"), Qt::CaseInsensitive)) << qPrintable(w.dialogs[0]);
    EXPECT_EQ(value(q("SELECT COUNT(*) FROM op")), q("0"));
}

} // namespace
