// The standard adapters from scripts: TControl/TForm over widgets with a close event, a
// TDataSource with its events, MessageDlg through the message hook, InputBox and InputQuery.
#include "trigger/std_adapters_ui.h"
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzFormbase.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/script/script_error.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/utf8.h"

#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using qz::rtl::Variant;

namespace {

using qz::test::q;

// Runs a compiled routine without arguments and hands back its result. The script must be compiled
// before the call, and a script error leaves here as a C++ exception, which the tests of bad input
// rely on.
Variant call(TqzInterpreter& in, const char* routine) {
    return in.engine().call(q(routine));
}

class StdUiAdapters : public ::testing::Test {
protected:
    // Widgets cannot exist without an application object. A fatal failure in SetUp also keeps the
    // test body from running.
    void SetUp() override { ASSERT_TRUE(qz::test::ensureWidgetApp()); }
    void TearDown() override {
        // The handlers capture locals of a test body by reference. Those locals are gone by the
        // time TearDown runs, so both hooks must be emptied before the next test could reach them.
        qz::ui::setMessageHandler({});
        setScriptInputHandler({});
    }
};

TEST_F(StdUiAdapters, FormAndControlFromScript) {
    tqzBaseform form;
    form.setObjectName(q("TestForm"));
    QLabel label(q("Kunde:"), &form);
    label.setObjectName(q("lKunde"));
    auto in = std::make_unique<TqzInterpreter>();
    // The script addresses the two widgets as TestForm and lKunde, the object names given above.
    in->c__TriggerComponents << __TriggerComponents(&form) << __TriggerComponents(&label);
    in->engine().compile(q(R"(
function Main: String;
var f: TForm;
begin
  TestForm.Caption := 'Aufträge'; TestForm.Left := 10; TestForm.Width := 320; TestForm.Height := 200;
  TestForm.Show;
  lKunde.Enabled := False;
  Result := TestForm.Caption + '|' + IntToStr(TestForm.Left + TestForm.Width) + '|' + lKunde.Caption + '|' +
    BoolToStr(TestForm.Visible, True) + BoolToStr(lKunde.Enabled, True);
  lKunde.Caption := 'Partner:';
  TestForm.Close;
  f := TForm.Create(nil);
  f.Caption := 'neu';
  Result := Result + '|' + f.Caption + BoolToStr(f.Visible, True);
  f.Free;
end;
begin end.)"));
    // 330 is Left 10 plus Width 320. The label still reads Kunde: because Result was put together
    // before the script changed the caption, and the new form gives False because it was never
    // shown.
    EXPECT_EQ(call(*in, "Main").toString(), q("Aufträge|330|Kunde:|TrueFalse|neuFalse"));
    EXPECT_EQ(label.text(), q("Partner:"));
    EXPECT_TRUE(form.isHidden());
    EXPECT_EQ(form.width(), 320);
}

TEST_F(StdUiAdapters, ShowModalEndsWithTheModalResult) {
    tqzBaseform form;
    form.setObjectName(q("Dlg"));
    TqzInterpreter in;
    in.c__TriggerComponents << __TriggerComponents(&form);
    in.engine().compile(
        q("function Main: Integer; begin Result := Dlg.ShowModal * 100 + Dlg.ModalResult; end;\n"
          "procedure Finish; begin Dlg.ModalResult := mrYes; end;\nbegin end."));
    // The script's own routine ends the modal run from the event loop.
    QTimer::singleShot(0, &form, [&] { call(in, "Finish"); });
    // The zero timer is queued before Main blocks, so it fires inside the event loop of ShowModal
    // and calls into the interpreter while Main is still running. Without it the call would not
    // return. The expected number shows that ShowModal returns mrYes and that ModalResult still
    // holds it afterwards.
    EXPECT_EQ(call(in, "Main").toInt(), qz::ui::mrYes * 100 + qz::ui::mrYes);
    EXPECT_TRUE(form.isHidden());
}

TEST_F(StdUiAdapters, CloseEventGivesItsVarArgumentBackAndIsInertAfterTheInterpreter) {
    tqzBaseform form;
    form.setObjectName(q("TestForm"));
    auto in = std::make_unique<TqzInterpreter>();
    in->c__TriggerComponents << __TriggerComponents(&form);
    // The handler counts its calls in a script global and answers by that count: caNone on the
    // first close, caHide on later ones. The event is connected only once Hook has run.
    in->engine().compile(q(R"(
var closes: Integer;
procedure FormClose(Sender: TObject; var Action: Integer);
begin
  closes := closes + 1;
  if closes = 1 then Action := caNone else Action := caHide;
end;
procedure Hook; begin TestForm.OnClose := @FormClose; end;
function Count: Integer; begin Result := closes; end;
begin end.)"));
    call(*in, "Hook");
    form.show();
    EXPECT_FALSE(form.close()); // the script answered caNone
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.isHidden());
    // Both closes reached the handler, and the global kept its value between separate calls into
    // the engine.
    EXPECT_EQ(call(*in, "Count").toInt(), 2);
    // The form outlives the interpreter here, while its close event was last set to a routine of
    // that interpreter.
    in.reset();
    form.show();
    EXPECT_TRUE(form.close()); // nothing runs, the default caHide stays
}

TEST_F(StdUiAdapters, DataSourceFromScript) {
    qz::memtable::MemTable table;
    table.setName(q("tKunden"));
    table.fieldDefs().add(q("NAME"), qz::db::FieldType::String, 30);
    table.open();
    table.appendRecord({Variant(q("Meier"))});
    table.appendRecord({Variant(q("Huber"))});
    // Declared before the interpreter, so it is destroyed after it. The script sees this component
    // as self, which makes it the owner of the data source that Setup creates.
    qz::rtl::Component owner;
    TqzInterpreter in(&owner);
    in.c__TriggerComponents << __TriggerComponents(&table);
    // Setup assigns the handler last, so attaching the table logs nothing. Changed writes R with
    // the current name when the whole record changed and F with the new text when a single field
    // did.
    in.engine().compile(q(R"(
var ds: TDataSource; log: String;
procedure Changed(Sender: TObject; Field: TField);
begin
  if Field = nil then log := log + 'R' + ds.DataSet.FieldByName('NAME').AsString
  else log := log + 'F' + Field.AsString;
end;
procedure Setup;
begin
  ds := TDataSource.Create(self);
  ds.DataSet := tKunden;
  ds.OnDataChange := @Changed;
end;
function Main: String;
begin
  tKunden.First;
  tKunden.Edit; tKunden.FieldByName('NAME').AsString := 'Maier'; tKunden.Post;
  Result := log + '|' + IntToStr(ds.State) + BoolToStr(ds.Enabled, True);
  ds.OnDataChange := nil;
  tKunden.Next;
  Result := Result + '|' + log;
end;
procedure Bad; begin ds.DataSet := self; end;
begin end.)"));
    call(in, "Setup");
    ASSERT_EQ(owner.componentCount(), 2); // the interpreter and the data source it made
    auto* ds = qobject_cast<qz::db::DataSource*>(owner.component(1));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->dataSet(), &table);
    const QString result = call(in, "Main").toString();
    // Only the start and the presence of the field event are checked, so the number of record
    // events in between stays open.
    EXPECT_TRUE(result.startsWith(q("RMeier"))) << result.toStdString();
    EXPECT_TRUE(result.contains(q("FMaier"))) << result.toStdString();
    // The three parts are the log after Post, the state with the enabled flag, and the log after
    // Next. The first and last agree only if Next added no entry.
    const QStringList parts = result.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[2], parts[0]);                          // no handler after nil
    EXPECT_THROW(call(in, "Bad"), qz::script::ScriptError); // self is no dataset
    // The refused assignment leaves the earlier dataset in place.
    EXPECT_EQ(ds->dataSet(), &table);
}

TEST_F(StdUiAdapters, MessageDlgAnsweredThroughTheMessageHook) {
    QList<qz::ui::MessageRequest> asked;
    // The request is stored before the size is tested, so the first dialog sees size 1 and gets
    // mrNo, while later ones get mrOk.
    qz::ui::setMessageHandler([&](const qz::ui::MessageRequest& r) {
        asked << r;
        return asked.size() == 1 ? int(qz::ui::mrNo) : int(qz::ui::mrOk);
    });
    TqzInterpreter in;
    // The buttons are passed both as a set in brackets and as a ready constant. Both forms must
    // arrive in the hook as the same kind of mask.
    in.engine().compile(q(R"(
function Main: String;
begin
  if MessageDlg('Weiter?', mtConfirmation, [mbYes, mbNo, mbCancel], 0) = mrNo then Result := 'nein';
  Result := Result + IntToStr(MessageDlg('Achtung', mtWarning, mbOK, 7));
  MessageDlg('Speichern?', mtConfirmation, mbYesNoCancel, 0);
end;
function Bad: Integer; begin Result := MessageDlg('x', 9, [mbOK], 0); end;
begin end.)"));
    // The first answer mrNo gives nein, and the second dialog's mrOk is appended as the number 1.
    EXPECT_EQ(call(in, "Main").toString(), q("nein1"));
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].text, q("Weiter?"));
    EXPECT_EQ(asked[0].type, qz::ui::MsgDlgType::Confirmation);
    EXPECT_EQ(asked[0].buttons, qz::ui::mbYesNoCancel);
    EXPECT_EQ(asked[1].type, qz::ui::MsgDlgType::Warning);
    EXPECT_EQ(asked[1].buttons, int(qz::ui::mbOK));
    EXPECT_EQ(asked[1].helpContext, 7);
    EXPECT_EQ(asked[2].buttons, qz::ui::mbYesNoCancel);
    EXPECT_THROW(call(in, "Bad"), qz::script::ScriptError);
    // The unknown dialog type 9 is refused before the hook is asked, so the count stays at three.
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(StdUiAdapters, InputBoxAndInputQueryThroughTheInputHook) {
    QStringList answers{q("Hamburg")};
    QString prompt;
    // The value comes in holding the preset text and carries the answer out. Returning false
    // stands for a cancelled input.
    setScriptInputHandler([&](const QString& caption, const QString& p, QString& value) {
        prompt = caption + QLatin1Char('/') + p + QLatin1Char('/') + value;
        if (answers.isEmpty()) return false;
        value = answers.takeFirst();
        return true;
    });
    TqzInterpreter in;
    in.engine().compile(q(R"(
function Main: String;
var s: String;
begin
  Result := InputBox('Ort', 'Bitte Ort:', 'Essen');
  s := 'alt';
  if not InputQuery('Ort', 'Noch einmal:', s) then Result := Result + '|' + s + '|' + InputBox('a', 'b', 'Vorgabe');
end;
begin end.)"));
    // The only answer goes to the first InputBox. InputQuery is then refused and leaves s at alt,
    // and the last InputBox, refused as well, falls back to its preset Vorgabe.
    EXPECT_EQ(call(in, "Main").toString(), q("Hamburg|alt|Vorgabe"));
    EXPECT_EQ(prompt, q("a/b/Vorgabe"));
}

} // namespace
