// The file-system, type-info, monitor and Outlook adapters from scripts.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/QZLabel.h"
#include "foundation/qzForm.h"
#include "platform/ui/bar_manager.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/script_file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

using qz::test::q;

// Collects the boxes of the message hook while it lives.
struct FsMessageLog {
    QStringList texts;
    // The hook captures this, so the object has to stay where it was built until the destructor
    // clears the hook. Answering with the request's own default result lets the code that raised
    // the box carry on without a user.
    FsMessageLog() {
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            texts << r.text;
            return r.defaultResult;
        });
    }
    // Installs an empty handler instead of the one that was active before, so an inner log in a
    // nested scope would also end the outer one.
    ~FsMessageLog() { qz::ui::setMessageHandler({}); }
};

// Answers the script's file dialogs for the scope and keeps the requests.
struct FsDialogAnswer {
    QList<qz::trigger::ScriptFileDialogRequest> requests;
    // The answer list is copied into the hook and returned for each request, whatever its kind or
    // filter; an empty list would stand for no file chosen.
    explicit FsDialogAnswer(QStringList files) {
        qz::trigger::setScriptFileDialogHandler([this, files](const qz::trigger::ScriptFileDialogRequest& r) {
            requests << r;
            return files;
        });
    }
    ~FsDialogAnswer() { qz::trigger::setScriptFileDialogHandler({}); }
};

// A failed ASSERT leaves only this helper, and the calling test runs on. The file is closed when f
// goes out of scope, so the bytes are on disk before a script looks at them.
void writeFsFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker text keeps a file that cannot be opened apart from an empty one when contents are
// compared.
QByteArray readFsFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct QzFileSystemScript : ::testing::Test {
    // Declared before the interpreter, so it is destroyed after it and the folder outlasts
    // anything the interpreter still holds.
    QTemporaryDir dir;
    TqzInterpreter in;
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        ASSERT_TRUE(dir.isValid());
        // Scripts see the temporary folder as the constant Dir. Tests load further constants
        // later, before they call run, and Dir stays usable next to them.
        in.qzStandardConstants_load({{q("Dir"), Variant(dir.path())}});
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // The body brings its own var section and begin/end block, because it is pasted straight after
    // the header of Main_. Globals and procedures go into decls, which lands in front of that
    // header. The closing empty main block completes the program, and the work happens only in the
    // explicit call of Main_.
    Variant run(const QString& body, const QString& decls = QString()) {
        in.engine().compile(decls + q("\nfunction Main_: Variant;\n") + body + q("\nbegin end."));
        return in.engine().call(q("Main_"));
    }
};

TEST_F(QzFileSystemScript, CopyAndMoveNeverReplaceATarget) {
    writeFsFile(path("a.txt"), "source");
    writeFsFile(path("b.txt"), "target");
    // The calls build on each other from left to right. Both refusals must leave a.txt in place,
    // or the copy to c.txt would have no source; c.txt then moves on to d.txt. The last call
    // covers a missing source, which gives False and no exception.
    const Variant r = run(q(R"(
begin
  Result := BoolToStr(qzff_copyfile(Dir + '/a.txt', Dir + '/b.txt'), True) + ','
    + BoolToStr(qzff_movefile(Dir + '/a.txt', Dir + '/b.txt'), True) + ','
    + BoolToStr(qzff_copyfile(Dir + '/a.txt', Dir + '/c.txt'), True) + ','
    + BoolToStr(qzff_movefile(Dir + '/c.txt', Dir + '/d.txt'), True) + ','
    + BoolToStr(qzff_copyfile(Dir + '/fehlt.txt', Dir + '/e.txt'), True);
end;)"));
    EXPECT_EQ(r.toString(), q("False,False,True,True,False"));
    // A False result alone would not show that the target kept its bytes, so the contents are
    // compared too.
    EXPECT_EQ(readFsFile(path("b.txt")), "target");
    EXPECT_EQ(readFsFile(path("a.txt")), "source");
    EXPECT_EQ(readFsFile(path("d.txt")), "source");
    EXPECT_FALSE(QFile::exists(path("c.txt")));
    EXPECT_FALSE(QFile::exists(path("e.txt")));
}

TEST_F(QzFileSystemScript, ShellStartPassesArgumentsAsArgv) {
    const QString script = path("args.sh");
    // Writes each argument it receives in brackets on its own line to out.txt beside the script.
    // The exit code 3 is a value that neither success nor a failed start would give.
    writeFsFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname "
                        "\"$0\")/out.txt\"\nexit 3\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    in.qzStandardConstants_load({{q("Prog"), Variant(script)}});
    // The verb is accepted with blanks around it and in capitals. Double quotes group words and
    // are removed, so "zwei drei" arrives as one argument. Single quotes stay, and $HOME and the
    // semicolon arrive as plain text because no shell expands the line.
    const Variant r = run(q(R"(
begin
  Result := IntToStr(qzff_shellexecute(' OPEN ', Prog, Dir, 'eins "zwei drei" "$HOME;rm -rf x" ''q''', True, SW_SHOW))
    + ',' + IntToStr(qzff_shellexecute('open', Dir + '/fehlt', Dir, '', True, SW_HIDE));
end;)"));
    // The exit code when waiting; -1 for a start that failed.
    EXPECT_EQ(r.toString(), q("3,-1"));
    EXPECT_EQ(readFsFile(path("out.txt")), "[eins]\n[zwei drei]\n[$HOME;rm -rf x]\n['q']\n");
}

TEST_F(QzFileSystemScript, EnvironmentNamesExactThenTheOneWithoutCase) {
    qputenv("QZFS_Mixed", "wert");
    qputenv("QZFS_dup", "a");
    qputenv("QZFS_DUP", "b");
    // qzfs_mixed has one match without regard to case and finds it. qzfs_Dup matches two variables
    // and neither exactly, so the result is empty, while QZFS_dup matches exactly and wins over
    // its twin. Values come back in capitals: wert becomes WERT.
    const Variant r = run(q(R"(
begin
  Result := qzff_GetEnviromentVariable('qzfs_mixed') + ',' + qzff_GetEnviromentVariable('QZFS_Mixed') + ','
    + qzff_GetEnviromentVariable('qzfs_Dup') + ',' + qzff_GetEnviromentVariable('QZFS_dup');
end;)"));
    EXPECT_EQ(r.toString(), q("WERT,WERT,,A"));
    // The environment belongs to the whole process, so the names are removed before other tests
    // run.
    for (const char* n : {"QZFS_Mixed", "QZFS_dup", "QZFS_DUP"})
        qunsetenv(n);
}

TEST_F(QzFileSystemScript, FileListsFolderChecksAndRecycleBin) {
    writeFsFile(path("x.TXT"), "1");
    writeFsFile(path("y.txt"), "2");
    writeFsFile(path("z.csv"), "3");
    // The list is appended to, not replaced, so vorher stays first. The pattern *.txt also takes
    // x.TXT. With True as second argument the check succeeds for the nested folder that did not
    // exist before; with False a missing folder simply gives False.
    const Variant r = run(q(R"(
var l: TStringList; s: String;
begin
  l := TStringList.Create;
  l.Add('vorher');
  qzff_getfilelist(Dir, '*.txt', False, l);
  s := l.CommaText + '|' + BoolToStr(qzff_checkdirexists(Dir + '/neu/tief', True), True)
    + BoolToStr(qzff_checkdirexists(Dir + '/fehlt', False), True);
  l.Free;
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("vorher,x.TXT,y.txt|TrueFalse"));
}

TEST_F(QzFileSystemScript, DialogsGoThroughTheHookAndAreCancelledUnattended) {
    // Nobody installed a handler and nobody can answer here: every dialog is cancelled.
    EXPECT_EQ(run(q("begin Result := qzff_SaveDialog('Speichern', Dir, 'Text|*.txt'); end;")).toString(),
              QString());
    // Labels and patterns alternate between the bars. Several patterns in one entry change from
    // semicolons to blanks, and *.* becomes * so that names without a dot match as well.
    EXPECT_EQ(qz::trigger::qtFileDialogFilter(q("Text|*.txt|All|*.*")), q("Text (*.txt);;All (*)"));
    EXPECT_EQ(qz::trigger::qtFileDialogFilter(q("Bilder|*.png;*.jpg")), q("Bilder (*.png *.jpg)"));

    writeFsFile(path("da.txt"), "x");
    {
        FsDialogAnswer answer({path("da.txt")});
        EXPECT_EQ(
            run(q("begin Result := qzff_OpenDialog('Öffnen', ' ', 'Text|*.txt|All|*.*'); end;")).toString(),
            path("da.txt"));
        // Stops the test here if no request came, since the next lines index the first one.
        ASSERT_EQ(answer.requests.size(), 1);
        EXPECT_EQ(answer.requests[0].title, q("Öffnen"));
        // The folder of one blank given by the script reaches the handler as an empty string.
        EXPECT_EQ(answer.requests[0].folder, QString());
        EXPECT_EQ(answer.requests[0].filter, q("Text (*.txt);;All (*)"));
    }
    {
        // weg.txt is never created, so the chosen name is turned down with a message and the
        // script gets an empty string.
        FsDialogAnswer answer({path("weg.txt")});
        FsMessageLog log;
        EXPECT_EQ(run(q("begin Result := qzff_OpenDialog('x', Dir, ''); end;")).toString(), QString());
        EXPECT_EQ(log.texts, QStringList{q("File not found: ") + path("weg.txt")});
    }
    {
        // The names are deliberately out of alphabetical order: b1 in first place shows that the
        // order of the choice is kept. The count of 2 shows that the old entry alt was dropped,
        // unlike qzff_getfilelist, which appends.
        FsDialogAnswer answer({path("b1"), path("a2")});
        const Variant r = run(q(R"(
var l: TStringList; s: String;
begin
  l := TStringList.Create;
  l.Add('alt');
  qzff_OpenDialog_multiselect('x', Dir, '', l);
  s := IntToStr(l.Count) + ':' + l[0];
  l.Free;
  Result := s;
end;)"));
        EXPECT_EQ(r.toString(), q("2:") + path("b1"));
        EXPECT_EQ(answer.requests.at(0).kind, qz::trigger::ScriptFileDialogRequest::Kind::OpenMultiple);
    }
}

TEST_F(QzFileSystemScript, PropertiesByNameWithEnumerationsAsNames) {
    QFrame frame;
    frame.setFrameShape(QFrame::Box);
    tQZLabel label;
    qz::ui::BarButton item;
    item.setName(q("Knopf"));
    in.qzStandardConstants_load({{q("Frame"), Variant(static_cast<QObject*>(&frame))},
                                 {q("Lbl"), Variant(static_cast<QObject*>(&label))},
                                 {q("Item"), Variant(static_cast<QObject*>(&item))}});
    FsMessageLog log;
    // The handler is bound first and the number 4711 is refused afterwards, so the click shows
    // that the refusal left Clicked in place. The global s is added in a separate statement after
    // Click, because only the handler fills it.
    const Variant r =
        run(q(R"(
begin
  Result := sysfunc_getPropValue(Frame, 'frameShape') + ','
    + BoolToStr(sysfunc_SetPropValue(Frame, 'frameShape', 'Panel'), True) + ','
    + BoolToStr(Lbl.qzSetPropValue('Caption', 'Hallo'), True) + ','
    + BoolToStr(sysfunc_getPropValue(Frame, 'gibtsnicht'), True) + ','
    + BoolToStr(Item.qzSetMethodProp('OnClick', @Clicked), True) + ','
    + BoolToStr(Item.qzSetMethodProp('OnClick', 4711), True) + ',';
  TdxBarItem(Item).Click;
  Result := Result + s;
end;)"),
            q("var s: String;\nprocedure Clicked(Sender: TObject);\nbegin s := 'geklickt'; end;\n"));
    EXPECT_EQ(r.toString(), q("Box,True,True,False,True,False,geklickt"));
    // Reads the C++ object itself, so a setter that only reported True would fail here.
    EXPECT_EQ(frame.frameShape(), QFrame::Panel);
    EXPECT_EQ(label.Caption(), q("Hallo"));
    // The unknown property and the number each gave an error box.
    ASSERT_EQ(log.texts.size(), 2);
    // The boxes come in the order of the calls, so the first one belongs to the property name that
    // does not exist.
    EXPECT_TRUE(log.texts[0].contains(q("gibtsnicht"))) << log.texts[0].toStdString();
}

TEST_F(QzFileSystemScript, MonitorOfAFormOnTheOffscreenScreen) {
    TqzForm form;
    form.show();
    in.qzStandardConstants_load({{q("F"), Variant(static_cast<QObject*>(&form))}});
    // Monitor numbers start at 0. The width is only compared with zero, so the test does not
    // depend on a screen size.
    const Variant r = run(q(R"(
var m: TMonitor;
begin
  m := tqzBaseform(F).Monitor;
  Result := BoolToStr(m.Primary, True) + ',' + IntToStr(m.MonitorNum) + ',' + BoolToStr(m.width > 0, True);
end;)"));
    EXPECT_EQ(r.toString(), q("True,0,True"));
}

TEST_F(QzFileSystemScript, OutlookIsNotThereAndSaysSo) {
    // The script catches the exception itself and returns its text. If the call passed without
    // raising, Result would never receive the message and the comparison would fail.
    const Variant r = run(q(R"(
begin
  try
    qzOutlookAddContact(1, 'Anna', 'Muster', '', '', 'a@example.org', '', 'Firma', '', 0);
  except
    on E: Exception do Result := E.Message;
  end;
end;)"));
    EXPECT_EQ(r.toString(), q("qzOutlookAddContact: Microsoft Outlook is not supported on this system"));
}

} // namespace
