// The lookup-box adapters from scripts: the category and role constants, the address box's
// category through its setter, its template lists changed in place, the lookup box's doFill
// write entries and its own character-case numbers.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzAPOSDbCombobox.h"
#include "foundation/qzAdressDbCombobox.h"
#include "foundation/qzAdsTable.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

QString u8lb(const char* s) {
    return QString::fromUtf8(s);
}

struct LookupBoxScript : ::testing::Test {
    qz::test::ErpDatabase db;
    tqzAdsConnection connection;
    qz::rtl::Component owner;
    std::unique_ptr<tqzAdressDbCombobox> address;
    std::unique_ptr<tqzLookupDbCombobox> lookup;
    // Declared last and so destroyed first, while the owner, the two boxes and the connection it
    // was given still exist.
    std::unique_ptr<TqzInterpreter> in;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(connection);
        tqzAdsQuery q;
        q.setConnection(&connection);
        // Two entries begin with A and one with B, so a fill without a filter gives three items
        // and a fill for "b" just one.
        q.setSqlText(u8lb("INSERT INTO POSITIONEN (A_POS) VALUES ('A-1'), ('A-2'), ('B-1')"));
        q.execSQL();
        address = std::make_unique<tqzAdressDbCombobox>();
        lookup = std::make_unique<tqzLookupDbCombobox>();
        in = std::make_unique<TqzInterpreter>(&owner);
        in->qzStandardConstants_load({{u8lb("A"), Variant(static_cast<QObject*>(address.get()))},
                                      {u8lb("L"), Variant(static_cast<QObject*>(lookup.get()))},
                                      {u8lb("Conn"), Variant(static_cast<QObject*>(&connection))}});
    }

    // Adds the empty main block and runs Main without arguments. A test may call this more than
    // once: each call compiles a new program, while the state of the two boxes carries over.
    QString run(const char* routines) {
        in->engine().compile(u8lb(routines) + u8lb("\nbegin end."));
        return in->engine().call(u8lb("Main")).toString();
    }
};

TEST_F(LookupBoxScript, ConstantsAndTheCategory) {
    // Category 9 reads back as 9 in the script, yet the box keeps the enumeration value set
    // before, so the two are stored apart. The trailing 0, empty text and k_kurz are values the
    // script reads without having set them.
    const QString out = run(R"(
function Main: String;
var b: tqzAdressDbCombobox;
begin
  b := A;
  b.qzKategorie := qzkdkat_Zwischenlager;
  Result := IntToStr(b.qzKategorie);
  b.qzKategorie := 9;
  Result := Result + '|' + IntToStr(b.qzKategorie) + '|' + IntToStr(qzkdkat_Alle) + '|'
    + IntToStr(qzkdkat_Speditionslagerkunde) + '|' + IntToStr(qzposadr_Notify) + '|' + IntToStr(qzposadr_trigger5);
  b.qzMinChas := -2;
  b.qzNRField := 'NR';
  b.qzAllowFalseEntry := True;
  b.ADSDataBase := Conn;
  Result := Result + '|' + IntToStr(b.mycurrentnr) + '|' + b.mycurrentkurz + '|' + b.qzsqlselect2array_kurzname;
end;
)");
    EXPECT_EQ(out, u8lb("15|9|0|11|9|15|0||k_kurz"));
    EXPECT_EQ(address->qzKdKategorie(), qzkdkat_Zwischenlager) << "9 keeps the enumeration value";
    EXPECT_EQ(address->qzMinChas, -2);
    EXPECT_EQ(address->qzNRField, u8lb("NR"));
    EXPECT_TRUE(address->qzAllowFalseEntry());
    EXPECT_EQ(address->ADSDataBase(), &connection);
}

TEST_F(LookupBoxScript, TemplateListsChangedInPlaceAndCopied) {
    // The getter hands out the box's own list, so Clear and Add on l change the box directly and
    // leave 2 lines. Assigning m copies its text: the line added afterwards and the Free do not
    // reach the box, which keeps 1 line.
    const QString out = run(R"(
function Main: String;
var l, m: TStringList;
begin
  l := A.qzsqlselect2array_0_kat;
  l.Clear;
  l.Add('SELECT k_kurz FROM adressen');
  l.Add('WHERE k_kurz LIKE ''%s''');
  m := TStringList.Create;
  m.Add('SELECT k_kurz FROM adressen WHERE k_nummer = %s');
  A.qzsqlgetkurznamefromnr := m;
  m.Add('-- later lines stay out');
  m.Free;
  A.qzsqlkurznametest_0_kat := A.qzsqlkurznametest_0_kat;
  Result := IntToStr(A.qzsqlselect2array_0_kat.Count) + '|' + IntToStr(A.qzsqlgetkurznamefromnr.Count);
end;
)");
    EXPECT_EQ(out, u8lb("2|1"));
    EXPECT_EQ(address->qzsqlselect2array_0_kat(),
              QStringList({u8lb("SELECT k_kurz FROM adressen"), u8lb("WHERE k_kurz LIKE '%s'")}));
    EXPECT_EQ(address->qzsqlgetkurznamefromnr(),
              QStringList{u8lb("SELECT k_kurz FROM adressen WHERE k_nummer = %s")});
    // A setter that cleared its list before copying would lose the lines here, because source and
    // target are the same list.
    EXPECT_EQ(address->qzsqlkurznametest_0_kat().size(), 3) << "assigning its own list keeps it";
}

TEST_F(LookupBoxScript, DoFillAndTheCharacterCaseNumbers) {
    // The digits 21102 trace the case number: it starts at 2, takes 1, ignores 7 and so stays at
    // 1, then takes 0 and 2. Writing True to doFill loads the items, here all three entries. The
    // last 2 is the qzMinChas the box starts with.
    const QString out = run(R"(
function Main: String;
var b: tqzLookupDbCombobox;
begin
  b := L;
  b.ADSDataBase := Conn;
  b.qzSQL_Liste := 'SELECT a_pos FROM positionen WHERE a_pos LIKE ''%s'' ESCAPE ''\'' $autofilter$ ORDER BY a_pos';
  b.qzSQL_Feldname := 'a_pos';
  Result := IntToStr(b.qzCharCase);
  b.qzCharCase := 1;
  Result := Result + IntToStr(b.qzCharCase);
  b.qzCharCase := 7;
  Result := Result + IntToStr(b.qzCharCase);
  b.qzCharCase := 0;
  Result := Result + IntToStr(b.qzCharCase);
  b.qzCharCase := 2;
  Result := Result + IntToStr(b.qzCharCase);
  b.doFill := True;
  Result := Result + '|' + IntToStr(b.qzMinChas);
end;
)");
    EXPECT_EQ(out, u8lb("21102|2"));
    EXPECT_EQ(lookup->items(), QStringList({u8lb("A-1"), u8lb("A-2"), u8lb("B-1")}));
    EXPECT_EQ(lookup->qzCharCase(), qz::ui::CharCase::UpperCase) << "the published field is not touched";
    lookup->do_Cleanup();
    lookup->setText(u8lb("b"));
    // Writing to doFillEx starts a fill from the text now in the box; neither the index 3 nor the
    // assigned string takes part. The lower-case "b" finds B-1. Case number 0 sets the edit's
    // charCase to Normal but leaves qzCharCase as it was.
    run(R"(
function Main: String;
begin
  L.qzCharCase := 0;
  L.doFillEx[3] := 'ignored';
  Result := '';
end;
)");
    EXPECT_EQ(lookup->items(), QStringList{u8lb("B-1")}) << "from the current text";
    EXPECT_EQ(lookup->charCase(), qz::ui::CharCase::Normal);
    EXPECT_EQ(lookup->qzCharCase(), qz::ui::CharCase::UpperCase);
}

} // namespace
