/*
 * Checks the takeover of the old VRAX2 tables into the ERP database. The fixture writes sample
 * tables with three orders, a test may add ERP rows or a failing trigger, and Vrax2Takeover then
 * runs once or twice on env's connection. Results are read back by SQL and from the log and the
 * message boxes. Two kinds of failure are told apart: a bad row in a table such as LAENDER is
 * undone alone and the run goes on, while a failure in an order, or a table that cannot be read,
 * ends the run and keeps nothing.
 */
#include "legacy/legacy_sample_files.h"
#include "legacy/vrax2_takeover.h"
#include "tests/legacy/legacy_test_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include "platform/legacy/pxlib.h"

#include <QFile>

using qz::rtl::Variant;
using qz::takeover::Vrax2Options;
using qz::takeover::Vrax2Takeover;
using qz::test::q;

namespace {

// Holds what one test shares between its runs: the database, the source folder, the collected log
// and the answer to the contact question.
class Vrax2TakeoverTest : public ::testing::Test {
protected:
    // Runs before each test body, so a test can still delete or shorten single source files before
    // it calls run().
    void SetUp() override {
        qz::takeover::samples::writeVrax2Tables(env.files(), 3);
        // Yes to both questions unless a test says otherwise.
        env.answer = [this](const qz::ui::MessageRequest& r) {
            // The contact question is known by a word in its text. contactAnswer replaces Yes for
            // that question only, and the tariff question still gets Yes.
            if (r.buttons == qz::ui::mbYesNo)
                return contactAnswer && r.text.contains(QStringLiteral("ANSPRECHPARTNERN"))
                           ? contactAnswer
                           : int(qz::ui::mrYes);
            return r.defaultResult;
        };
    }

    // Each call makes a new Vrax2Takeover but appends to the same log, so a test that looks at the
    // second run alone clears the log in between.
    bool run(const Vrax2Options& o = {}) {
        Vrax2Takeover t(env.connection, env.files());
        t.onLog = [this](const QString& line) { log << line; };
        return t.run(o);
    }

    // The first column of each row of a query, as texts.
    QStringList column(const QString& sql) {
        // A null or empty value becomes an empty text and is not dropped, so the list has one
        // entry for each row.
        QStringList out;
        for (const auto& r : env.rows(sql))
            out << (r[0].isEmptyOrNull() ? QString() : r[0].toString());
        return out;
    }

    qz::test::LegacyTestEnv env;
    QStringList log;
    // 0 means no answer of its own, and the question gets Yes. The handler reads the value when
    // the question comes, so a test can set it at any time before run().
    int contactAnswer = 0;
};

// Halves are rounded away from zero, on both sides: 1.125 gives 1.13 and -0.005 gives -0.01. The
// case 1.005 is the hard one: its binary value lies just below the half, so multiplying by 100 and
// rounding would give 1.00 and not 1.01.
TEST(Vrax2Rules, Round2) {
    const std::pair<double, double> cases[] = {
        {0, 0},          {1.2449, 1.24}, {1.2451, 1.25}, {-1.2499, -1.25}, {1.125, 1.13},    {1.005, 1.01},
        {-1.246, -1.25}, {2.5, 2.5},     {19.999, 20.0}, {-0.005, -0.01},  {130.456, 130.46}};
    for (const auto& [in, out] : cases)
        EXPECT_DOUBLE_EQ(Vrax2Takeover::qzRound2(in), out) << in;
}

// A whole rate is shown without decimals, 7 and not 7,0, and a broken one with a comma.
TEST(Vrax2Rules, TaxCodeTextUsesTheShortestFormAndTheDecimalSeparator) {
    EXPECT_EQ(Vrax2Takeover::taxCodeText(7), q("VRAX2 Datenübernahme (7 %)"));
    EXPECT_EQ(Vrax2Takeover::taxCodeText(7.5), q("VRAX2 Datenübernahme (7,5 %)"));
}

TEST_F(Vrax2TakeoverTest, TheSampleTablesAreTakenOverWhole) {
    // Rates 19 and 16 exist; the row count plus 100 (103) is taken, so rate 7 gets 104.
    env.exec(QStringLiteral("INSERT INTO STEUERCODES (STCODE, STEUER) VALUES (1, 19), (2, 16), (103, 0)"));
    // Booking lines of order 2600001: only open bookings (OP.STATUS not 2) and lines of STATUS 1.
    env.exec(QStringLiteral("INSERT INTO OP (BUNO, STATUS) VALUES ('B1', 1), ('B2', 2)"));
    // Of the lines for B1, MART 0 and 90 give 100 + 0.5 = 100.5 for G_FLL, and MART 80 gives 40
    // for G_VLL. MART 5 (7) enters neither sum, the 300 has line status 0, and the 1000 belongs to
    // B2, which is closed.
    env.exec(QStringLiteral(
        "INSERT INTO OP_U (BUNO, A_POS, STATUS, MART, BNETTO) VALUES ('B1', '2600001', 1, 0, 100), "
        "('B1', '2600001', 1, 90, 0.5), ('B1', '2600001', 1, 80, 40), ('B1', '2600001', 1, 5, 7), "
        "('B1', '2600001', 0, 0, 300), ('B2', '2600001', 1, 0, 1000)"));
    ASSERT_TRUE(run()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(env.messages.last(), Vrax2Takeover::closingText());

    // Customers: lower-cased A to Z only, the renamed fields, address 100 gone again.
    EXPECT_EQ(column(QStringLiteral("SELECT K_KURZ FROM ADRESSEN ORDER BY K_NUMMER")),
              (QStringList{q("mÜller"), q("bÄcker")}));
    EXPECT_EQ(column(QStringLiteral("SELECT K_ZZIELTEXT FROM ADRESSEN WHERE K_NUMMER = 1001")),
              QStringList{QStringLiteral("30 Tage netto")});
    EXPECT_EQ(column(QStringLiteral("SELECT K_TARIF FROM ADRESSEN WHERE K_NUMMER = 1001")),
              QStringList{QStringLiteral("T1")});
    EXPECT_EQ(column(QStringLiteral("SELECT K_KURZ FROM KD_DEB ORDER BY K_NUMMER")),
              (QStringList{q("mÜller"), q("bÄcker")}));
    EXPECT_EQ(env.count(QStringLiteral("KD02")), 1);
    EXPECT_EQ(env.count(QStringLiteral("KD03")), 1);
    EXPECT_EQ(column(QStringLiteral("SELECT LAND FROM LAENDER ORDER BY CODE")),
              (QStringList{q("Österreich"), q("Deutschland"), q("Frankreich")}));
    for (const char* t : {"VP_ARTEN", "LKW001", "LKW002", "WAEHRUNG", "INCOTERMS"})
        EXPECT_EQ(env.count(QString::fromLatin1(t)), 2) << t;
    for (const char* t : {"LKW003", "LKWFAHRER", "ZOLLAMT", "TARIF", "TARIFFORMEL"})
        EXPECT_EQ(env.count(QString::fromLatin1(t)), 1) << t;

    // Orders: costs, revenues (the freight row and STATUS 1 only), totals, tax codes.
    EXPECT_EQ(column(QStringLiteral("SELECT A_POS FROM POSITIONEN ORDER BY A_POS")),
              (QStringList{QStringLiteral("2600001"), QStringLiteral("2600002"), QStringLiteral("2600003")}));
    const auto p1 = env.rows(
        QStringLiteral("SELECT A_EKDM, A_VKDM, KGB, KGN, LDM, QBM, COLLI, PALETTEN, RENO, A_ZOLLAMT, "
                       "A_ROLLKARTE, STATUS FROM POSITIONEN WHERE A_POS = '2600001'"));
    // The size is asserted first, since the checks below index into row 0.
    ASSERT_EQ(p1.size(), 1u);
    // Read in a query of its own: these two sums come from the booking lines inserted above, not
    // from the old tables.
    const auto gv = env.rows(QStringLiteral("SELECT G_FLL, G_VLL FROM POSITIONEN WHERE A_POS = '2600001'"));
    EXPECT_DOUBLE_EQ(gv[0][0].toDouble(), 100.5);
    EXPECT_DOUBLE_EQ(gv[0][1].toDouble(), 40);
    EXPECT_DOUBLE_EQ(p1[0][0].toDouble(), 130.46); // 120.456 + 10
    EXPECT_DOUBLE_EQ(p1[0][1].toDouble(), 280);    // 250 freight + 30
    EXPECT_DOUBLE_EQ(p1[0][2].toDouble(), 820.5);
    EXPECT_DOUBLE_EQ(p1[0][3].toDouble(), 800);
    EXPECT_DOUBLE_EQ(p1[0][4].toDouble(), 1.2);
    EXPECT_DOUBLE_EQ(p1[0][5].toDouble(), 0);
    EXPECT_EQ(p1[0][6].toInt(), 4);
    EXPECT_EQ(p1[0][7].toInt(), 2);
    EXPECT_EQ(p1[0][8].toString(), QStringLiteral("R2600001"));
    EXPECT_EQ(p1[0][9].toString(), QStringLiteral("Hamburg-Waltershof"));
    EXPECT_EQ(p1[0][10].toString(), QStringLiteral("RK2600001"));
    EXPECT_EQ(p1[0][11].toInt(), 0);
    // A position without shipment lines: no rows, every total 0.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM POSSDGD WHERE A_POS = '2600003'")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM POSADR WHERE A_POS = '2600003'")),
              QStringList{QStringLiteral("0")});
    const auto p3 = env.rows(
        QStringLiteral("SELECT QBM, LDM, KGB, KGN, COLLI, PALETTEN FROM POSITIONEN WHERE A_POS = '2600003'"));
    for (const Variant& v : p3[0])
        EXPECT_DOUBLE_EQ(v.toDouble(), 0);
    EXPECT_EQ(env.count(QStringLiteral("POSADR")), 2);

    // Position 1 (A_MWSTJN true): freight row with the code of 16; costs 19 -> 1, no rate -> flag
    // code; revenue 7 -> the new code 104. Position 2 (false): no rate -> 0.
    EXPECT_EQ(column(QStringLiteral("SELECT STCODE FROM POSFZ WHERE A_POS = '2600001' ORDER BY STATUS")),
              (QStringList{QStringLiteral("2"), QStringLiteral("104")}));
    // Sorting by GUNO fixes which line is compared with which code.
    EXPECT_EQ(column(QStringLiteral("SELECT STCODE FROM POSFF WHERE A_POS = '2600001' ORDER BY GUNO")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(column(QStringLiteral("SELECT STCODE FROM POSFF WHERE A_POS = '2600002' ORDER BY GUNO")),
              (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    EXPECT_EQ(column(QStringLiteral("SELECT FF FROM POSFF WHERE A_POS = '2600001' ORDER BY GUNO")),
              (QStringList{QStringLiteral("1002"), QStringLiteral("1002")})); // a null FF takes A_FF
    EXPECT_EQ(column(QStringLiteral("SELECT TEXT FROM STEUERCODES WHERE STCODE = 104")),
              QStringList{q("VRAX2 Datenübernahme (7 %)")});
    // The three codes inserted above and the one added for rate 7 make 4; a second code for the
    // same rate would show up here.
    EXPECT_EQ(env.count(QStringLiteral("STEUERCODES")), 4); // rate 7 is reused by later rows
    EXPECT_TRUE(log.contains(q(" > Übernommen = 2"))) << log.join(QLatin1Char('\n')).toStdString();
}

// In the full run address 100 is gone at the end. Here it was in the database before, so the run
// must not remove it, and the old table's address of that number is left out.
TEST_F(Vrax2TakeoverTest, NoToTheContactQuestionAndTheAddress100OfBefore) {
    contactAnswer = qz::ui::mrNo;
    env.exec(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (100, 'eigen')"));
    Vrax2Options o;
    // Orders are switched off, as the test is about customers only.
    o.wPOSTIONEN = false;
    ASSERT_TRUE(run(o));
    // No to the contact question leaves KD03 empty but does not stop the other customer tables,
    // KD_DEB and KD02.
    EXPECT_EQ(env.count(QStringLiteral("KD03")), 0);
    EXPECT_EQ(env.count(QStringLiteral("KD_DEB")), 2);
    EXPECT_EQ(env.count(QStringLiteral("KD02")), 1);
    // Address 100 was there before: it stays, and its source row was skipped with a line.
    EXPECT_EQ(column(QStringLiteral("SELECT K_KURZ FROM ADRESSEN WHERE K_NUMMER = 100")),
              QStringList{QStringLiteral("eigen")});
    EXPECT_TRUE(log.contains(q(" > \"100 = INTERN\" bereits vorhanden. ÜBERSPRUNGEN")));
    EXPECT_TRUE(log.contains(q(" > OK >> \"1001 = MÜLLER\"")));
    // The heading gives the rows found before the transfer: three customers in the source and, in
    // the target, just the address inserted above.
    EXPECT_TRUE(log.contains(q("* KUNDEN TABELLE 01 = QUELLE [3] - ZIEL [1]")));
}

// Running again is no error: the second run returns true and reports what it skips. An order that
// exists is skipped with its lines, so POSFF stays at 6 and does not double.
TEST_F(Vrax2TakeoverTest, ASecondRunSkipsEveryKeyAndPosition) {
    ASSERT_TRUE(run());
    log.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(env.count(QStringLiteral("POSITIONEN")), 3);
    EXPECT_EQ(env.count(QStringLiteral("LAENDER")), 3);
    EXPECT_EQ(env.count(QStringLiteral("POSFF")), 6);
    EXPECT_TRUE(log.contains(q(" > Position \"2600002\" BEREITS VORHANDEN - ÜBERSPRUNGEN!")));
    EXPECT_TRUE(log.contains(q(" > \"D = Deutschland\" bereits vorhanden. ÜBERSPRUNGEN")));
}

TEST_F(Vrax2TakeoverTest, ARowThatFailsIsUndoneAloneAndCountedApart) {
    // Code A is Österreich, the first of the three countries by code. The two others have to
    // arrive although this insert fails.
    env.failInsertsWhere(QStringLiteral("LAENDER"), QStringLiteral("NEW.code = 'A'"));
    Vrax2Options o;
    o.wPOSTIONEN = false;
    // The run still succeeds: a failed country is logged and counted, not passed on as an error of
    // the run.
    ASSERT_TRUE(run(o));
    EXPECT_EQ(column(QStringLiteral("SELECT CODE FROM LAENDER ORDER BY CODE")),
              (QStringList{QStringLiteral("D"), QStringLiteral("F")}));
    EXPECT_TRUE(log.contains(q(" > Exception by Österreich")));
    // The counts are looked for from this heading on, because other tables may log the same
    // number. Two taken and one failed add up to the three source rows.
    const int at = int(log.indexOf(q("* LAENDERDATEN = QUELLE [3] - ZIEL [0]")));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(log.mid(at).contains(q(" > Übernommen = 2")));
    EXPECT_TRUE(log.mid(at).contains(q(" > Fehlgeschlagen = 1")));
}

TEST_F(Vrax2TakeoverTest, AFaultInAnOrderRollsTheWholeRunBack) {
    // The trigger hits the second order, when customers, countries and the first order have been
    // written. All of them have to be gone afterwards, so the whole run must lie in one
    // transaction.
    env.failInsertsWhere(QStringLiteral("POSFF"), QStringLiteral("NEW.a_pos = '2600002'"));
    ASSERT_FALSE(run());
    for (const char* t :
         {"ADRESSEN", "KD_DEB", "LAENDER", "POSITIONEN", "POSFF", "POSFZ", "POSSDGD", "STEUERCODES"})
        EXPECT_EQ(env.count(QString::fromLatin1(t)), 0) << t;
    // The log names the order that failed, and the last message box carries the database's own
    // error text.
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("2600002")));
    EXPECT_TRUE(env.messages.last().contains(QStringLiteral("injected fault")))
        << env.messages.last().toStdString();
}

TEST_F(Vrax2TakeoverTest, AMissingOrBrokenTableEndsTheRunNamingIt) {
    // Both files are damaged at once, and the options decide which one is met. With wwahrungen
    // off, the shortened waehrung.db does no harm and the run stops at the deleted zollamt.db;
    // then the two switches are swapped.
    ASSERT_TRUE(QFile::remove(env.files() + QStringLiteral("zollamt.db")));
    ASSERT_TRUE(QFile::resize(env.files() + QStringLiteral("waehrung.db"), 100));
    Vrax2Options o;
    o.wwahrungen = false;
    ASSERT_FALSE(run(o));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("zollamt"), Qt::CaseInsensitive));
    // Customers are switched on in this run, yet no address stays behind.
    EXPECT_EQ(env.count(QStringLiteral("ADRESSEN")), 0);
    o.wwahrungen = true;
    o.wzollamter = false;
    // The first run's lines are dropped, so that the name found below comes from the second run.
    log.clear();
    ASSERT_FALSE(run(o));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("waehrung"), Qt::CaseInsensitive));
}

} // namespace
