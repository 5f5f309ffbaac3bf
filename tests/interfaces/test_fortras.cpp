// tqzFortras: the description language and its tables, the record writer, and the import into
// the data table with its trigger, which runs an order-making script on an ERP database (both
// drivers) inside one transaction.
#include "interfaces/qzFortrasSchnittstelleUnit.h"

#include "erpmodules/posDMunit.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/line_file.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;

namespace {

// The rows of a table in its index order, each "col=value|col=value".
QStringList fortrasRows(qz::memtable::MemTable* t, const QStringList& cols) {
    // Walks the table's own cursor and leaves it past the last row. A caller that needs a certain
    // row afterwards has to position again, as the language test does with last() before it reads
    // voptions.
    QStringList out;
    for (t->first(); !t->eof(); t->next()) {
        QStringList r;
        for (const QString& c : cols)
            r << t->fieldByName(c)->asString();
        out << r.join(u'|');
    }
    return out;
}

// Turns a raised error into "class:message" so that one string comparison covers both parts.
// Exceptions outside the qz::rtl::Exception family pass through and fail the test in the usual
// way.
QString fortrasError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const qz::rtl::Exception& x) {
        return x.className() + u':' + x.message();
    }
    return q("no error");
}

// Restores the process-wide decimal separator a test changes.
struct FortrasDecimalGuard {
    // The member initialiser runs before the constructor body, so saved holds the old separator by
    // the time the body overwrites it.
    QChar saved = qz::rtl::formatSettings().decimalSeparator;
    explicit FortrasDecimalGuard(QChar c) { qz::rtl::formatSettings().decimalSeparator = c; }
    ~FortrasDecimalGuard() { qz::rtl::formatSettings().decimalSeparator = saved; }
};

// ---------------------------------------------------------------- description language

TEST(FortrasFormat, TheLanguageFillsTheThreeTables) {
    // The lines mix what must give no row (comment, @CONFIG, blank) with forms that must still
    // parse: a tab inside the type, xidx instead of idx, a lower-case code, a blank before the
    // length. The line containing @@EOF ends the description even though the mark sits inside an
    // option. C00:kaputt behind it would raise if it were parsed.
    tqzFortras f;
    f.LoadFormatfromtStrings({
        q("   #A00:sm3 {idx$(9)$}"),
        q("@CONFIG:was auch immer"),
        q(""),
        q("   "),
        q("A00:sm3 ## idx$(1)$"),
        q("A00:sm3 {idx$(1)$ descr$(Kennung)$ qzaddtype$(kopf)$}"),
        q("\ta00:so5 {idx$(2)$ descr$(Absender)$ qzfield$(ABS)$}"),
        q("B00:s\tm5 {xidx$(2)$ descr$(zwei)$ qzaddtype$(erst)$}"),
        q("B00:so3 {idx$(1)$ descr$(eins)$ qzaddtype$(egal)$}"),
        q("B00:i 4 {idx$(3)$ descr$(drei)$ format$(%4.0f)$}"),
        q("@LOOKUP:Land:DE {descr$(Deutschland)$}"),
        q("@lookup:LAND:AT"),
        q("X00:sm3 {descr$(see @@EOF)$}"),
        q("C00:kaputt"),
    });
    // A code takes its qzaddtype from its first line in the file, not from the lowest idx. So b00
    // gets erst although its idx 1 line says egal, and a00 stays empty because its first line lost
    // its options to the ## comment. The counter starts at 0 and moves only during an import.
    EXPECT_EQ(fortrasRows(f.qzmem_kennungen(), {q("vkennung"), q("vqzaddtype"), q("vlength"), q("vcounter")}),
              QStringList({q("a00||3|0"), q("b00|erst|3|0")}));
    // Equal idx keep file order; the inline comment took the first line's idx.
    EXPECT_EQ(fortrasRows(f.qzmem_formate(), {q("vkennung"), q("vidx"), q("vposition"), q("vlength"),
                                              q("vtyp"), q("vmuss"), q("vdescription"), q("vqzfieldname")}),
              QStringList({q("a00|0|1|3|s|1||"), q("a00|1|4|3|s|1|Kennung|"), q("a00|2|7|5|s|0|Absender|ABS"),
                           q("b00|1|1|3|s|0|eins|"), q("b00|2|4|5|s|1|zwei|"), q("b00|3|9|4|i|0|drei|")}));
    // b00 with idx 3 is the last row in index order. Its voptions hold the text between the braces
    // unchanged, so options such as format can be read from it later.
    f.qzmem_formate()->last();
    EXPECT_EQ(f.qzmem_formate()->fieldByName(q("voptions"))->asString(),
              q("idx$(3)$ descr$(drei)$ format$(%4.0f)$"));
    // The lookup name is folded to lower case, which puts Land and LAND into one list, while the
    // value keeps its case. A line without braces gives an empty description.
    EXPECT_EQ(fortrasRows(f.qzmem_lookupdaten(), {q("vlookupname"), q("vvalue"), q("vdescription")}),
              QStringList({q("land|DE|Deutschland"), q("land|AT|")}));

    // A second description replaces the first.
    f.LoadFormatfromtStrings({q("Z00:sm3 {idx$(1)$}"), q("@@eof"), q("Y00:kaputt")});
    // The end mark works in lower case too: Y00:kaputt comes after it and raises nothing.
    EXPECT_EQ(fortrasRows(f.qzmem_kennungen(), {q("vkennung")}), QStringList({q("z00")}));
    EXPECT_EQ(f.qzmem_formate()->recordCount(), 1);
    EXPECT_EQ(f.qzmem_lookupdaten()->recordCount(), 0);
}

// Without a colon the text is taken as type and length, and the code stays empty. Such a field
// gets a row in the field table but no entry in the code table, yet GetFortras can still write it
// when asked for the empty code: "x" padded to length 5.
TEST(FortrasFormat, ALineWithoutColonGivesAFieldOfTheEmptyCodeThatNoLineMatches) {
    tqzFortras f;
    f.LoadFormatfromtStrings({q("so5 {idx$(1)$}"), q("A00:so5 {idx$(1)$}")});
    EXPECT_EQ(fortrasRows(f.qzmem_formate(), {q("vkennung"), q("vtyp"), q("vlength")}),
              QStringList({q("|s|5"), q("a00|s|5")}));
    EXPECT_EQ(fortrasRows(f.qzmem_kennungen(), {q("vkennung")}), QStringList({q("a00")}));
    EXPECT_EQ(f.GetFortras(q(""), {q("x")}), q("x    "));
}

TEST(FortrasFormat, AFailedLoadNamesTheLineAndKeepsThePreviousDescription) {
    // cls is the expected exception class and says is a piece its message must contain. Lengths
    // that are not numbers fail as conversions, while the lengths 0 and 256 and the code ABCDEF
    // are refused by the loader's own rules.
    struct Case {
        const char* line;
        const char* cls;
        const char* says;
    } const cases[] = {
        {"A00:sm3 {idx$(eins)$}", "EConvertError", "eins"},
        {"A00:smx", "EConvertError", "x"},
        {"A00:s", "EConvertError", ""},
        {"ABCDEF:sm3 {idx$(1)$}", "Exception", "abcdef"},
        {"A00:sm0 {idx$(1)$}", "Exception", "0"},
        {"A00:sm256 {idx$(1)$}", "Exception", "256"},
    };
    for (const Case& c : cases) {
        tqzFortras f;
        // This description must survive the failed load: one code, one field, one lookup value.
        f.LoadFormatfromtStrings({q("Z00:sm3 {idx$(1)$}"), q("@LOOKUP:l:v")});
        const QString e = fortrasError([&] {
            f.LoadFormatfromtStrings({q("Q00:sm4 {idx$(1)$}"), q(c.line)});
        });
        EXPECT_TRUE(e.startsWith(q(c.cls) + q(":Formatbeschreibung Zeile 2 (\"") + q(c.line) + q("\")")))
            << e.toStdString();
        EXPECT_TRUE(e.contains(q(c.says))) << e.toStdString();
        EXPECT_EQ(fortrasRows(f.qzmem_kennungen(), {q("vkennung")}), QStringList({q("z00")})) << c.line;
        EXPECT_EQ(f.qzmem_formate()->recordCount(), 1);
        EXPECT_EQ(f.qzmem_lookupdaten()->recordCount(), 1);
        // An unknown code gives an empty record instead of an error, so the empty result proves
        // that Q00 was dropped together with the bad line.
        EXPECT_EQ(f.GetFortras(q("q00"), {q("x")}), q("")) << c.line;
    }
}

TEST(FortrasFormat, FilesAreAnsiUnlessMarkedAndMissingFilesAndResourcesRaise) {
    QTemporaryDir dir;
    const QString ansi = dir.filePath(q("ansi.txt")), utf8 = dir.filePath(q("utf8.txt"));
    // Both files go through the same loader, which must tell the encodings apart by itself. The
    // first has no mark and is read as ANSI; the second is saved as UTF-8 with the mark. Read as
    // ANSI, its ö would come out as two characters.
    qz::text::saveLines(ansi, {q("A00:so3 {idx$(1)$ descr$(Größe)$}")}, qz::text::Encoding::Ansi);
    qz::text::saveLines(utf8, {q("A00:so3 {idx$(1)$ descr$(Größe €)$}")}, qz::text::Encoding::Utf8, true);
    tqzFortras f;
    f.LoadFormatfromFile(ansi);
    EXPECT_EQ(f.codes().at(0).fields.at(0).vdescription, q("Größe"));
    f.LoadFormatfromFile(utf8);
    EXPECT_EQ(f.codes().at(0).fields.at(0).vdescription, q("Größe €"));
    EXPECT_EQ(fortrasError([&] { f.LoadFormatfromFile(dir.filePath(q("fehlt.txt"))); }),
              q("Exception:Datei nicht gefunden"));
    EXPECT_EQ(fortrasError([&] { f.LoadFormatfromResource(q("fortrasformat")); }),
              q("EResNotFound:Resource fortrasformat not found"));
    // Neither the missing file nor the missing resource has cleared the description loaded before.
    EXPECT_EQ(f.codes().size(), 1u);
}

// ---------------------------------------------------------------- record writer

TEST(FortrasWriter, FieldsByTypeAndOptions) {
    // The number cases below are written with a point, and the writer reads and writes numbers
    // with the process-wide separator.
    FortrasDecimalGuard point(u'.');
    tqzFortras f;
    // Each code has a single field, so the record GetFortras returns is exactly that field. The
    // first letter after the colon is the type, and m or o behind it marks the field as required
    // or optional. The pairs F00/N00, W00/U00 and D00/R00 differ in a single property.
    f.LoadFormatfromtStrings({
        q("I00:im5 {idx$(1)$ descr$(Zahl)$}"),
        q("F00:fo9 {idx$(1)$ descr$(Betrag)$}"),
        q("N00:fo9 {idx$(1)$ descr$(Betrag)$ nods$()}"),
        q("P00:fo9 {idx$(1)$ descr$(Betrag)$ format$(%s)$}"),
        q("S00:so3 {idx$(1)$ descr$(Text)$}"),
        q("M00:sm3 {idx$(1)$ descr$(Versanddatum)$}"),
        q("W00:so1 {idx$(1)$ descr$(Frei)$ wert$(J|N)$}"),
        q("U00:so1 {idx$(1)$ descr$(Frei)$ uc$() wert$(J|N)$}"),
        q("X00:so3 {idx$(1)$ descr$(Vorgabe)$ wert$(X)$}"),
        q("E00:so3 {idx$(1)$ descr$(Leer)$ wert$()$}"),
        q("L00:so2 {idx$(1)$ descr$(Land)$ lookup$( LAND )$ lc$()}"),
        q("K00:so2 {idx$(1)$ descr$(Eins)$ lookup$(eins)$}"),
        q("D00:do10 {idx$(1)$ descr$(Datum)$}"),
        q("R00:dm10 {idx$(1)$ descr$(Datum)$}"),
        q("Y00:do8 {idx$(1)$ descr$(Datum)$ format$(yyyymmdd)$}"),
        q("Z00:zo4 {idx$(1)$ descr$(Zeit)$}"),
        q("@LOOKUP:land:DE"),
        q("@LOOKUP:land:at"),
        q("@LOOKUP:eins:EU"),
    });
    // Numbers are padded with zeros behind the sign, so -42 in length 5 becomes -0042. A number
    // that does not fit raises: 1234567.5 becomes 1234567.50, ten characters for a field of nine.
    // Text is cut instead, abcdef to abc, but a z field that is too long raises as well.
    struct Case {
        // Options apply in a fixed order: uc and lc change the value before it is checked. With
        // uc, j passes the list J|N; without it, j is refused because the comparison respects
        // case. For the same reason lc turns DE into de, which the lookup value DE no longer
        // matches.
        const char* code;
        // An empty value is replaced when its list or lookup has exactly one entry: X00 writes X
        // and K00 writes EU. An optional date left empty becomes blanks, a required one raises.
        // Dates may come day first or year first with a separator, but 20241231 without one is
        // refused.
        const char* value;
        const char* expected; // or "!" + the start of the error
    } const cases[] = {
        {"I00", "42", "00042"},
        {"I00", "-42", "-0042"},
        {"I00", "123456", "!Exception:Zahl:i00 - Feldlängeproblem: 123456"},
        {"I00", "", "!EConvertError"},
        {"I00", "4x", "!EConvertError"},
        {"F00", "12.5", "000012.50"},
        {"F00", "-12.5", "-00012.50"},
        {"F00", "1234567.5", "!Exception:Betrag:f00 - Feldlängeproblem: 1234567.50"},
        {"F00", "-123456.5", "!Exception:Betrag:f00 - Feldlängeproblem: -123456.50"},
        {"P00", "1", "!Exception:Betrag:p00 - ungültiges Zahlenformat: %s"},
        {"S00", "abcdef", "abc"},
        {"S00", "a", "a  "},
        {"S00", "a\r\nb", "!Exception:s00 - Steuerzeichen im Feld (Text) "},
        {"M00", "", "!Exception:m00 - Mussfeld (Versanddatum) "},
        {"W00", "j", "!Exception:Frei: Wert nicht in \"J|N\" enthalten/ungültig: \"j\""},
        {"U00", "j", "J"},
        {"X00", "", "X  "},
        {"X00", "Y", "!Exception:Vorgabe: Wert nicht in \"X\" enthalten/ungültig: \"Y\""},
        {"E00", "", "!Exception:Leer: Wert nicht in \"\" enthalten/ungültig: \"\""},
        {"L00", "DE", "!Exception:Land: Wert nicht in Lookup \"land\" enthalten/ungültig: \"de\"x"},
        {"L00", "at", "at"},
        {"K00", "", "EU"},
        {"D00", "31.12.2024", "31.12.2024"},
        {"D00", "2024.12.31", "31.12.2024"},
        {"D00", "2024/12/31", "31.12.2024"},
        {"D00", "31/12/2024", "31.12.2024"},
        {"D00", "", "          "},
        {"D00", "20241231", "!EConvertError:'20241231' is not a valid date"},
        {"D00", "31.02.2024", "!EConvertError:'31.02.2024' is not a valid date"},
        {"R00", "", "!Exception:r00 - Mussfeld (Datum) "},
        {"Y00", "31.12.2024", "20241231"},
        {"Z00", "12", "12  "},
        {"Z00", "12345", "!Exception:Zeit:z00 - Feldlängeproblem: 12345"},
    };
    // A value and an error are folded into one string, so one table can hold both outcomes.
    for (const Case& c : cases) {
        QString got;
        try {
            got = f.GetFortras(q(c.code), {q(c.value)});
        } catch (const qz::rtl::Exception& x) {
            got = u'!' + x.className() + u':' + x.message();
        }
        const QString want = q(c.expected);
        // A trailing x in the table asks for an exact comparison, where other error cases compare
        // just the start. The L00 case uses it to show that the message ends right after "de".
        // Expected text that really ends in x would be misread here, so keep x free for this use.
        if (want.endsWith(u'x'))
            EXPECT_EQ(got + u'x', want) << c.code << " " << c.value;
        else if (want.startsWith(u'!'))
            EXPECT_TRUE(got.startsWith(want)) << c.code << " " << c.value << ": " << got.toStdString();
        else
            EXPECT_EQ(got, want) << c.code << " " << c.value;
    }
}

// Values are passed in idx order, not in the order of the description lines: the name has idx 1
// and stands second although its line comes third. With nods the separator is dropped after
// formatting, so 12,5 becomes 12,50, then 1250, then 000001250.
TEST(FortrasWriter, ARecordJoinsItsFieldsAndTheCommaWorksWithNods) {
    FortrasDecimalGuard comma(u',');
    tqzFortras f;
    f.LoadFormatfromtStrings({q("A00:so3 {descr$(Kennung)$}"),
                              q("A00:fo9 {idx$(2)$ descr$(Betrag)$ nods$()}"),
                              q("A00:so4 {idx$(1)$ descr$(Name)$ uc$()}"), q("B00:fo9 {idx$(1)$}")});
    // The code may carry blanks and capitals; it is trimmed and folded before the search.
    EXPECT_EQ(f.GetFortras(q(" A00 "), {q("A00"), q("abc"), q("12,5")}), q("A00ABC 000001250"));
    EXPECT_EQ(f.GetFortras(q("B00"), {q("12,5")}), q("000012,50"));
    EXPECT_EQ(f.GetFortras(q("C00"), {}), q(""));
    // Two values for three fields: the missing third one raises with its zero-based index 2
    // instead of being written as blank.
    EXPECT_EQ(fortrasError([&] {
                  f.GetFortras(q("a00"), {q("A00"), q("x")});
              }),
              q("EListError:List index out of bounds (2)"));
    // A script's filter on the field table does not change what is written.
    f.qzmem_formate()->setFilter(q("vidx = 1"));
    // The filter really hides rows, since the count below is 2: the idx 1 fields of a00 and b00.
    // The writer must still find all three fields of a00 and leave the filter switched on.
    f.qzmem_formate()->setFiltered(true);
    EXPECT_EQ(f.GetFortras(q("a00"), {q("A00"), q("x"), q("1")}), q("A00X   000000100"));
    EXPECT_TRUE(f.qzmem_formate()->filtered());
    EXPECT_EQ(f.qzmem_formate()->recordCount(), 2);
}

// A format comes from the description file, so it is checked against a narrow grammar: percent
// sign, optional minus or zero flag, width, precision, f. Other conversions, trailing text, a
// width of 1000 and a point without digits are refused.
TEST(FortrasWriter, TheNumberFormatIsParsedNotHandedToPrintf) {
    struct Case {
        const char* format;
        bool ok;
        double value;
        const char* text;
    } const cases[] = {
        {"%8.2f", true, 12.5, "   12.50"},
        {"%-8.2f", true, 12.5, "12.50   "},
        {"%08.2f", true, -12.5, "-0012.50"},
        {"%.0f", true, 2.4, "2"},
        {"%f", true, 1, "1.000000"},
        {"%5.1f", true, 123456, "123456.0"},
        {"%s", false, 0, ""},
        {"%n", false, 0, ""},
        {"%8.2d", false, 0, ""},
        {"%8.2fx", false, 0, ""},
        {"%1000f", false, 0, ""},
        {"8.2f", false, 0, ""},
        {"%8.f", false, 0, ""},
    };
    for (const Case& c : cases) {
        qzFortrasFloatFormat f;
        // The width is a minimum and not a limit, so 123456 with %5.1f still gives 123456.0. The
        // sign counts towards it: -12.5 with %08.2f fills eight characters as -0012.50.
        ASSERT_EQ(qzFortrasFloatFormat::parse(q(c.format), f), c.ok) << c.format;
        if (c.ok) {
            // The separator is handed over here, so this test needs no guard for the process-wide
            // one.
            EXPECT_EQ(f.apply(c.value, u'.'), q(c.text)) << c.format;
        }
    }
}

// ---------------------------------------------------------------- import

// The import over an ERP database with a trigger system; every trigger call is recorded.
class FortrasImport : public ::testing::Test {
protected:
    // The order matters: the connection must be open before the trigger system and the importer
    // receive it, and bindTriggerSystem must have set the callback before it is copied and
    // wrapped.
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        ts.setADSConnection(&conn);
        ts.setqzShowExceptionMessages(false);
        // Answers each message box with its default and keeps the text, so that no test waits for
        // a user and a test can assert that no dialog appeared.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        f.Initialize(&conn);
        f.qztrigger_LogonUserData = &user;
        f.bindTriggerSystem(&ts);
        auto inner = f.qztrigger_onfunction;
        // The wrapper records the call and then hands it to the callback that bindTriggerSystem
        // installed, so scripts still run. Events with other names come from the order module and
        // are forwarded without being recorded; otherwise the events list would hold more than the
        // import's own call.
        f.qztrigger_onfunction = [this, inner](qz::rtl::Component* s, int m, const QString& e,
                                               const QString& i, const QString& d,
                                               const c__TriggerConstants& c, const c__TriggerComponents& k) {
            if (e != tqzFortras::kEventName) return inner(s, m, e, i, d, c, k); // the order module's own
            events << e;
            modules << m;
            infos << i;
            senders << s;
            constants = c;
            // Sampled before the script runs, because the order module exists only around the
            // trigger call and is gone when Fortras_2_ERP returns.
            posdmDuringTrigger = !f.qzmem_posdm.isNull();
            inner(s, m, e, i, d, c, k);
        };
    }
    // The handler captures this fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // The counter gives each call a new name, so a later import in the same test does not
    // overwrite an earlier file.
    QString file(const QStringList& lines) {
        const QString path = dir.filePath(QStringLiteral("f%1.txt").arg(++files));
        qz::text::saveLines(path, lines, qz::text::Encoding::Ansi);
        return path;
    }
    QStringList data() {
        return fortrasRows(f.qzmem_fortrasdaten(),
                           {q("vfilenr"), q("vcurrent_borderopos"), q("vkennung"), q("vcurrent_counter"),
                            q("vcurrent_idx"), q("vcurrent_value")});
    }
    // Counts the order modules still owned by the importer. A result of 0 shows that the module
    // was really freed and not just that the pointer to it was cleared.
    int ownedOrderModules() const {
        int n = 0;
        for (qz::rtl::Component* c : f.components())
            n += qobject_cast<TposDM*>(c) ? 1 : 0;
        return n;
    }
    Variant constant(const char* name) const {
        for (const __TriggerConstants& c : constants)
            if (c.vname.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return c.vwert;
        return Variant();
    }
    // The text is appended to the statement as it stands, so callers may add a WHERE clause behind
    // the table name.
    qint64 count(const char* table) {
        tqzAdsQuery r;
        r.setConnection(&conn);
        r.setSqlText(q("SELECT COUNT(*) FROM ") + q(table));
        r.open();
        return r.field(0)->asInteger();
    }
    // Registers a script for module 8801 and the import's event. Both must match what the importer
    // passes to the trigger, or the script is not found.
    void script(const QString& text) {
        conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                       "VALUES (8801, 'fortras_ondatareceived', 1, 1, ?)"),
                     {text});
    }
    // The lengths fix where each value is cut: for S00 these are 3, 4, 4, 10 and 7 characters. A
    // K00 line raises the file number through file_nr_inc, and the SNR field sets the current
    // consignment number through borderoposition.
    void loadBordero() {
        f.LoadFormatfromtStrings({
            q("K00:sm3 {descr$(Kennung)$ file_nr_inc$()$}"),
            q("K00:so5 {idx$(1)$ descr$(Absender)$ qzfield$(ABS)$}"),
            q("S00:sm3 {descr$(Kennung)$}"),
            q("S00:so4 {idx$(1)$ descr$(Vorher)$ qzfield$(VORHER)$}"),
            q("S00:im4 {idx$(2)$ descr$(Sendung)$ qzfield$(SNR)$ borderoposition$()}"),
            q("S00:so10 {idx$(3)$ descr$(Inhalt)$ qzfield$(INHALT)$}"),
            q("S00:fo7 {idx$(4)$ descr$(Gewicht)$ qzfield$(KG)$ format$(%7.2f)$}"),
        });
    }
    // Two files in one: each K00 line starts a new one. The lower-case s00 must match as well, and
    // the blank and the unknown line must be skipped without disturbing the counters.
    QStringList borderoLines() {
        return {q("K00NORD1"),
                q("s00erst0001Paket     0001250"),
                q("S00zwei0002Karton    0000500"),
                q(""),
                q("unbekannt"),
                q("K00SUED1"),
                q("S00drei0007Kiste     0000100")};
    }

    QTemporaryDir dir;
    int files = 0;
    // Members are destroyed in reverse order, so the importer goes first, then the trigger system
    // and the connection, and the database they use goes after them.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    t_qz_togonuserdata user;
    tqzFortras f;
    QStringList events, infos, dialogs;
    QList<int> modules;
    QList<qz::rtl::Component*> senders;
    c__TriggerConstants constants;
    bool posdmDuringTrigger = false;
};

TEST_F(FortrasImport, LinesBecomeDataRowsWithFileAndConsignmentNumbers) {
    loadBordero();
    f.Fortras_2_ERP(file(borderoLines()));
    // The idx 0 fields that hold the code give no rows. The line counter rises with each further
    // s00 line, and a new file sets both it and the consignment number back: drei is stored with
    // counter 1 and number 0 before its own field is read as 7.
    EXPECT_EQ(data(), QStringList({
                          q("1|0|k00|1|1|NORD1"),
                          q("1|0|s00|1|1|erst"), // before the consignment field: the previous number
                          q("1|1|s00|1|2|0001"),
                          q("1|1|s00|1|3|Paket     "),
                          q("1|1|s00|1|4|0001250"),
                          q("1|1|s00|2|1|zwei"),
                          q("1|2|s00|2|2|0002"),
                          q("1|2|s00|2|3|Karton    "),
                          q("1|2|s00|2|4|0000500"),
                          q("2|0|k00|1|1|SUED1"),
                          q("2|0|s00|1|1|drei"),
                          q("2|7|s00|1|2|0007"),
                          q("2|7|s00|1|3|Kiste     "),
                          q("2|7|s00|1|4|0000100"),
                      }));
    ASSERT_EQ(events, QStringList({q("fortras_ondatareceived")}));
    EXPECT_EQ(modules, QList<int>({8801}));
    EXPECT_EQ(senders.value(0), &f);
    EXPECT_EQ(infos.value(0), q("Daten stecken in dsmemsql_fortrasdaten (dsmemsql_formate, "
                                "dsmemsql_kennungen, dsmemsql verfügbar)\r"
                                " fFileCount = Anzahl Daten-Dateien (innerhalb der gleichen Datei)\r"));
    EXPECT_EQ(constant("fFileCount").toInt(), 2);
    // Not the number of consignments: three were read, but the constant is 7, the number carried
    // by the last one.
    EXPECT_EQ(constant("fBorderoPosCount").toInt(), 7);
    EXPECT_TRUE(posdmDuringTrigger); // made for the trigger, freed afterwards
    EXPECT_FALSE(f.qzmem_posdm);
    EXPECT_EQ(ownedOrderModules(), 0);
    EXPECT_TRUE(f.qzCurrentFileName.isEmpty());
    EXPECT_TRUE(f.qzmem_currentfile.isEmpty());

    // The arguments are file number, code, consignment number, idx and line counter. Values come
    // back with their padding, and the code is compared as stored, in lower case, so S00 finds
    // nothing.
    EXPECT_EQ(f.Fortras_2_ERP_read_asstring(1, q("s00"), 1, 3, 1), q("Paket     "));
    EXPECT_EQ(f.Fortras_2_ERP_read_asstring(1, q("S00"), 1, 3, 1), q(""));
    EXPECT_EQ(f.Fortras_2_ERP_read_asinteger(2, q("s00"), 7, 2, 1), 7);
    EXPECT_TRUE(f.Fortras_2_ERP_read_asvariant(9, q("s00"), 1, 3, 1).isEmpty());
    // The second family of readers finds a value by its qzfield name, so it needs neither code nor
    // idx: file number, name, consignment number, line counter.
    EXPECT_EQ(f.Fortras_2_ERP_qzfield_asstring(1, q("INHALT"), 2, 2), q("Karton    "));
    // The raw text is 0001250 without a separator. The format %7.2f supplies two implied decimals,
    // which makes it 12.5. A row that does not exist reads as 0, while text that is not a number
    // raises.
    EXPECT_DOUBLE_EQ(f.Fortras_2_ERP_qzfield_asfloat(1, q("KG"), 1, 1), 12.5);
    EXPECT_DOUBLE_EQ(f.Fortras_2_ERP_qzfield_asfloat(1, q("KG"), 9, 1), 0.0);
    EXPECT_EQ(f.Fortras_2_ERP_qzfield_asinteger(1, q("SNR"), 2, 2), 2);
    EXPECT_EQ(fortrasError([&] { f.Fortras_2_ERP_qzfield_asinteger(1, q("INHALT"), 1, 1); }).left(14),
              q("EConvertError:"));
}

TEST_F(FortrasImport, CodesCountersShortLinesAndNoRecognisedLine) {
    // Codes are tried in the order of the description, so the line A00x is taken by a, and a00
    // keeps its counter at 0. The descriptions here also lack file_nr_inc and borderoposition, so
    // both numbers stay 0.
    f.LoadFormatfromtStrings({q("a:so1 {idx$(1)$}"), q("a00:so3 {idx$(1)$}"), q("b00:so3 {idx$(1)$}"),
                              q("c00:so3 {idx$(1)$}"), q("c00:so16 {idx$(2)$}"), q("c00:so5 {idx$(3)$}")});
    f.Fortras_2_ERP(
        file({q("A00x"), q("b00"), q("B00"), q("c00"), q("b00"), q("c00") + QString(16, u'.') + q("xyz")}));
    // The line counter runs only while the same code repeats: b00 and B00 count 1 and 2, and after
    // the c00 line b00 starts at 1 again. Fields beyond the end of a short line still get a row,
    // with an empty value, and a partly filled field keeps what is there: xyz.
    EXPECT_EQ(data(),
              QStringList({q("0|0|a|1|1|A"), q("0|0|b00|1|1|b00"), q("0|0|b00|1|1|b00"), q("0|0|b00|2|1|B00"),
                           q("0|0|c00|1|1|c00"), q("0|0|c00|1|1|c00"), q("0|0|c00|1|2|"),
                           q("0|0|c00|1|2|................"), q("0|0|c00|1|3|"), q("0|0|c00|1|3|xyz")}));
    EXPECT_EQ(fortrasRows(f.qzmem_kennungen(), {q("vkennung"), q("vcounter")}),
              QStringList({q("a|1"), q("a00|0"), q("b00|1"), q("c00|1")}));

    events.clear();
    f.vLog = new qz::script::ScriptStringList(&f);
    // No line is recognised: the rows of the previous import are cleared, but the trigger is not
    // called and nothing is logged.
    f.Fortras_2_ERP(file({q("xyz"), q("  ")}));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(f.vLog->items.isEmpty());
    EXPECT_EQ(f.qzmem_fortrasdaten()->recordCount(), 0);

    // With the trigger switched off the import still reads the file, and leaves one line in the
    // log in place of the call.
    f.qzTrigger_Enabled = false;
    f.Fortras_2_ERP(file({q("b00")}));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(f.vLog->items, QStringList({q("ERP Trigger nicht aktiviert!")}));
    EXPECT_EQ(fortrasError([&] { f.Fortras_2_ERP(dir.filePath(q("fehlt"))); }),
              q("Exception:File not found: ") + dir.filePath(q("fehlt")));
}

TEST_F(FortrasImport, ABadConsignmentNumberStopsAfterTheCleanUpAndKeepsTheRowsSoFar) {
    loadBordero();
    const QString e = fortrasError([&] {
        f.Fortras_2_ERP(file({q("K00NORD1"), q("S00erst0001Paket     0001250"), q("S00zwei00x2Karton")}));
    });
    EXPECT_TRUE(e.startsWith(q("EConvertError:"))) << e.toStdString();
    // One row from K00NORD1, four from the first S00 line, and zwei from the second, which was
    // stored before its number field 00x2 failed to convert.
    EXPECT_EQ(data().size(), 6);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(f.qzmem_posdm);
    EXPECT_EQ(ownedOrderModules(), 0);
    EXPECT_TRUE(f.qzCurrentFileName.isEmpty());
}

// The import stores raw text and does not look at the number format, so a bad one shows up only
// when the value is read as a float. A format without decimals, %7f, implies none: 0001250 is read
// as 1250.
TEST_F(FortrasImport, BadFormatOptionsFailTheFloatRead) {
    f.LoadFormatfromtStrings({q("a00:so3"), q("a00:fo7 {idx$(1)$ qzfield$(A)$ format$(%x.2f)$}"),
                              q("b00:so3"), q("b00:fo7 {idx$(1)$ qzfield$(B)$ format$(%7f)$}")});
    f.qzTrigger_Enabled = false;
    f.Fortras_2_ERP(file({q("a000001250"), q("b000001250")}));
    EXPECT_TRUE(fortrasError([&] {
                    f.Fortras_2_ERP_qzfield_asfloat(0, q("A"), 0, 1);
                }).startsWith(q("EConvertError")));
    EXPECT_DOUBLE_EQ(f.Fortras_2_ERP_qzfield_asfloat(0, q("B"), 0, 1), 1250.0);
}

// The customer's script: one order per consignment with one shipment line, through qzposdm.
const char* const kFortrasOrderScript =
    "begin\r"
    "  self.qzmemsql.ExecSQL('SELECT vcurrent_borderopos AS nr, vcurrent_value AS inhalt, :cFortrasVersion "
    "AS ver "
    "FROM qzf_fortrasdaten WHERE vqzfieldname = ''INHALT'' ORDER BY vfilenr, vcurrent_borderopos');\r"
    "  self.qzmemsql.First;\r"
    "  while not self.qzmemsql.Eof do begin\r"
    "    self.qzposdm.tposition.Append;\r"
    "    self.qzposdm.tposition.FieldByName('A_POS').AsString := 'F' + "
    "self.qzmemsql.FieldByName('nr').AsString;\r"
    "    self.qzposdm.tposition.FieldByName('NL').AsInteger := 1;\r"
    "    self.qzposdm.tposition.Post;\r"
    "    self.qzposdm.tpossdgd.Append;\r"
    "    self.qzposdm.tpossdgd.FieldByName('A_POS').AsString := 'F' + "
    "self.qzmemsql.FieldByName('nr').AsString;\r"
    "    self.qzposdm.tpossdgd.FieldByName('INHALT').AsString := "
    "Trim(self.qzmemsql.FieldByName('inhalt').AsString) "
    "+ '/' + self.qzmemsql.FieldByName('ver').AsString;\r"
    "    self.qzposdm.tpossdgd.Post;\r"
    "    %1\r"
    "    self.qzmemsql.Next;\r"
    "  end;\r"
    "end.";

TEST_F(FortrasImport, TheTriggerScriptMakesOrdersInOneTransaction) {
    loadBordero();
    script(q(kFortrasOrderScript).arg(q("")));
    f.Fortras_2_ERP(file(borderoLines()));
    EXPECT_TRUE(ts.qzExceptionMessages().isEmpty()) << ts.qzExceptionMessages().join(u'\n').toStdString();
    // The order keys are F plus the consignment number, which is why the third order is F7.
    EXPECT_EQ(count("positionen WHERE a_pos IN ('F1', 'F2', 'F7')"), 3);
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT inhalt FROM possdgd WHERE a_pos = 'F2'"));
    r.open();
    // The content is trimmed by the script, and the part after the slash comes from the trigger
    // constant cFortrasVersion, used as a query parameter.
    EXPECT_EQ(r.field(0)->asString(), q("Karton/315022"));
    EXPECT_FALSE(conn.transactionActive());
}

TEST_F(FortrasImport, AFailingScriptRollsBackAndTheImportRaisesNamingTheFile) {
    loadBordero();
    // Taken before the import, so that the comparison after it shows that no order row is left.
    // The script raises at consignment 2, when the rows of F1 and F2 have already been posted.
    const qint64 orders = count("positionen"), lines = count("possdgd");
    script(q(kFortrasOrderScript)
               .arg(q("if self.qzmemsql.FieldByName('nr').AsInteger = 2 then raise "
                      "Exception.Create('kaputt');")));
    // Whether the trigger system shows or collects its errors: rolled back either way.
    for (const bool show : {false, true}) {
        // The import needs the error itself, whatever the trigger system does with messages. So no
        // dialog may appear even when showing is on, and the setting must be back at its old value
        // afterwards.
        ts.setqzShowExceptionMessages(show);
        dialogs.clear();
        const QString path = file(borderoLines());
        const QString e = fortrasError([&] { f.Fortras_2_ERP(path); });
        EXPECT_TRUE(e.startsWith(q("Exception:Fortras-Datei ") + path)) << e.toStdString();
        EXPECT_TRUE(e.contains(q("kaputt"))) << e.toStdString();
        EXPECT_EQ(count("positionen"), orders);
        EXPECT_EQ(count("possdgd"), lines);
        EXPECT_FALSE(conn.transactionActive());
        EXPECT_FALSE(f.qzmem_posdm);
        EXPECT_TRUE(f.qzCurrentFileName.isEmpty());
        EXPECT_EQ(ts.qzShowExceptionMessages(), show);
        EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
    }
}

// ---------------------------------------------------------------- script class

TEST_F(FortrasImport, ScriptsDriveTheClass) {
    QTemporaryDir d;
    const QString fmt = d.filePath(q("format.txt"));
    qz::text::saveLines(fmt, {q("A00:so3"), q("A00:so4 {idx$(1)$ qzfield$(X)$}")}, qz::text::Encoding::Ansi);
    const QString data = file({q("A00abcd")});
    qz::rtl::Component form;
    // Creates the importer twice. The first has no trigger system, so it just reads, under module
    // 77. The second is made with erptrigger and runs the stored script. Both paths are inserted
    // by one arg call, so a percent sign within a path is not taken for a placeholder.
    const QString body =
        q("function Go: Variant;\r"
          "var f: tqzFortras; l: TStringList; s: String;\r"
          "begin\r"
          "  l := TStringList.Create;\r"
          "  f := tqzFortras.Create(nil);\r"
          "  try\r"
          "    f.LoadFormatfromMS100;\r"
          "  except\r"
          "    on E: Exception do s := E.ClassName + ':' + E.Message;\r"
          "  end;\r"
          "  f.LoadFormatfromFile('%1');\r"
          "  f.vLog := l;\r"
          "  f.qztrigger_modul := 77;\r"
          "  f.Fortras_2_ERP('%2');\r"
          "  s := s + '|' + f.ValueAsString(0, 'a00', 0, 1, 1) + '|' + f.FieldValueAsString(0, 'X', 0, 1) + "
          "'|' +\r"
          "    IntToStr(f.qzmem_fortrasdaten.RecordCount) + '|' + IntToStr(f.qztrigger_modul) + '|' +\r"
          "    IntToStr(l.Count) + '|' + f.qzCurrentFileName;\r"
          "  f.Free;\r"
          "  f := tqzFortras.Create(erptrigger);\r"
          "  f.Initialize(qzAdsConnection);\r"
          "  f.LoadFormatfromFile('%1');\r"
          "  f.Fortras_2_ERP('%2');\r"
          "  f.Free;\r"
          "  l.Free;\r"
          "  Result := s;\r"
          "end;\r"
          "begin end.")
            .arg(fmt, data);
    script(q("begin sql.RunQuery('INSERT INTO posinfo (a_pos, info) VALUES (''fortras'', ''' + "
             "IntToStr(fFileCount) + '/' + self.qzmem_fortrasdaten.FieldByName('vcurrent_value').AsString + "
             "''')'); end."));
    // In order: the error of the missing resource, the value read by code and by field name, one
    // data row, the module number, an empty log, and a current file name that is empty again after
    // the import.
    EXPECT_EQ(ts.onlyscript_ReturnValue(&form, body, q("none"), q("Go")).toString(),
              q("EResNotFound:Resource fortrasformat not found|abcd|abcd|1|77|0|"));
    EXPECT_TRUE(ts.qzExceptionMessages().isEmpty()) << ts.qzExceptionMessages().join(u'\n').toStdString();
    // Only the object made with the trigger system ran the trigger.
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT info FROM posinfo WHERE a_pos = 'fortras'"));
    r.open();
    EXPECT_EQ(r.recordCount(), 1);
    // The file count is 0 because this description has no file_nr_inc field.
    EXPECT_EQ(r.field(0)->asString(), q("0/abcd"));
}

} // namespace
