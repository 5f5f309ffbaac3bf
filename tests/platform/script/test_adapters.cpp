// The adapter registry (order, failure rule) and the standard classes as scripts use them.
#include "platform/script/adapter_registry.h"

#include "platform/rtl/component.h"
#include "platform/script/interpreter.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

using namespace qz::script;

namespace {

using qz::test::q;

// Builds a new library on each call, so nothing a test does to one reaches another. The adapters
// are registered before an interpreter is given the library.
std::shared_ptr<HostLibrary> stdLibrary() {
    auto lib = std::make_shared<HostLibrary>();
    registerStandardAdapters(*lib);
    return lib;
}

// The interpreter is gone when this returns, so Main should hand back plain text or numbers, not
// an object that belongs to the script.
Variant runMain(const QString& src) {
    Interpreter in(stdLibrary());
    in.compile(src);
    return in.call(q("Main"));
}

TEST(AdapterRegistry, RunsProvidedAdaptersInListOrderAndLaterNamesShadow) {
    AdapterRegistry reg;
    // 'Missing' is never provided and is passed over without an error. Names match whatever their
    // case, while registered() gives the list's spelling: "FIRST" comes back as "First". Both
    // adapters define Who in unit U, so the value read later shows which one ran last.
    reg.setOrder({q("First"), q("Missing"), q("Second")});
    // Provided out of order: the list decides.
    reg.provide(q("second"),
                [](HostLibrary& lib) { lib.addConstant(q("U"), q("Who"), Variant(q("second"))); });
    reg.provide(q("FIRST"), [](HostLibrary& lib) { lib.addConstant(q("U"), q("Who"), Variant(q("first"))); });
    auto lib = reg.build();
    EXPECT_EQ(reg.registered(), QStringList({q("First"), q("Second")}));
    Interpreter in(lib);
    EXPECT_EQ(in.evaluate(q("Who")).toString(), q("second"));
    EXPECT_EQ(reg.build(), lib); // once
}

TEST(AdapterRegistry, FailureReachesCallerAndNextBuildStartsOverUnlessTolerant) {
    // The first build runs A, then Flaky's exception reaches the caller unchanged and the registry
    // stays unbuilt. The second starts again with A, which makes calls 2. Flaky throws again, but
    // as it is now tolerated it is left out of registered() and B still runs.
    AdapterRegistry reg;
    reg.setOrder({q("A"), q("Flaky"), q("B")});
    int calls = 0;
    bool fail = true;
    // The lambdas hold calls and fail by reference, so build() may run only while both are in
    // scope.
    reg.provide(q("A"), [&](HostLibrary&) { ++calls; });
    reg.provide(q("Flaky"), [&](HostLibrary&) {
        if (fail) throw std::runtime_error("broken");
    });
    reg.provide(q("B"), [&](HostLibrary& lib) { lib.addConstant(q("U"), q("BDone"), Variant(true)); });
    EXPECT_THROW(reg.build(), std::runtime_error);
    EXPECT_FALSE(reg.isBuilt());
    reg.setTolerant(q("flaky"));
    auto lib = reg.build();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(reg.registered(), QStringList({q("A"), q("B")}));
    EXPECT_TRUE(Interpreter(lib).evaluate(q("BDone")).toBool());
}

TEST(StdAdapters, StringListMembers) {
    // Setting Values['b'] to '' removes its line, which leaves a=1 and c=3. The sorted list drops
    // the second 'pear' and ignores case, so 'APPLE' is found at 0; that 0 follows m.Text without
    // a bar. Text splits at CR LF and at a lone LF alike, giving three lines, and writing to index
    // 5 of them raises EListError.
    const Variant v = runMain(q(R"(
function Main: String;
var l, m: TStringList; i: Integer;
begin
  l := TStringList.Create;
  l.Add('b=2'); l.Add('a=1');
  l.Values['c'] := '3';
  l.Values['b'] := '';
  Result := IntToStr(l.Count) + '|' + l.Names[0] + '|' + l.Values['C'] + '|' + l[1];
  l.CommaText := 'x,"y z",,"q""r"';
  Result := Result + '|' + IntToStr(l.Count) + '|' + l.Strings[1] + '|' + l.Strings[3] + '|' + l.CommaText;
  m := TStringList.Create;
  m.Sorted := True;
  m.Add('pear'); m.Add('Apple'); m.Add('pear');
  Result := Result + '|' + m.Text + IntToStr(m.IndexOf('APPLE'));
  l.Text := 'one'#13#10'two'#10'three';
  Result := Result + '|' + IntToStr(l.Count) + l[2];
  try
    i := 5; l[i] := 'x';
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
  m.Free; l.Free;
end;
begin end.)"));
    // CommaText is read and written by different rules: the bare gap between two commas comes in
    // as an empty item but goes out as a quoted one. Items with a blank or a quote are quoted, and
    // an inner quote is doubled.
    EXPECT_EQ(v.toString(),
              q("2|a|3|c=3|4|y z|q\"r|x,\"y z\",\"\",\"q\"\"r\"|Apple\r\npear\r\n0|3three|EListError"));
}

TEST(StdAdapters, StringListFilesThroughTheTextLayer) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("l.txt"));
    Interpreter in(stdLibrary());
    in.compile(q(R"(
function Main(p: String): Integer;
var l: TStringList;
begin
  l := TStringList.Create;
  l.Add('first'); l.Add('zweite Zeile');
  l.SaveToFile(p);
  l.Clear;
  l.LoadFromFile(p);
  Result := l.Count;
  l.Free;
end;
begin end.)"));
    EXPECT_EQ(in.call(q("Main"), {Variant(path)}).toInt(), 2);
    // With the directory absent SaveToFile already fails, and as the script has no except, the
    // error comes out of call() as a ScriptError.
    EXPECT_THROW(in.call(q("Main"), {Variant(dir.filePath(q("no/such/dir/x.txt")))}), ScriptError);
}

// String list files keep every character: ANSI where the code page holds the text (Windows-1252
// files of ANSI peers read and write as before), UTF-8 with byte-order mark where it does not or
// where the text is XML declared as UTF-8; reading takes a mark, else valid UTF-8, else ANSI.
TEST(StdAdapters, StringListFilesKeepEveryCharacter) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("l.txt"));
    Interpreter in(stdLibrary());
    in.compile(q(R"(
procedure Save(p, t: String);
var l: TStringList;
begin
  l := TStringList.Create;
  l.Text := t;
  l.SaveToFile(p);
  l.Free;
end;
function Load(p: String): String;
var l: TStringList;
begin
  l := TStringList.Create;
  l.LoadFromFile(p);
  Result := l.Text;
  l.Free;
end;
begin end.)"));
    const QByteArray bom("\xEF\xBB\xBF");
    // Three declarations, three rules on saving: UTF-8 named, no encoding named, which also gives
    // UTF-8 with a mark, and windows-1252 named, which stays ANSI. The umlauts alone would fit
    // ANSI in all of them, so the declaration decides.
    const QString xmlUtf8 = q("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>Grüße</a>\r\n");
    const QString xmlBare = q("<?xml version='1.0'?><a>Grüße</a>\r\n");
    const QString xmlAnsi = q("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>Grüße</a>\r\n");
    // The byte literals are split after \xDF because the following e is a hex digit and would be
    // read as part of the escape.
    struct SaveCase {
        QString text;
        QByteArray bytes;
    } const saves[] = {
        {q("Grüße\r\nZeile 2\r\n"), QByteArray("Gr\xFC\xDF"
                                               "e\r\nZeile 2\r\n")},
        {q("Łódź Grüße\r\n"), bom + q("Łódź Grüße\r\n").toUtf8()},
        {xmlUtf8, bom + xmlUtf8.toUtf8()},
        {xmlBare, bom + xmlBare.toUtf8()},
        {xmlAnsi, QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>Gr\xFC\xDF"
                             "e</a>\r\n")},
        {q("plain\r\n"), QByteArray("plain\r\n")},
    };
    for (const SaveCase& c : saves) {
        in.call(q("Save"), {Variant(path), Variant(c.text)});
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.bytes) << c.text.toStdString();
        EXPECT_EQ(in.call(q("Load"), {Variant(path)}).toString(), c.text) << c.text.toStdString();
    }
    // Text comes back with CR LF after each line, whatever the file held: lone LFs are turned, and
    // the last case gains the break its file lacks. The UTF-16 bytes are given with their length,
    // 6, because a zero byte would end a C string.
    struct LoadCase {
        QByteArray bytes;
        QString text;
    } const loads[] = {
        {QByteArray("K\xFChler\r\n"), q("Kühler\r\n")},                      // Windows-1252
        {q("Łódź\nKühler\n").toUtf8(), q("Łódź\r\nKühler\r\n")},             // UTF-8 without mark
        {bom + q("Łódź\r\n").toUtf8(), q("Łódź\r\n")},                       // UTF-8 with mark
        {QByteArray("\xFF\xFE") + QByteArray("a\0\r\0\n\0", 6), q("a\r\n")}, // UTF-16LE with mark
        {QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Gr\xFC\xDF"
                    "e</a>"),
         q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Grüße</a>\r\n")}, // not UTF-8 whatever it says
    };
    for (const LoadCase& c : loads) {
        QFile f(path);
        // All cases share one path, so Truncate is needed to drop the rest of a longer earlier
        // file. The close below writes out QFile's buffer before the script reads.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(in.call(q("Load"), {Variant(path)}).toString(), c.text) << c.bytes.toHex().constData();
    }
}

TEST(StdAdapters, ComponentsOwnerNameTagAndClassChain) {
    // n is never assigned, yet n.ClassName gives its declared class, TComponent, without an error;
    // x is declared TObject but names the class it was created as. Components counts from 0, so
    // index 1 is Beta, and FindComponent ignores case. The script frees only o, which owns a and
    // b.
    const Variant v = runMain(q(R"(
function Main: String;
var o, a, b: TComponent; n: TComponent; x: TObject;
begin
  o := TComponent.Create(nil);
  a := TComponent.Create(o); a.Name := 'Alpha'; a.Tag := 7;
  b := TComponent.Create(o); b.Name := 'Beta';
  Result := IntToStr(o.ComponentCount) + o.Components[1].Name + IntToStr(o.FindComponent('alpha').Tag);
  if o.FindComponent('none') = nil then Result := Result + '|nil';
  if a.Owner = o then Result := Result + '|owner';
  Result := Result + '|' + a.ClassName + '|' + n.ClassName;
  x := TStringList.Create;
  Result := Result + '|' + x.ClassName;
  x.Free;
  o.Free;
end;
begin end.)"));
    EXPECT_EQ(v.toString(), q("2Beta7|nil|owner|TComponent|TComponent|TStringList"));
}

TEST(StdAdapters, ObjectArgumentsAreChecked) {
    // A string never turns into an object, and an object of another class is refused.
    Interpreter in(stdLibrary());
    // Both wrong arguments get past the compiler and fail when Assign is called. The script
    // catches the error and returns its class name; 'accepted' would mean the argument went
    // through.
    in.compile(q(R"(
function Main(k: Integer): String;
var l: TStringList; c: TComponent;
begin
  l := TStringList.Create;
  c := TComponent.Create(nil);
  try
    if k = 1 then l.Assign('abc') else l.Assign(c);
    Result := 'accepted';
  except
    on E: Exception do Result := E.ClassName;
  end;
  l.Free; c.Free;
end;
begin end.)"));
    EXPECT_EQ(in.call(q("Main"), {Variant(1)}).toString(), q("EInvalidCast"));
    EXPECT_EQ(in.call(q("Main"), {Variant(2)}).toString(), q("EInvalidCast"));
}

TEST(StdAdapters, DialogConstants) {
    Interpreter in(stdLibrary());
    // One expression checks two constants: 6 + 2 * 100 = 206. evaluate needs no script compiled
    // first.
    EXPECT_EQ(in.evaluate(q("mrYes + mrCancel * 100")).toInt(), 206);
    EXPECT_EQ(in.evaluate(q("mbOK")).toInt(), 2);
    EXPECT_EQ(in.evaluate(q("mtConfirmation")).toInt(), 3);
}

} // namespace
