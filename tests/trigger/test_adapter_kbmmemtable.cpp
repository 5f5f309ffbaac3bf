// In-memory tables from scripts: creation defaults, addmemfield, the delimited-text format's
// options and a round trip through a file, the memory dataset's text files and EmptyTable,
// and SQL over added tables.
#include "trigger/zqzERPTriggerSystem.h"

#include "tests/support/utf8.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using qz::test::q;

// Wraps the variable declarations and the statements into a Main function and returns its Result.
// Each call has an interpreter of its own, so nothing carries over between scripts. Objects made
// with Create(nil) have no owner, which is why the bodies free them.
QString runMemScript(const QString& vars, const QString& body) {
    TqzInterpreter in;
    in.engine().compile(q("function Main: String;\n") + vars + q("\nbegin\n") + body +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

TEST(AdapterKbmMemTable, AddMemFieldOnceAndNotOnAnOpenTable) {
    // The second addmemfield for 'NAME' returns the field that is already there, hence f1 = f2,
    // although it asks for another size. Once the table is open a new field raises an exception,
    // whose text begins with the table's Name. The type numbers used in these tests are 1 for
    // text, 3 for integer, 5 for boolean and 6 for float.
    EXPECT_EQ(runMemScript(q("var t: tkbmmemtable; f1, f2: Variant;"), q(R"(
t := tkbmmemtable.Create(nil);
t.Name := 'mt';
f1 := t.addmemfield('NAME', 1, 20);
f2 := t.addmemfield('NAME', 1, 40);
t.addmemfield('N', 3, 0);
t.Open;
t.Append; t.FieldByName('NAME').AsString := 'Müller'; t.FieldByName('N').AsInteger := 7; t.Post;
Result := BoolToStr(f1 = f2, True) + '|' + t.FieldByName('NAME').AsString + IntToStr(t.FieldByName('N').AsInteger)
  + '|' + BoolToStr(t.Standalone, True) + BoolToStr(t.Persistent, True);
try
  t.addmemfield('LATE', 1, 10);
except
  on E: Exception do Result := Result + '|' + E.Message;
end;
t.Free;)")),
              q("True|Müller7|TrueFalse|mt: Cannot add field 'LATE' to an open dataset"));
}

TEST(AdapterKbmMemTable, CsvFormatDefaultsAndOptionFlags) {
    // The first part shows the defaults: comment character and record delimiter are #0, the quote
    // is a double quote and the six flags are True. Then the empty delimiter reads back as
    // character 0 with length 1, giving "01". A flag also takes a number, so 2 reads as True.
    // CSVFalseSTring and CSVFalseString reach the same property, as names ignore case.
    EXPECT_EQ(runMemScript(q("var f: TkbmCSVStreamFormat;"), q(R"(
f := TkbmCSVStreamFormat.Create(nil);
Result := IntToStr(Ord(f.CommentChar[1])) + '[' + f.CSVQuote + ']' + IntToStr(Ord(f.CSVRecordDelimiter[1]))
  + BoolToStr(f.sfLoadDef, True) + BoolToStr(f.sfAutoLayoutDef, True) + BoolToStr(f.sfSaveLocalFormat, True)
  + BoolToStr(f.sfLoadLocalFormat, True) + BoolToStr(f.sfLoadAsASCII, True) + BoolToStr(f.sfLoadAsANSI, True);
f.CSVFieldDelimiter := '';
f.sfLoadDef := 2;
Result := Result + '|' + IntToStr(Ord(f.CSVFieldDelimiter[1])) + IntToStr(Length(f.CSVFieldDelimiter))
  + BoolToStr(f.sfLoadDef, True);
f.sfLoadDef := False;
f.CSVFalseSTring := 'nein';
Result := Result + BoolToStr(f.sfLoadDef, True) + f.CSVFalseString;
f.Free;)")),
              q("0[\"]0TrueTrueTrueTrueTrueTrue|01TrueFalsenein"));
}

// Every character property set from an empty text holds character 0 and reads back as the
// one-character text #0; a longer text gives its first character; a copied #0 stays #0.
TEST(AdapterKbmMemTable, CharacterPropertiesReadBackAsOneCharacter) {
    for (const char* prop :
         {"CommentChar", "CSVQuote", "CSVFieldDelimiter", "CSVRecordDelimiter", "EscapeChar"}) {
        const QString p = q(prop);
        // The pieces of "x10True10" are the first character of 'xy', then length 1 and code 0 for
        // the emptied property, its equality with #0, and length 1 and code 0 for the copy. g
        // starts with 'z' so that a copy that did nothing would show up as code 122.
        EXPECT_EQ(
            runMemScript(q("var f, g: TkbmCSVStreamFormat; s: String;"),
                         q("f := TkbmCSVStreamFormat.Create(nil); g := TkbmCSVStreamFormat.Create(nil);\n"
                           "f.%1 := 'xy'; s := f.%1;\n"
                           "f.%1 := ''; g.%1 := 'z'; g.%1 := f.%1;\n"
                           "Result := s + IntToStr(Length(f.%1)) + IntToStr(Ord(f.%1[1])) + "
                           "BoolToStr(f.%1 = #0, True) + IntToStr(Length(g.%1)) + IntToStr(Ord(g.%1[1]));\n"
                           "f.Free; g.Free;")
                             .arg(p)),
            q("x10True10"))
            << prop;
    }
    EXPECT_EQ(
        runMemScript(q("var d: tdxMemData;"),
                     q("d := tdxMemData.Create(nil); d.DelimiterChar := '';\n"
                       "Result := IntToStr(Length(d.DelimiterChar)) + IntToStr(Ord(d.DelimiterChar[1]));\n"
                       "d.DelimiterChar := ';'; Result := Result + d.DelimiterChar; d.Free;")),
        q("10;"));
}

TEST(AdapterKbmMemTable, DelimitedRoundTripWithEveryOption) {
    QTemporaryDir dir;
    const QString file = dir.filePath(q("round.csv"));
    // The options are set to values such as "ja" and "nein" that the file can be searched for. The
    // first name holds both the quote and the field delimiter, so it survives only if quoting
    // works in both directions. u declares the same three fields as t, and both calls use the same
    // format object, so writer and reader agree.
    const QString out = runMemScript(q("var t, u: tkbmmemtable; f: TkbmCSVStreamFormat;"), q(R"(
f := TkbmCSVStreamFormat.Create(nil);
f.CSVFieldDelimiter := ';'; f.CSVQuote := ''''; f.CSVRecordDelimiter := '|'; f.EscapeChar := '\';
f.CommentChar := '!'; f.CSVTrueString := 'ja'; f.CSVFalseString := 'nein'; f.DefaultStringFieldSize := 30;
f.sfSaveLocalFormat := False; f.sfLoadLocalFormat := False; f.sfLoadAsASCII := False; f.sfAutoLayoutDef := False;
t := tkbmmemtable.Create(nil);
t.addmemfield('NAME', 1, 30); t.addmemfield('OK', 5, 0); t.addmemfield('BETRAG', 6, 0);
t.Open;
t.Append; t.FieldByName('NAME').AsString := 'O''Neil; Straße'; t.FieldByName('OK').AsBoolean := True;
t.FieldByName('BETRAG').AsFloat := 12.5; t.Post;
t.Append; t.FieldByName('NAME').AsString := 'zwei'; t.FieldByName('OK').AsBoolean := False;
t.FieldByName('BETRAG').AsFloat := -3; t.Post;
t.SaveToFileViaFormat(')") + file + q(R"(', f);
u := tkbmmemtable.Create(nil);
u.addmemfield('NAME', 1, 30); u.addmemfield('OK', 5, 0); u.addmemfield('BETRAG', 6, 0);
u.LoadFromFileViaFormat(')") + file + q(R"(', f);
u.First;
while not u.Eof do begin
  Result := Result + u.FieldByName('NAME').AsString + '/' + BoolToStr(u.FieldByName('OK').AsBoolean, True) + '/'
    + u.FieldByName('BETRAG').AsString + ';';
  u.Next;
end;
t.Free; u.Free; f.Free;)"));
    // The amount's text follows the process's decimal separator.
    EXPECT_TRUE(out.startsWith(q("O'Neil; Straße/True/12"))) << out.toStdString();
    // -3 has no fraction, so this end can be compared in full whatever the decimal separator is.
    EXPECT_TRUE(out.endsWith(q("zwei/False/-3;"))) << out.toStdString();
    // A round trip alone would also pass if saving and loading ignored the options alike, so the
    // bytes in the file are checked too.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("ja")) << text.constData();
    EXPECT_TRUE(text.contains("nein")) << text.constData();
    // The inner quote is doubled and the ß is the single byte DF. The literal is split because the
    // e that follows would otherwise be read as another hex digit.
    EXPECT_TRUE(text.contains("'O''Neil; Stra\xdf"
                              "e'"))
        << text.constData();
}

TEST(AdapterKbmMemTable, DxMemDataTextFilesAndEmptyTable) {
    QTemporaryDir dir;
    const QString file = dir.filePath(q("dx.txt"));
    // Rows go in as b, a, but SortedField puts a first, and the saved text follows that order. e
    // declares no fields and takes them from the header line. EmptyTable drops its count from 2 to
    // 0, and after Close it loads the new lines from the list.
    EXPECT_EQ(runMemScript(q("var d, e: tdxMemData; l: TStringList;"), q(R"(
d := tdxMemData.Create(nil);
d.addmemfield('NAME', 1, 20); d.addmemfield('N', 3, 0);
d.DelimiterChar := ';';
d.Open;
d.Append; d.FieldByName('NAME').AsString := 'b'; d.FieldByName('N').AsInteger := 2; d.Post;
d.Append; d.FieldByName('NAME').AsString := 'a'; d.FieldByName('N').AsInteger := 1; d.Post;
d.SortedField := 'NAME'; d.First;
Result := d.FieldByName('NAME').AsString + d.SortedField + d.DelimiterChar;
d.SaveToTextFile(')") + file + q(R"(');
l := TStringList.Create;
d.SaveToStrings(l);
Result := Result + '|' + l.Text;
e := tdxMemData.Create(nil);
e.DelimiterChar := ';';
e.LoadFromTextFile(')") + file + q(R"(');
Result := Result + '|' + IntToStr(e.RecordCount);
e.Last;
e.EmptyTable;
Result := Result + '|' + IntToStr(e.RecordCount);
l.Clear; l.Add('NAME;N'); l.Add('ü;5');
e.Close;
e.LoadFromStrings(l);
e.First;
Result := Result + '|' + e.FieldByName('NAME').AsString + e.FieldByName('N').AsString;
d.Free; e.Free; l.Free;)")),
              q("aNAME;|NAME;N\r\na;1\r\nb;2\r\n|2|0|ü5"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("NAME;N\r\na;1\r\nb;2\r\n"));
}

TEST(AdapterKbmMemTable, MemSqlOverAddedTablesAndDefaultFormat) {
    // The SQL finds the table under the name given to AddTable, and the result, 4 + 9 = 13, can be
    // read straight after ExecSQL. Setting DefaultFormat also shows in PersistentFormat. The
    // objects are freed users first: the SQL object before its table, the table before its format.
    EXPECT_EQ(runMemScript(q("var t: tkbmmemtable; s: tkbmmemsql; f: TkbmCSVStreamFormat;"), q(R"(
t := tkbmmemtable.Create(nil);
t.addmemfield('N', 3, 0);
t.Open;
t.Append; t.FieldByName('N').AsInteger := 4; t.Post;
t.Append; t.FieldByName('N').AsInteger := 9; t.Post;
s := tkbmmemsql.Create(nil);
s.AddTable('zahlen', t);
s.ExecSQL('SELECT SUM(N) AS S FROM zahlen');
Result := s.FieldByName('S').AsString;
f := TkbmCSVStreamFormat.Create(nil);
t.DefaultFormat := f;
Result := Result + '|' + BoolToStr(t.PersistentFormat = f, True) + BoolToStr(t.DefaultFormat = f, True);
s.Free; t.Free; f.Free;)")),
              q("13|TrueTrue"));
}

} // namespace
