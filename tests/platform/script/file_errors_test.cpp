// Errors of the file layers reach scripts as the run-time library's EInOutError with their
// message intact.
#include "platform/script/adapter_registry.h"
#include "platform/script/interpreter.h"
#include "test_util.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz::script;
using qz::rtl::Variant;

// Saves a list from a script to a path whose parent directories do not exist and returns what the
// script's own except block saw. The class name and message come back joined by a bar, so one
// string shows both.
TEST(ScriptFileErrors, TextFileErrorsAreCaughtAsEInOutErrorWithTheirFileName) {
    QTemporaryDir dir;
    // Only the temporary directory itself exists, so the save must fail. The umlauts have to
    // survive into the message unchanged for the contains check to hold.
    const QString missing = dir.filePath(QStringLiteral("Ablage-äöü/fehlt/liste.txt"));
    auto lib = std::make_shared<HostLibrary>();
    registerStandardAdapters(*lib);
    Interpreter in(lib);
    in.compile(QStringLiteral(R"(
function Main(p: String): String;
var l: TStringList;
begin
  l := TStringList.Create;
  try
    l.Add('x');
    l.SaveToFile(p);
    Result := 'saved';
  except
    on E: EInOutError do Result := E.ClassName + '|' + E.Message;
  end;
  l.Free;
end;
begin end.)"));
    const QString result = in.call(QStringLiteral("Main"), {Variant(missing)}).toString();
    EXPECT_TRUE(result.startsWith(QStringLiteral("EInOutError|"))) << result.toStdString();
    EXPECT_TRUE(result.contains(missing)) << result.toStdString();
}
