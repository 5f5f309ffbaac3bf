/*
 * Checks the address import wizard from file header to saved side files, against a real database
 * and real files in a temporary environment. A load splits the header into columns, decodes the
 * data lines, fills the import table and builds the field mapping, either from the side files next
 * to the import file or from matching names. The tests read that result through the wizard's own
 * tables, options and row check. Saving runs the other way and is compared byte for byte, then
 * read by a second wizard. Options such as the delimiter and the ANSI mode must be set before the
 * load, since the load works with them.
 */
#include "addrimport/kdi_wizard.h"

#include "foundation/qzAdsTable.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/db_error.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_table.h"
#include "platform/registry/registry.h"
#include "platform/rtl/exceptions.h"
#include "tests/addrimport/kdi_test_env.h"

#include <QFileInfo>

using qz::addrimport::KdiIndexMode;
using qz::addrimport::KdiWizard;

namespace {

// Gives each test a fresh database and a started wizard. The environment is declared before the
// wizard, so the wizard is destroyed first, while its database and files still exist.
class KdiWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so on Postgres the wizard stays null; the test body
        // is not run then.
        if (qz::test::erpOnPostgres()) GTEST_SKIP() << qz::test::kConfigurationNeedsSqlite;
        // The database has to exist before start(), which connects to it. If start() fails, the
        // recorded messages explain why.
        env.makeDatabase();
        wizard = std::make_unique<KdiWizard>();
        ASSERT_TRUE(wizard->start()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    }

    // Writes the import file and loads it.
    void load(const QString& name, const QByteArray& bytes) {
        // The options in force at this moment decide how the file is read. Exceptions of loadFile
        // pass through, so load() can stand inside EXPECT_THROW.
        env.write(env.file(name), bytes);
        wizard->loadFile(env.file(name));
    }
    // Returns the values of one import row as text, in column order. Row numbers begin at 1, and
    // the call moves the cursor of the import table.
    QStringList importRow(int row) {
        auto* t = wizard->timport();
        t->setRecNo(row);
        QStringList values;
        for (int i = 0; i < t->fieldCount(); ++i)
            values << t->field(i)->asString();
        return values;
    }

    qz::test::KdiEnvironment env;
    std::unique_ptr<KdiWizard> wizard;
};

// The delimiter is matched as a whole string, not character by character: with "; " the header
// "Name;Ort; PLZ" gives the two columns "Name;Ort" and "PLZ". Quotes and outer blanks are then
// removed. A part that is empty afterwards is named by its position counted from 1, so "Name;;Ort"
// gets xfeld2, and the closing delimiter of " Name ;Ort;" opens a third column, xfeld3.
TEST(KdiWizardHeader, SplitsAtTheWholeDelimiterAndNamesEmptyParts) {
    struct Case {
        const char* header;
        const char* delimiter;
        QStringList columns;
    };
    const Case cases[] = {
        {"Name;;Ort", ";", {"Name", "xfeld2", "Ort"}},
        {"\"Name\";\"Ort\";\"PLZ\"", ";", {"Name", "Ort", "PLZ"}},
        {"Name; Ort; PLZ", "; ", {"Name", "Ort", "PLZ"}},
        {"Name;Ort; PLZ", "; ", {"Name;Ort", "PLZ"}},
        {" Name ;Ort;", ";", {"Name", "Ort", "xfeld3"}},
        {"Name;\"\";  ;Ort", ";", {"Name", "xfeld2", "xfeld3", "Ort"}},
        {"Name\tOrt", "\t", {"Name", "Ort"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KdiWizard::splitHeader(QString::fromUtf8(c.header), QString::fromUtf8(c.delimiter)),
                  c.columns)
            << c.header;
}

TEST(KdiWizardHeader, SideFilesReplaceTheExtension) {
    // Only the last dot of the file name starts the extension, so "kunden.2024.csv" keeps ".2024".
    // In the second path the only dot belongs to the folder "d.x"; there the new extension is
    // appended.
    EXPECT_EQ(KdiWizard::sideFile(QStringLiteral("/d/kunden.2024.csv"), QStringLiteral(".felder")),
              QStringLiteral("/d/kunden.2024.felder"));
    EXPECT_EQ(KdiWizard::sideFile(QStringLiteral("/d.x/kunden"), QStringLiteral(".setup")),
              QStringLiteral("/d.x/kunden.setup"));
}

TEST(KdiWizardRows, CountsTheValuesOfEveryRecordAsTheFormatReadsThem) {
    qz::memtable::CsvFormat f;
    f.quote = QLatin1Char('"');
    // Field and record delimiter are the same character, which is what lets a closing ";" end the
    // record instead of adding an empty value.
    f.fieldDelimiter = f.recordDelimiter = QLatin1Char(';');
    struct Case {
        const char* data;
        int columns;
        int rows;
        QList<QPair<int, int>> misfits; // line of the file, values
    };
    const Case cases[] = {
        {"a;b;c\r\nd;e;f\r\n", 3, 2, {}},
        {"a;b\r\nd;e;f;g\r\nh;i;j", 3, 3, {{2, 2}, {3, 4}}},
        {"a;b;c;\r\n", 3, 1, {}},            // a closing delimiter ends the record
        {"a;b;;\r\n", 3, 1, {}},             // an empty last value
        {"\"x;y\";\"z\"\"\";c\n", 3, 1, {}}, // delimiters and quotes inside quotes
        {"\"two\r\nlines\";b\r\nc\r\n", 2, 2, {{4, 1}}},
        {"\r\n\r\na;b\r\n\r\nc\r", 2, 2, {{6, 1}}}, // empty lines skipped, counted
        {"a;b\rc\rd;e", 2, 3, {{3, 1}}},            // CR alone ends a line
        {"", 2, 0, {}},
    };
    for (const Case& c : cases) {
        // The data are passed without their header line; the expected number of values comes in as
        // c.columns.
        const qz::addrimport::KdiRowCheck r =
            KdiWizard::checkRows(QString::fromUtf8(c.data), f, c.columns, QStringLiteral("f.csv"));
        EXPECT_EQ(r.columns, c.columns) << c.data;
        EXPECT_EQ(r.rows, c.rows) << c.data;
        // misfits is the number of unfitting records, while first holds the entries with line and
        // value count. With at most two misfits per case both must agree.
        EXPECT_EQ(r.misfits, c.misfits.size()) << c.data;
        QList<QPair<int, int>> got;
        for (const auto& m : r.first)
            got << qMakePair(m.line, m.values);
        EXPECT_EQ(got, c.misfits) << c.data;
    }
    try {
        KdiWizard::checkRows(QStringLiteral("a;b\r\nc;\"offen\r\nweiter"), f, 2, QStringLiteral("/d/f.csv"));
        ADD_FAILURE() << "no error";
    } catch (const qz::db::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("/d/f.csv, Zeile 3: der Wert in Anführungszeichen, der hier "
                                              "beginnt, wird nicht geschlossen."));
    }
}

TEST_F(KdiWizardTest, StartOpensTheTablesAndTakesTheLowestBranch) {
    EXPECT_TRUE(wizard->tadressen()->active());
    EXPECT_TRUE(wizard->tKDDEB()->active());
    // Without branch rows the wizard falls back to branch 1 instead of failing.
    EXPECT_EQ(wizard->qzINI()->qzNL(), 1); // no branch rows: 1

    env.db->connect(*wizard->QZKDIADSDB());
    // The higher number is inserted first, so taking the first row would give 7; the expected 4
    // shows that the smallest number is chosen.
    wizard->QZKDIADSDB()->execute(QStringLiteral("insert into nldaten00 (nl) values (7)"));
    wizard->QZKDIADSDB()->execute(QStringLiteral("insert into nldaten00 (nl) values (4)"));
    // The branch is looked at through a new wizard because the first one was started before the
    // rows existed.
    KdiWizard second;
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.qzINI()->qzNL(), 4);

    // Scripts find the components by name on the owner.
    for (const char* name : {"QZKDIADSDB", "tadressen", "dADRESSEN", "tKDDEB", "vqry", "timport", "csvformat",
                             "tfelder", "tMEMDATA", "vERPsettings", "sql", "qzTrigger", "qzINI"})
        EXPECT_NE(second.owner()->findComponent(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(second.QZKDIADSDB()->userName(), QStringLiteral("ADSSYS"));
    EXPECT_TRUE(second.QZKDIADSDB()->password().isEmpty()); // nothing built in

    // The administrator password of the silent connect is the user's registry setting.
    qz::registry::Registry reg;
    // The setting is written after the second wizard has started, and a third one is needed to see
    // it. The user name and an empty password are what start() uses while the setting is absent.
    ASSERT_TRUE(reg.openKey(KdiWizard::adminPasswordKey(), true));
    reg.writeString(KdiWizard::adminPasswordValue(), QStringLiteral("geheim"));
    KdiWizard third;
    ASSERT_TRUE(third.start());
    EXPECT_EQ(third.QZKDIADSDB()->password(), QStringLiteral("geheim"));
}

// Uses no fixture, because the fixture would create the database whose absence is tested here.
TEST(KdiWizardStart, WithoutDatabaseShowsTheConnectPath) {
    qz::test::KdiEnvironment env;
    const QString root = env.files() + QStringLiteral("nodb/");
    env.activate(root);
    KdiWizard wizard;
    // A missing database makes start() return false and report through messages; it does not
    // throw. The tables then stay closed.
    EXPECT_FALSE(wizard.start());
    // The second connect's error, then the dialog with the connect path.
    ASSERT_EQ(env.messages.size(), 2);
    EXPECT_TRUE(env.messages.first().contains(root + "db/zuvore3.add"));
    EXPECT_EQ(env.messages.last(),
              QStringLiteral("Keine Verbindung mit Datenbank: ") + root + "db/zuvore3.add");
    EXPECT_FALSE(wizard.tadressen()->active());
    EXPECT_FALSE(QFileInfo::exists(root + "db/zuvore3.add")); // nothing created
}

TEST_F(KdiWizardTest, LoadSplitsTheHeaderAndWritesTheDataLinesToTemp) {
    // The two-character delimiter splits only the header here. The data rows contain a bare ";"
    // and are still separated, so the rows use its first character: "Meier;x;Berlin" gives three
    // values.
    wizard->options().efielddelim = QStringLiteral("; ");
    load(QStringLiteral("kunden.csv"), "Name; ; \"Ort\"\r\nMeier;x;Berlin\r\n\"M;ller\";;Hamburg\r\n");
    EXPECT_EQ(wizard->importFieldNames(), (QStringList{"Name", "xfeld2", "Ort"}));
    // The temp file holds the data lines unchanged, with quotes and line ends, and without the
    // header. It lies beside the import file under the same base name.
    EXPECT_EQ(env.read(env.file("kunden.temp")), QByteArray("Meier;x;Berlin\r\n\"M;ller\";;Hamburg\r\n"));
    ASSERT_EQ(wizard->timport()->recordCount(), 2);
    EXPECT_EQ(importRow(1), (QStringList{"Meier", "x", "Berlin"}));
    // The ";" inside the quotes belongs to the value, and the empty middle value stays in its
    // place, so Hamburg still lands in the third column.
    EXPECT_EQ(importRow(2), (QStringList{"M;ller", "", "Hamburg"}));
    EXPECT_EQ(wizard->timport()->fieldByName(QStringLiteral("Ort"))->size(), KdiWizard::kImportColumnSize);

    // A tab as delimiter is kept although it is white space.
    wizard->options().efielddelim = QStringLiteral("\t");
    // With the tab in force a ";" is ordinary text, so "Berlin;Mitte" remains one value.
    load(QStringLiteral("tabs.txt"), "Name\tOrt\r\nMeier\tBerlin;Mitte\r\n");
    EXPECT_EQ(importRow(1), (QStringList{"Meier", "Berlin;Mitte"}));
}

// Without a .felder file the mapping gets one row per address field. A column becomes a source by
// itself when its name equals the field name, ignoring case: "k_name" serves K_NAME and is entered
// in the field's spelling. "Ort" equals no field name, so K_ORT starts without a source.
TEST_F(KdiWizardTest, DefaultMappingHasEveryAddressFieldAndColumnsAsAutomaticSources) {
    load(QStringLiteral("a.csv"), "k_name;Ort;K_PLZ\r\nMeier;Berlin;10115\r\n");
    auto* t = wizard->tfelder();
    EXPECT_EQ(t->recordCount(), wizard->tadressen()->fieldDefs().count());
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_NAME")), QStringLiteral("K_NAME"));
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_PLZ")), QStringLiteral("K_PLZ"));
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_ORT")), QString());
    t->first();
    EXPECT_EQ(t->fieldByName(QStringLiteral("vziel"))->asString(), QStringLiteral("K_NUMMER"));

    // The double click: the current row takes the column.
    ASSERT_TRUE(t->locate(QStringLiteral("vziel"), qz::rtl::Variant(QStringLiteral("K_ORT"))));
    wizard->assignSource(QStringLiteral("Ort"));
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("k_ort")), QStringLiteral("Ort"));
    // The assignment must also be posted; a row left in edit state would hold a change that is not
    // yet stored.
    EXPECT_EQ(t->state(), qz::db::Dataset::State::Browse);
}

TEST_F(KdiWizardTest, SideFilesAreWrittenAsSpecifiedAndReadBack) {
    const QString file = env.file("liste.txt");
    env.write(file, "Name;Ort;PLZ\r\nMeier;Berlin;10115\r\n");
    // Each line holds a target, its source and a closing delimiter; a target without a source has
    // nothing between the delimiters. \xDF is the single byte for ß in WINDOWS-1252. The literal
    // is broken after it because a hex escape takes in every following hex digit, and the next
    // letter is an "e".
    const QByteArray felder = "\"K_NAME\";\"Name\";\r\n\"K_ORT\";\"$$ort$$, $$plz$$\";\r\n\"K_PLZ\";;\r\n"
                              "\"K_STRASSE\";\"Stra\xDF"
                              "e $$ort$$\";\r\n";
    env.write(env.file("liste.felder"), felder);
    wizard->loadFile(file);
    // With a .felder file the mapping consists of its four rows only and is not filled up with the
    // remaining address fields.
    ASSERT_EQ(wizard->tfelder()->recordCount(), 4);
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_ORT")),
              QStringLiteral("$$ort$$, $$plz$$")); // commas kept

    // The options are changed after the load on purpose, since the load itself sets them from side
    // files.
    auto& o = wizard->options();
    o.run.ekredfeld = QStringLiteral("Kred");
    o.run.edebfeld.clear();
    // The blanks around 17 must be gone in the .setup file and after reading back.
    o.run.mKATID = QStringLiteral(" 17 ");
    o.run.index = KdiIndexMode::idx_kurz;
    o.run.vowerwrite = true;
    o.run.kdkat = {true, false, false, true, false, false};
    o.fAsANSI = false;
    o.run.myTrigger = QStringLiteral("begin\n  tadressen.fieldbyname('k_info').asstring := 'Müller';\nend;");
    o.run.myTriggerKurz.clear();
    wizard->saveSettings();

    // Reading and saving an unchanged mapping must reproduce the same bytes, including the ß as
    // one byte although the ANSI mode is off.
    EXPECT_EQ(env.read(env.file("liste.felder")), felder);
    EXPECT_EQ(
        env.read(env.file("liste.setup")),
        QByteArray("[setup]\r\nkreditorfeld=Kred\r\ndebitorfeld=\r\nxtrakat=17\r\nindex=0\r\noverwrite=1\r\n"
                   "kdkat1=1\r\nkdkat2=0\r\nkdkat3=0\r\nkdkat4=1\r\nkdkat5=0\r\nkdkat6=0\r\nasansi=0\r\n"));
    // The script is stored with CRLF line ends and a closing one, and ü becomes the single byte
    // 0xFC.
    EXPECT_EQ(env.read(env.file("liste.qztsetup")),
              QByteArray("begin\r\n  tadressen.fieldbyname('k_info').asstring := 'M\xFCller';\r\nend;\r\n"));
    EXPECT_EQ(env.read(env.file("liste.qztksetup")), QByteArray());

    // A fresh wizard reads everything back; the short-name mode is checked again.
    KdiWizard second;
    ASSERT_TRUE(second.start());
    second.loadFile(file);
    const auto& r = second.options();
    EXPECT_EQ(r.run.index, KdiIndexMode::idx_kurz);
    EXPECT_EQ(r.run.ekredfeld, QStringLiteral("Kred"));
    EXPECT_EQ(r.run.mKATID, QStringLiteral("17"));
    EXPECT_TRUE(r.run.vowerwrite);
    EXPECT_EQ(r.run.kdkat, (std::array<bool, 6>{true, false, false, true, false, false}));
    EXPECT_EQ(r.run.myTrigger, o.run.myTrigger);
    EXPECT_EQ(second.sourceOf(QStringLiteral("K_ORT")), QStringLiteral("$$ort$$, $$plz$$"));
    // The side files are decoded as ANSI whatever the mode of the import file is: asansi=0 was
    // just read, and the byte 0xDF still becomes ß.
    EXPECT_EQ(second.sourceOf(QStringLiteral("K_STRASSE")),
              QStringLiteral("Straße $$ort$$")); // ASCII mode on
    ASSERT_EQ(second.sideScripts().size(), 1);   // the blank short-name script is no script
    EXPECT_EQ(second.sideScripts().first().control, QStringLiteral("myTrigger"));
    EXPECT_TRUE(second.sideScriptsText().contains(QStringLiteral("liste.qztsetup")));
    // Scripts that came from side files count as unconfirmed after a load, and sideScriptsText
    // names the file they came from.
    EXPECT_FALSE(second.sideScriptsConfirmed());
}

TEST_F(KdiWizardTest, ScriptOutsideTheAnsiCodePageIsSavedWhole) {
    load(QStringLiteral("s.csv"), "Name\r\nA\r\n");
    wizard->options().run.myTriggerKurz = QStringLiteral("// ğüş €");
    wizard->saveSettings();
    // ğ and ş do not exist in WINDOWS-1252, so the script is written in UTF-8. The three leading
    // bytes are the byte order mark, by which the reader can tell this file from an ANSI one.
    EXPECT_EQ(env.read(env.file("s.qztksetup")), QByteArray("\xEF\xBB\xBF// ğüş €\r\n"));
    KdiWizard second;
    // The test does not call start() on this wizard before loading. The closing line end added by
    // the save is taken off again.
    second.loadFile(env.file("s.csv"));
    EXPECT_EQ(second.options().run.myTriggerKurz, QStringLiteral("// ğüş €"));
}

TEST_F(KdiWizardTest, SetupWithoutFelderKeepsTheCurrentOptions) {
    // These values differ from the current options, so each one that was read in spite of the
    // missing .felder file would show. For example, index=0 would turn the mode into idx_kurz.
    env.write(env.file("nofelder.setup"), "[setup]\r\nindex=0\r\nkdkat1=1\r\nasansi=1\r\nkreditorfeld=K\r\n");
    env.write(env.file("nofelder.qztsetup"), "begin end;\r\n");
    wizard->options().run.myTrigger = QStringLiteral("x");
    load(QStringLiteral("nofelder.csv"), "Name;Ort\r\nA;B\r\n");
    const auto& o = wizard->options();
    EXPECT_EQ(o.run.index, KdiIndexMode::idx_nummer);
    EXPECT_FALSE(o.run.kdkat[0]);
    EXPECT_FALSE(o.fAsANSI);
    EXPECT_TRUE(o.run.ekredfeld.isEmpty());
    // The script beside the file is ignored as well: the text entered before stays, and no side
    // script is listed.
    EXPECT_EQ(o.run.myTrigger, QStringLiteral("x"));
    EXPECT_TRUE(wizard->sideScripts().isEmpty());
    EXPECT_EQ(wizard->tfelder()->recordCount(), wizard->tadressen()->fieldDefs().count());
}

TEST_F(KdiWizardTest, SavedAnsiModeDecodesTheDataOfTheSameLoad) {
    env.write(env.file("ansi.felder"), "\"K_NAME\";\"Name\";\r\n");
    // The saved mode must be applied before the data lines are decoded. In the other order the
    // load would meet the byte 0xFC in ASCII mode and fail.
    env.write(env.file("ansi.setup"), "[setup]\r\nasansi=1\r\nindex=2\r\n");
    wizard->options().fAsANSI = false; // the form's box is off
    load(QStringLiteral("ansi.csv"), "Name;Ort\r\nM\xFCller;K\xF6ln\r\n");
    EXPECT_TRUE(wizard->options().fAsANSI);
    EXPECT_EQ(wizard->options().run.index, KdiIndexMode::idx_kurzauto);
    EXPECT_EQ(importRow(1), (QStringList{QStringLiteral("Müller"), QStringLiteral("Köln")}));

    // Without saved settings the ASCII mode refuses the byte rather than guessing.
    env.write(env.file("ascii.csv"), "Name\r\nM\xFCller\r\n");
    // The load above left the ANSI mode on, so it has to be switched off again for this case.
    wizard->options().fAsANSI = false;
    EXPECT_THROW(wizard->loadFile(env.file("ascii.csv")), qz::rtl::Exception);
}

TEST_F(KdiWizardTest, ByteOrderMarkIsNoPartOfTheFirstColumn) {
    // The three leading bytes mark the file as UTF-8, and its umlauts are decoded without the ANSI
    // mode.
    load(QStringLiteral("utf8.csv"), "\xEF\xBB\xBFName;Ort\r\nM\xC3\xBCller;K\xC3\xB6ln\r\n");
    EXPECT_EQ(wizard->importFieldNames(), (QStringList{"Name", "Ort"}));
    EXPECT_EQ(importRow(1), (QStringList{QStringLiteral("Müller"), QStringLiteral("Köln")}));
    // "Name" is a column but not the name of an address field, so K_NAME gets no automatic source.
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_NAME")), QString());

    // FF FE marks little-endian UTF-16, and the cast supplies matching bytes only on a
    // little-endian machine. The length is given because the text contains zero bytes: 25
    // characters of 2 bytes each make 50.
    const QByteArray utf16 =
        QByteArray("\xFF\xFE") +
        QByteArray(reinterpret_cast<const char*>(u"K_NAME;Ort\r\nM\u00fcller;Bonn\r\n"), 50);
    load(QStringLiteral("utf16.csv"), utf16);
    EXPECT_EQ(wizard->importFieldNames(), (QStringList{"K_NAME", "Ort"}));
    EXPECT_EQ(importRow(1), (QStringList{QStringLiteral("Müller"), QStringLiteral("Bonn")}));
    // The automatic match works only if the mark is removed; left in the name, it would make the
    // first column differ from K_NAME.
    EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_NAME")), QStringLiteral("K_NAME"));
}

TEST_F(KdiWizardTest, LinesThatDoNotFitTheHeaderAreNamed) {
    QByteArray data = "K_NUMMER;K_KURZ;K_NAME;K_ORT;K_TEL\r\n";
    // Row i stands in line i + 1. Row 2 has four values and rows 5 to 10 have six, which makes 1 +
    // 6 = 7 misfits among 12 rows.
    for (int i = 1; i <= 12; ++i) {
        if (i == 2)
            data += "2;b;B;040 1234\r\n"; // a value missing: the phone lands in K_ORT
        else if (i >= 5 && i <= 10)
            data += QByteArray::number(i) + ";x;X;Ort;1;zu viel\r\n";
        else
            data += QByteArray::number(i) + ";k;K;Ort;1\r\n";
    }
    load(QStringLiteral("misfit.csv"), data);
    const auto& c = wizard->rowCheck();
    EXPECT_EQ(c.columns, 5);
    EXPECT_EQ(c.rows, 12);
    EXPECT_EQ(c.misfits, 7);
    EXPECT_EQ(wizard->misfitText(),
              QStringLiteral("Achtung: 7 Zeilen der Importdatei haben nicht so viele Werte wie die Kopfzeile "
                             "Spalten (5): Zeile 3 (4 Werte), Zeile 6 (6 Werte), Zeile 7 (6 Werte), Zeile 8 "
                             "(6 Werte), Zeile 9 (6 Werte) und 2 weitere. Ihre Werte werden in andere Felder "
                             "übernommen, als die Kopfzeile nennt."));
    // A row that does not fit is loaded all the same. Its values fill the columns from the left,
    // and the last one stays empty.
    EXPECT_EQ(importRow(2), (QStringList{"2", "b", "B", "040 1234", ""}));

    // The check belongs to the latest load, so the earlier misfits must be gone. The quoted "C;D"
    // counts as one value.
    load(QStringLiteral("fits.csv"), "Name;Ort\r\nA;B\r\n\"C;D\";E\r\n");
    EXPECT_EQ(wizard->rowCheck().misfits, 0);
    EXPECT_TRUE(wizard->misfitText().isEmpty());
}

TEST_F(KdiWizardTest, AsciiErrorNamesTheUsersFileAndLine) {
    const QString file = env.file("adressen_demo.txt");
    env.write(file, "Name;Ort\r\nMeier;Berlin\r\nM\xFCller;K\xF6ln\r\n");
    try {
        wizard->loadFile(file);
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_EQ(e.message(),
                  file +
                      QStringLiteral(", Zeile 3: das Byte 0xFC ist kein ASCII-Zeichen, und die Datei ist "
                                     "nicht in UTF-8 geschrieben. Mit \"ANSI?\" wird sie im "
                                     "ANSI-Zeichensatz (WINDOWS-1252) gelesen: ankreuzen und die Datei neu "
                                     "laden."));
    }
    // Line ends of any kind count, and the first data line is line 2.
    env.write(file, "Name\rM\xFCller\r");
    try {
        wizard->loadFile(file);
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().startsWith(file + QStringLiteral(", Zeile 2: ")))
            << e.message().toStdString();
    }
}

// A load either succeeds as a whole or leaves the wizard as it was: file name, columns, rows,
// mapping and delimiter.
TEST_F(KdiWizardTest, AFailedLoadKeepsTheEarlierFileLoaded) {
    wizard->options().efielddelim = QStringLiteral(";");
    load(QStringLiteral("gut.csv"), "K_NAME;K_ORT\r\nMeier;Berlin\r\n");
    const QString good = env.file("gut.csv");
    ASSERT_EQ(wizard->loadedFile(), good);
    // This source is set by hand. No column is called K_PLZ, so a mapping built anew would lose it
    // and the loss would be seen below.
    ASSERT_TRUE(wizard->setSource(QStringLiteral("K_PLZ"), QStringLiteral("K_ORT")));

    env.write(env.file("doppelt.felder"), "\"K_NAME\"|\"a\"|\r\n\"K_NAME\"|\"b\"|\r\n");
    env.write(env.file("doppelt.csv"), "A|B\r\n1|2\r\n");
    env.write(env.file("ascii.csv"), "A|B\r\n\xE4|2\r\n");
    env.write(env.file("offen.csv"), "A|B\r\n\"1|2\r\n");
    // The four files fail for different reasons: fehlt.csv does not exist, doppelt.felder names
    // one target twice, ascii.csv has a byte outside ASCII, and offen.csv has an unclosed quote.
    for (const char* bad : {"fehlt.csv", "doppelt.csv", "ascii.csv", "offen.csv"}) {
        SCOPED_TRACE(bad);
        // Delimiter and file name are changed before each attempt, as new input for the load.
        // After the failure the file name must be back, and the format must still use ";".
        wizard->options().efielddelim = QStringLiteral("|");
        wizard->options().eDatei = env.file(QString::fromLatin1(bad));
        EXPECT_THROW(wizard->loadFile(env.file(QString::fromLatin1(bad))), qz::rtl::Exception);
        EXPECT_EQ(wizard->loadedFile(), good);
        EXPECT_EQ(wizard->options().eDatei, good);
        EXPECT_EQ(wizard->importFieldNames(), (QStringList{"K_NAME", "K_ORT"}));
        EXPECT_EQ(importRow(1), (QStringList{"Meier", "Berlin"}));
        EXPECT_EQ(wizard->sourceOf(QStringLiteral("K_PLZ")), QStringLiteral("K_ORT"));
        EXPECT_EQ(wizard->csvformat()->fieldDelimiter, QLatin1Char(';'));
    }
    // Saving names the loaded file only.
    wizard->options().eDatei = env.file("doppelt.csv");
    // The file name in the options no longer matches the loaded file. Saving would put the mapping
    // of gut.csv beside doppelt.csv, so it is refused before anything is written.
    EXPECT_THROW(wizard->saveSettings(), qz::rtl::Exception);
    EXPECT_FALSE(QFileInfo::exists(env.file("doppelt.setup")));
    wizard->options().eDatei = good;
    wizard->saveSettings();
    EXPECT_TRUE(QFileInfo::exists(env.file("gut.setup")));
}

TEST_F(KdiWizardTest, BadInputGivesAnErrorNamingTheFile) {
    // An empty file has no header line to take columns from.
    env.write(env.file("empty.csv"), "");
    try {
        wizard->loadFile(env.file("empty.csv"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("empty.csv"))) << e.message().toStdString();
    }
    EXPECT_THROW(wizard->loadFile(env.file("missing.csv")), qz::rtl::Exception);
    // Column names are compared without regard to case, so "Name" and "name" are duplicates.
    EXPECT_THROW(load(QStringLiteral("dup.csv"), "Name;name\r\nA;B\r\n"), qz::rtl::Exception);

    // Two rows of one target break the unique index: the load stops with the table's error.
    env.write(env.file("twice.felder"), "\"K_NAME\";\"Name\";\r\n\"K_NAME\";\"Ort\";\r\n");
    EXPECT_THROW(load(QStringLiteral("twice.csv"), "Name;Ort\r\nA;B\r\n"), qz::db::EDatabaseError);

    // Saving needs a loaded import file: after the failed load nothing is written.
    EXPECT_THROW(wizard->saveSettings(), qz::rtl::Exception);
    EXPECT_FALSE(QFileInfo::exists(env.file("twice.setup")));
    wizard->options().eDatei.clear();
    EXPECT_THROW(wizard->saveSettings(), qz::rtl::Exception);
}

} // namespace
