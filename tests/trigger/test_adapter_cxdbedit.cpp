// The editor adapter (unit "qzERPcx") from scripts: the check-box constants, the small
// functions with their edge cases, lookup fields, the bound editors, the DB check box states,
// the page control with its tab sheets, and the errors for values the old controls let through.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/artefacts.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"

#include <QDir>
#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

QString u8cx(const char* s) {
    return QString::fromUtf8(s);
}

// Members are destroyed from the bottom up: the interpreter first, then the form, then the data
// sources and datasets that the editors are bound to. Keep that order when adding members.
struct EditorScript : ::testing::Test {
    qz::test::ErpDatabase db;
    tqzAdsConnection connection;
    tqzAdsQuery query;
    qz::db::DataSource source;
    qz::memtable::MemTable names;
    qz::db::DataSource namesSource;
    TqzForm form;
    std::unique_ptr<TqzInterpreter> in;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(connection);
        query.setConnection(&connection);
        // The query is sorted by K_NUMMER and stands on its first row after opening, so bound
        // editors show 'meier' and a SGESPERRT of 1.
        query.setSqlText(u8cx(
            "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, SGESPERRT) VALUES (1, 'meier', 1), (2, 'müller', 0)"));
        query.execSQL();
        query.setSqlText(u8cx("SELECT K_NUMMER, K_KURZ, SGESPERRT FROM ADRESSEN ORDER BY K_NUMMER"));
        query.open();
        source.setDataSet(&query);
        // The field definitions must exist before open(), and their order is the order of the
        // values given to appendRecord.
        names.fieldDefs().add(u8cx("NR"), qz::db::FieldType::Integer);
        names.fieldDefs().add(u8cx("NAME"), qz::db::FieldType::String, 20);
        names.open();
        names.appendRecord({Variant(1), Variant(u8cx("Eins"))});
        names.appendRecord({Variant(2), Variant(u8cx("Zwei"))});
        namesSource.setDataSet(&names);
        in = std::make_unique<TqzInterpreter>(form.component());
        // The scripts reach the fixture's objects by these names. The cast hands each one over as
        // a QObject pointer; the objects themselves remain members of the fixture.
        in->qzStandardConstants_load({{u8cx("Q"), Variant(static_cast<QObject*>(&query))},
                                      {u8cx("Ds"), Variant(static_cast<QObject*>(&source))},
                                      {u8cx("Names"), Variant(static_cast<QObject*>(&names))},
                                      {u8cx("NamesDs"), Variant(static_cast<QObject*>(&namesSource))},
                                      {u8cx("F"), Variant(static_cast<QObject*>(&form))}});
    }

    // The first control of class T that the form owns (script-made controls have no Qt parent).
    template <class T> T* owned() const {
        // Returns nullptr if no component matches; with several of the same class, the first in
        // the form's component list wins.
        for (qz::rtl::Component* c : form.component()->components())
            if (T* t = qobject_cast<T*>(qz::ui::formOf(c))) return t;
        return nullptr;
    }

    // Puts the helper B, which turns a Boolean into 'T' or 'F', ahead of the given routines, which
    // must define a function Main; its Result is returned.
    QString run(const char* routines) {
        in->engine().compile(u8cx(R"(
function B(v: Boolean): String;
begin
  if v then Result := 'T' else Result := 'F';
end;
)") + u8cx(routines) + u8cx("\nbegin end."));
        return in->engine().call(u8cx("Main")).toString();
    }
};

TEST_F(EditorScript, ConstantsAndFunctions) {
    const QString out = run(R"(
function Main: String;
var o: TObject;
begin
  Result := IntToStr(cbsUnchecked) + IntToStr(cbsChecked) + IntToStr(cbsGrayed) + '|'
    + B(getbitboolean(5, 1)) + B(getbitboolean(5, 2)) + B(getbitboolean(5, 3)) + B(getbitboolean(5, 33))
    + B(getbitboolean(5, 0)) + B(getbitboolean(-2147483648, 0)) + B(getbitboolean(5, -31)) + '|'
    + qzstringreplace('Aa', 'a', 'b') + '|' + B(intPower(2, -1) = 0.5) + B(Frac(2.75) = 0.75) + B(Frac(-2.75) = -0.75) + '|';
  o := qzV2O(Q);
  if o = Q then Result := Result + 'same';
  try
    o := qzV2O(5);
    Result := Result + '|no error';
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
end;
)");
    // getbitboolean counts bits from 1 and wraps at 32: 5 has bits 1 and 3 set, 33 and -31 both
    // land on bit 1, and 0 lands on bit 32, which is set in -2147483648 but not in 5. The
    // replacement ignores case and takes all matches, and Frac keeps the sign.
    EXPECT_EQ(out, u8cx("012|TFTTFTT|bb|TTT|same|EInvalidCast"));
}

TEST_F(EditorScript, LookupFields) {
    const QString out = run(R"(
function Main: String;
var f: TObject;
begin
  Q.Close;
  qzAddCalculatedField_InitDataset(Q);
  f := qzAddLookupField(Q, Names, 'NAME', 'K_NUMMER', 'NR', 'NAME', 20, True, 1);
  Q.Open;
  Result := Q.FieldByName('NAME').AsString;
  f := qzAddLookupField(Q, Names, 'K_KURZ', 'K_NUMMER', 'NR', 'NAME', 20, True, 1);
  Result := Result + '|' + Q.FieldByName('K_KURZ').AsString;
  if f = Q.FieldByName('K_KURZ') then Result := Result + '|existing';
end;
)");
    // K_NUMMER 1 finds NR 1 and so 'Eins'. Asking for a lookup field under the existing name
    // K_KURZ returns the field that is there, and its own value 'meier' is not replaced by a
    // looked-up one.
    EXPECT_EQ(out, u8cx("Eins|meier|existing"));
}

TEST_F(EditorScript, BoundEditorsCheckBoxStatesAndPages) {
    const QString out = run(R"(
function Main: String;
var e: TcxDBTextEdit; c: tcxdbcheckbox; p: tcxPageControl; t1, t2: TcxTabSheet; m: TcxDBMemo; d: TcxDBDateEdit;
  tm: tcxdbTimeEdit; k: tcxdblookupcombobox; g: tqzcxgroupbox;
begin
  p := tcxPageControl.Create(F);
  t1 := TcxTabSheet.Create(F);
  t1.Caption := 'Adresse';
  t1.Parent := p;
  t2 := TcxTabSheet.Create(F);
  t2.Caption := 'Status';
  t2.Parent := p;
  t2.PageIndex := 0;
  p.ActivePage := t1;
  Result := IntToStr(t1.PageIndex) + IntToStr(t2.PageIndex) + IntToStr(p.ActivePageIndex) + '|';
  e := TcxDBTextEdit.Create(F);
  e.DataBinding.DataSource := Ds;
  e.DataBinding.DataField := 'K_KURZ';
  m := TcxDBMemo.Create(F);
  m.DataBinding := e.DataBinding;
  d := TcxDBDateEdit.Create(F);
  tm := tcxdbTimeEdit.Create(F);
  c := tcxdbcheckbox.Create(F);
  c.DataBinding.DataSource := Ds;
  c.DataBinding.DataField := 'SGESPERRT';
  c.ValueChecked := 1;
  c.ValueUnChecked := 0;
  Result := Result + IntToStr(c.State) + B(c.Checked);
  c.State := 2;
  Result := Result + IntToStr(c.State);
  c.Checked := True;
  Result := Result + IntToStr(c.State);
  c.Checked := 'yes';
  Result := Result + IntToStr(c.State) + '|';
  try
    c.State := 3;
  except
    on E: Exception do Result := Result + E.ClassName + IntToStr(c.State) + '|';
  end;
  try
    e.DataBinding := Q;
  except
    on E: Exception do Result := Result + E.ClassName + '|';
  end;
  try
    t1.Parent := Q;
  except
    on E: Exception do Result := Result + E.ClassName + '|';
  end;
  k := tcxdblookupcombobox.Create(F);
  k.ListFieldNames := 'NAME';
  k.KeyFieldNames := 'NR';
  k.ListSource := nil;
  k.CanEditText := True;
  Result := Result + k.ListFieldNames + k.KeyFieldNames;
  g := tqzcxgroupbox.Create(F);
  g.qzheight_opened := 120;
  Result := Result + '|' + IntToStr(g.qzheight_opened);
end;
)");
    // "101": moving t2 to index 0 pushes t1 to 1, and the active page follows t1. "1T" is the
    // row's SGESPERRT; then State 2, Checked True and Checked 'yes' give 2, 1 and 0, so a text
    // counts as unchecked. State 3 raises EPropertyError and leaves 0 in place. A dataset given as
    // binding or as Parent raises EInvalidCast.
    EXPECT_EQ(out, u8cx("101|1T210|EPropertyError0|EInvalidCast|EInvalidCast|NAMENR|120"));
    auto* pages = owned<qz::ui::PageControl>();
    ASSERT_TRUE(pages);
    // The script sets no Parent for the page control, so it has to land on the form passed to
    // Create.
    EXPECT_EQ(pages->parentWidget(), &form);
    EXPECT_EQ(pages->tabText(0), u8cx("Status"));
    auto* edit = owned<qz::ui::DbTextEdit>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), u8cx("meier"));
    auto* memo = owned<qz::ui::DbMemo>();
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->toPlainText(), u8cx("meier")) << "the binding's settings were copied";
    auto* time = owned<qz::ui::DbTimeEdit>();
    ASSERT_TRUE(time);
    // The script never sets this; it is what a new tcxdbTimeEdit starts with.
    EXPECT_TRUE(time->immediatePost());
    auto* combo = owned<qz::ui::DbLookupComboBox>();
    ASSERT_TRUE(combo);
    EXPECT_TRUE(combo->canEditText());
}

TEST_F(EditorScript, ScreenshotOfAPageControlWithBoundEditors) {
    form.resize(360, 200);
    // The combo box takes over the binding of e and then changes its DataField. As assigning a
    // binding copies its settings, e stays on K_KURZ. The variable t is reused for the second
    // sheet, while the first stays with its owner F.
    run(R"(
function Main: String;
var p: tcxPageControl; t: TcxTabSheet; e: TcxDBTextEdit; c: tcxdbcheckbox; k: tcxdblookupcombobox;
begin
  p := tcxPageControl.Create(F);
  p.Left := 8; p.Top := 8; p.Width := 340; p.Height := 180;
  t := TcxTabSheet.Create(F);
  t.Caption := 'Adresse';
  t.Parent := p;
  e := TcxDBTextEdit.Create(t);
  e.DataBinding.DataSource := Ds;
  e.DataBinding.DataField := 'K_KURZ';
  c := tcxdbcheckbox.Create(t);
  c.Caption := 'gesperrt';
  c.ValueChecked := 1;
  c.ValueUnChecked := 0;
  c.DataBinding.DataSource := Ds;
  c.DataBinding.DataField := 'SGESPERRT';
  k := tcxdblookupcombobox.Create(t);
  k.ListSource := NamesDs;
  k.ListFieldNames := 'NAME';
  k.KeyFieldNames := 'NR';
  k.DataBinding := e.DataBinding;
  k.DataBinding.DataField := 'K_NUMMER';
  t := TcxTabSheet.Create(F);
  t.Caption := 'Status';
  t.Parent := p;
  Result := '';
end;
)");
    // The editors' owner is the first sheet; there they are placed (Parent is no script entry of theirs).
    auto* pages = owned<qz::ui::PageControl>();
    ASSERT_TRUE(pages);
    auto* sheet = qobject_cast<qz::ui::TabSheet*>(pages->widget(0));
    ASSERT_TRUE(sheet);
    int top = 8;
    for (qz::rtl::Component* c : sheet->component()->components())
        if (QWidget* w = qz::ui::formOf(c)) {
            // setParent() hides a widget, so show() has to follow it. With a height of 24 and a
            // step of 32 the three editors stand at 8, 40 and 72.
            w->setParent(sheet);
            w->setGeometry(8, top, 220, 24);
            w->show();
            top += 32;
        }
    form.show();
    qz::ui::DbCheckBox* check = nullptr;
    for (qz::rtl::Component* c : sheet->component()->components())
        if (auto* x = qobject_cast<qz::ui::DbCheckBox*>(qz::ui::formOf(c))) check = x;
    ASSERT_TRUE(check);
    // The row's SGESPERRT of 1 equals ValueChecked, so the box is checked; in this script the two
    // values are set before the binding.
    EXPECT_EQ(check->state(), 1);
    const QString dir = qz::test::artefactsDir();
    // save() does not create directories, so the folder must exist first. The picture is meant for
    // looking at: the test checks that it was written, not what it shows.
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().save(dir + u8cx("/cxdbedit_pagecontrol.png")));
}

} // namespace
