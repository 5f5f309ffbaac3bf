/*
 * Checks the takeover of KUND.DBF into ADRESSEN and KD_DEB. Each test builds a small DBF file,
 * puts rows into the ERP database where it needs some, runs KundImport and compares the stored
 * rows, the counts and the log lines. The import has a fixed order, folder, file, transfer, which
 * the fixture's transfer() follows. Covered are numbering, skipped records, the two refresh
 * options, the decoding of DOS text and the rollback after a failed insert.
 */
#include "legacy/kund_import.h"
#include "tests/legacy/legacy_test_env.h"
#include "tests/platform/legacy/dbf_builder.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include "platform/legacy/dbf_table.h"

using qz::rtl::Variant;
using qz::takeover::KundImport;
using qz::takeover::KundImportOptions;
using qz::test::DbfBuilder;
using qz::test::q;

namespace {

// The fields of the test files, in this order.
const std::vector<qz::test::DbfBuilderField> kKundFields{
    {"COD", 'C', 12},  {"FI1", 'C', 30},  {"FI2", 'C', 30}, {"TEM", 'C', 30}, {"TEV", 'C', 12},
    {"TEL", 'C', 12},  {"TE1", 'C', 12},  {"TFX", 'C', 12}, {"TMO", 'C', 12}, {"NAM", 'C', 20},
    {"INF1", 'C', 20}, {"INF2", 'C', 20}, {"DKT", 'C', 10}};

// A record's values in the order of kKundFields; missing ones are blank.
using KundRecord = std::vector<QByteArray>;

// GoogleTest builds a new fixture for each test, so the database, the folder and the log start out
// empty. Within one test they last over several transfers, which the tests with a second run rely
// on.
class KundImportTest : public ::testing::Test {
protected:
    // KUND.DBF in the test's folder (dBASE III, code-page byte 0: DOS 850); the deleted record
    // after the first one is never seen.
    void writeKund(const std::vector<KundRecord>& records) {
        // The file is written as kund.dbf here and as KUND.DBF in the test of the first two steps,
        // so the import has to find both spellings.
        DbfBuilder b(0x03, kKundFields);
        bool first = true;
        for (const KundRecord& r : records) {
            b.add(r);
            // The deleted record lies second in the file, so it would shift the numbers of all
            // later records if the import counted it.
            if (first) b.add({"DELETED", "Deleted"}, true);
            first = false;
        }
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(DbfBuilder::write(env.files() + QStringLiteral("kund.dbf"), b.bytes()));
    }

    // Builds a new KundImport for each call, so two runs share nothing but the database, the
    // folder and the log. The steps are checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    qz::takeover::KundImportCounts transfer(const KundImportOptions& o = {}) {
        KundImport import;
        import.onLog = [this](const QString& line) { log << line;
    };
    EXPECT_TRUE(import.setImportFolder(env.files()));
    EXPECT_TRUE(import.openFile());
    return import.transfer(env.connection, o);
}

    // K_ZZIEL is not set and reads back as 0, while the import writes 30. The last cell of
    // addresses() thus tells an untouched row from an imported or refreshed one.
    void addAddress(int number, const QString& kurz, const QString& name, const QString& tel, const QString& fax) {
    env.exec(QStringLiteral(
                 "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME, K_TEL, K_FAX) VALUES (?, ?, ?, ?, ?)"),
             {Variant(number), Variant(kurz), Variant(name), Variant(tel), Variant(fax)});
}

// K_NUMMER, K_KURZ, K_NAME, K_NAME1, K_TEL, K_FAX, K_EMAIL, K_INFO, K_ZZIEL of every address.
QStringList addresses() {
    // Null and empty texts both become an empty cell, so the expected lines do not depend on which
    // of the two is stored. Sorting by number keeps the order fixed.
    QStringList out;
    for (const auto& r :
         env.rows(QStringLiteral("SELECT K_NUMMER, K_KURZ, K_NAME, K_NAME1, K_TEL, K_FAX, K_EMAIL, "
                                 "K_INFO, K_ZZIEL FROM ADRESSEN ORDER BY K_NUMMER"))) {
        QStringList cells;
        for (const Variant& v : r)
            cells << (v.isEmptyOrNull() ? QString() : v.toString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

qz::test::LegacyTestEnv env;
QStringList log;
}; // namespace

// Whatever is not a number of at least 1 gives 1, whether it is zero, negative, a word or empty.
// Blanks around a number do no harm: " 17 " gives 17.
TEST(KundImportRules, StartNumbers) {
    const std::pair<const char*, int> cases[] = {{"1", 1},   {"0", 1}, {"-4", 1},
                                                 {"abc", 1}, {"", 1},  {" 17 ", 17}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KundImport::startNumber(QString::fromUtf8(text)), expected) << text;
}

TEST_F(KundImportTest, StepsOneAndTwoLogTheirLines) {
    KundImport import;
    import.onLog = [this](const QString& line) { log << line;
};
// The folder does not exist. Its logged name still gets the closing slash, and the step ends with
// the line for a stopped import.
EXPECT_FALSE(import.setImportFolder(env.files() + QStringLiteral("leer")));
EXPECT_EQ(log,
          (QStringList{QStringLiteral("IMPORT-Verzeichniss = \"") + env.files() + QStringLiteral("leer/\""),
                       q("1. Datei \"KUND.DBF\" nicht gefunden."), q(" > ABGEBROCHEN!")}));
// A truncated file: step 2 fails with its two lines and names the cause.
ASSERT_TRUE(DbfBuilder::write(env.files() + QStringLiteral("KUND.DBF"), QByteArray("\x03\x01\x02", 3)));
log.clear();
// Three bytes are enough for the folder step, which accepts the file; the damage only shows when
// openFile reads it.
EXPECT_TRUE(import.setImportFolder(env.files()));
EXPECT_FALSE(import.openFile());
// Both steps write into the same log. The size is asserted first because the indexes up to 5 are
// used below.
ASSERT_EQ(log.size(), 6);
EXPECT_EQ(log[1], q("1. ERFOLGREICH verbunden zu \"KUND.DBF\"."));
EXPECT_EQ(log[3], q("2. Fehler beim Öffnen von \"KUND.DBF\"."));
EXPECT_TRUE(log[4].contains(QStringLiteral("KUND.DBF"))) << log[4].toStdString();
EXPECT_EQ(log[5], q(" > ABGEBROCHEN!"));
}

// A skipped record still uses up its number. From start 1, ALPHA gets 1, BETA would get 2, which
// is taken, GAMMA gets 3, and DELTA would get 4 but its short name already exists under 50. So two
// of four are posted, and 2 is not given to GAMMA instead.
TEST_F(KundImportTest, NumbersFollowTheRecordOrderAndSkipsAreLogged) {
    writeKund({{"ALPHA", "Alpha"}, {"BETA", "Beta"}, {"GAMMA", "Gamma"}, {"DELTA", "Delta"}});
    addAddress(2, QStringLiteral("other"), QStringLiteral("Other"), QString(), QString());
    addAddress(50, QStringLiteral("delta"), QStringLiteral("Alt"), QString(), QString());
    KundImportOptions o;
    o.startnr = QStringLiteral("0"); // gives 1
    const auto counts = transfer(o);
    EXPECT_FALSE(counts.failed);
    EXPECT_EQ(counts.read, 4);
    EXPECT_EQ(counts.posted, 2);
    EXPECT_EQ(addresses(),
              (QStringList{QStringLiteral("1|alpha|ALPHA||||||30"), QStringLiteral("2|other|Other||||||0"),
                           QStringLiteral("3|gamma|GAMMA||||||30"), QStringLiteral("50|delta|Alt||||||0")}))
        << addresses().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(q(" > Kunden-Nummer: \"2\" bereits vorhanden >> Übersprungen!")));
    EXPECT_TRUE(log.contains(q(" > Kunde: \"delta\" bereits vorhanden >> Übersprungen!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Es wurden 2 von 4 Kunden eingelesen")));
    EXPECT_EQ(log.last(), QStringLiteral("FERTIG!"));
}

TEST_F(KundImportTest, DosLettersPhoneListInfoTextAndMailAddress) {
    // The values follow kKundFields: the blank one is TEV, then come TEL, TE1, TFX and TMO.
    // "Stra\xE1" and "e" are two literals because a hex escape takes in every hex digit after it,
    // and the e would become part of the code.
    writeKund({{"\x8E\x84X\xE1", "\x8E\x84 caf\x82",
                "Stra\xE1"
                "e",
                "Info@Mueller.de", "", "089 1", "089 2", "089 9", "0171", "Herr M\x81ller", "  Rampe 2  ",
                "Tor 3"}});
    ASSERT_FALSE(transfer().failed);
    const auto r =
        env.rows(QStringLiteral("SELECT K_KURZ, K_NAME, K_NAME1, K_EMAIL, K_TEL, K_FAX, K_INFO, K_AP, SAG, "
                                "SGESPERRT, MWST FROM ADRESSEN"));
    ASSERT_EQ(r.size(), 1u);
    // The short name is lower-cased with its umlauts, and \xE1, the sharp s of code page 850,
    // becomes ss. In the names ä and ü are raised to capitals and é stays small.
    EXPECT_EQ(r[0][0].toString(), q("ääxss"));
    EXPECT_EQ(r[0][1].toString(), q("ÄÄ CAFé")); // a to z upper-cased, other letters as decoded
    EXPECT_EQ(r[0][2].toString(), q("STRASSE"));
    // The mail address keeps its capitals, unlike the name and info texts around it.
    EXPECT_EQ(r[0][3].toString(), q("Info@Mueller.de"));
    // The blank TEV adds no entry to the list, and the mobile number is put in last. K_INFO names
    // the mobile number again and separates its lines with a bare carriage return.
    EXPECT_EQ(r[0][4].toString(), q("089 1, 089 2, 0171, ")); // every number ends with ", "
    EXPECT_EQ(r[0][5].toString(), q("089 9"));
    EXPECT_EQ(r[0][6].toString(), q("Name: HERR MÜLLER\rMobil: 0171\rRAMPE 2\rTOR 3"));
    EXPECT_EQ(r[0][7].toString(), q("HERR MÜLLER"));
    EXPECT_TRUE(r[0][8].toBool());
    EXPECT_FALSE(r[0][9].toBool());
    EXPECT_TRUE(r[0][10].toBool());
}

// Only telephone and fax change, and only where the address already had them: "old" becomes "111,
// 222, " and "oldfax" becomes 333, while name and K_ZZIEL stay. The second address had neither and
// keeps its blanks, yet it counts as posted.
TEST_F(KundImportTest, RefreshTelAndFaxOnlyReplacesNumbersThatWereThere) {
    writeKund({{"KUNDE", "Neuer Name", "", "", "", "111", "222", "333"},
               {"LEER", "Neu", "", "", "", "444", "", "555"}});
    addAddress(1, QStringLiteral("kunde"), QStringLiteral("Alter Name"), QStringLiteral("old"),
               QStringLiteral("oldfax"));
    addAddress(2, QStringLiteral("leer"), QStringLiteral("Leer"), QString(), QString());
    KundImportOptions o;
    o.vretf = true;
    const auto counts = transfer(o);
    EXPECT_EQ(counts.posted, 2);
    EXPECT_EQ(addresses(), (QStringList{QStringLiteral("1|kunde|Alter Name||111, 222, |333|||0"),
                                        QStringLiteral("2|leer|Leer||||||0")}))
        << addresses().join(QLatin1Char('\n')).toStdString();
}

// The record is matched by short name, so it rewrites address 7 and not number 1, which its place
// in the file would give. Blank fields are written as well: the old telephone number is gone
// afterwards.
TEST_F(KundImportTest, RefreshDataRewritesTheFieldMapButNotNumberOrShortName) {
    writeKund({{"KUNDE", "Neuer Name", "Zusatz"}});
    addAddress(7, QStringLiteral("kunde"), QStringLiteral("Alter Name"), QStringLiteral("old"), QString());
    KundImportOptions o;
    o.vrefresh = true;
    ASSERT_EQ(transfer(o).posted, 1);
    EXPECT_EQ(addresses(), (QStringList{QStringLiteral("7|kunde|NEUER NAME|ZUSATZ|||||30")}))
        << addresses().join(QLatin1Char('\n')).toStdString();
}

// A refresh does not match by number. NEU would get 1, which belongs to the address "alt", so it
// is skipped and "alt" is left as it was; ZWEI then goes in as 2.
TEST_F(KundImportTest, ANumberInUseUnderARefreshIsSkippedNotAnError) {
    writeKund({{"NEU", "Neu"}, {"ZWEI", "Zwei"}});
    addAddress(1, QStringLiteral("alt"), QStringLiteral("Alt"), QString(), QString());
    KundImportOptions o;
    o.vrefresh = true;
    const auto counts = transfer(o);
    EXPECT_FALSE(counts.failed);
    EXPECT_EQ(counts.posted, 1);
    EXPECT_TRUE(log.contains(q(" > Kunden-Nummer: \"1\" bereits vorhanden >> Übersprungen!")));
    EXPECT_EQ(addresses(),
              (QStringList{QStringLiteral("1|alt|Alt||||||0"), QStringLiteral("2|zwei|ZWEI||||||30")}));
}

TEST_F(KundImportTest, DebtorRowsAreAddedOnceOverTwoRuns) {
    // DKT is the thirteenth and last field, hence the row of blanks. B has none, so the addresses
    // 1 to 3 give debtor rows for 1 and 3 only.
    writeKund({{"A", "A", "", "", "", "", "", "", "", "", "", "", "4711"},
               {"B", "B"},
               {"C", "C", "", "", "", "", "", "", "", "", "", "", "4713"}});
    transfer();
    EXPECT_TRUE(log.contains(q("4. Übernehmen von DEBITOREN-Informationen")));
    EXPECT_TRUE(log.contains(q("Es wurden \"2\" Debitoren-Daten übernommen!")));
    log.clear();
    transfer(); // the addresses are skipped now, their debtor rows exist
    // The count is of the rows added, none this time.
    EXPECT_TRUE(log.contains(q("Es wurden \"0\" Debitoren-Daten übernommen!")))
        << log.join(QLatin1Char('\n')).toStdString();
    const auto r = env.rows(QStringLiteral("SELECT K_NUMMER, K_KURZ, DEBITOR FROM KD_DEB ORDER BY K_NUMMER"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][0].toInt(), 1);
    EXPECT_EQ(r[0][1].toString(), QStringLiteral("a"));
    EXPECT_EQ(r[0][2].toString(), QStringLiteral("4711"));
    EXPECT_EQ(r[1][0].toInt(), 3);
}

TEST_F(KundImportTest, AFaultAtTheNthInsertChangesNothing) {
    writeKund({{"A", "A", "", "", "", "", "", "", "", "", "", "", "1"}, {"B", "B"}, {"C", "C"}, {"D", "D"}});
    addAddress(99, QStringLiteral("vorher"), QStringLiteral("Vorher"), QString(), QString());
    // The numbers start at 1, so the third live record, C, fails after A and B have been inserted.
    // The rollback has to take those two back as well as any debtor row.
    env.failInsertsWhere(QStringLiteral("ADRESSEN"), QStringLiteral("NEW.k_nummer = 3"));
    const auto counts = transfer();
    EXPECT_TRUE(counts.failed);
    EXPECT_EQ(addresses(), (QStringList{QStringLiteral("99|vorher|Vorher||||||0")}));
    EXPECT_EQ(env.count(QStringLiteral("KD_DEB")), 0);
    // The log shows this line for a failed insert too, not just for a connection that cannot be
    // made; the line after it holds the real cause.
    const int at = int(log.indexOf(QStringLiteral("!!! Keine Verbindung zu ZUVORE3 !!!")));
    ASSERT_GE(at, 0) << log.join(QLatin1Char('\n')).toStdString();
    // Record 3 counts live records only: with the deleted one, C is the fourth in the file.
    EXPECT_TRUE(log[at + 1].contains(QStringLiteral("KUND.DBF Datensatz 3: "))) << log[at + 1].toStdString();
    EXPECT_TRUE(log[at + 1].contains(QStringLiteral("injected fault"))) << log[at + 1].toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("FERTIG!"));
}

} // namespace
