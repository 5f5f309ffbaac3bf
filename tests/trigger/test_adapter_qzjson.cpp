// The JSON adapter from scripts: building, parsing and printing, pairs and values, numbers,
// and values that a container and the script both hold.
#include "trigger/zqzERPTriggerSystem.h"

#include "trigger/json_values.h"

#include "tests/support/utf8.h"

#include <gtest/gtest.h>

namespace {

using qz::test::q;

// Wraps the statements in a function Main, with vars placed as its var section, then compiles and
// calls it on the given interpreter. The script reports through Result, so one string carries
// everything a test compares. Calling it again on the same interpreter compiles a new Main.
QString runJson(TqzInterpreter& in, const char* body, const char* vars = "") {
    in.engine().compile(q("function Main: String;\n") + q(vars) + q("\nbegin\n") + q(body) +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

TEST(AdapterJson, BuildAndPrint) {
    TqzInterpreter in;
    EXPECT_EQ(runJson(in, R"(
a := TJSONArray.Create;
a.Add('x').Add('y"ä');
o := tjsonobject.Create;
o.AddPair('name', 'Müller').AddPairJsonValue('list', a).AddPairJsonValue('n', TJSONNumber.Create(2.5));
o.AddPairJsonValue('i', TJSONNumber.Create(7));
Result := o.toJSON + '|' + a.toJSON + '|' + IntToStr(a.size) + a.get(1).value + '|' + o.get('name').Value + o.get('name').JsonString.value
  + o.get('n').JsonValue.value;
if o.get('none') = nil then Result := Result + '|nil';
o.Free;)",
                  "var a: TJSONArray; o: tjsonobject;"),
              q("{\"name\":\"M\\u00FCller\",\"list\":[\"x\",\"y\\\"\\u00E4\"],\"n\":2.5,\"i\":7}|[\"x\","
                "\"y\\\"\\u00E4\"]|2y\"ä|Müllername2.5|nil"));
}

TEST(AdapterJson, ParseGivesNilForInvalidText) {
    TqzInterpreter in;
    EXPECT_EQ(runJson(in, R"(
v := tjsonobject.ParseJSONValue('{"a": [1, 2.50, {"b": null}], "s": "\u00e4\n", "t": true}');
Result := v.toJSON + '|' + v.get('a').JsonValue.get(1).value + v.get('t').JsonValue.value + v.get('s').Value + '|'
  + v.get('a').JsonValue.get(2).get('b').JsonValue.value + v.ClassName + '|';
v.Free;
v := tjsonobject.ParseJSONValue(' "nur Text" ');
Result := Result + v.value + v.ClassName; v.Free;)",
                  "var v: Variant;"),
              q("{\"a\":[1,2.50,{\"b\":null}],\"s\":\"\\u00E4\\n\",\"t\":true}|2.50trueä\n|nulltjsonobject|"
                "nur TextTJSONString"));
    // The cases cover blank input, unclosed or trailing punctuation, a missing comma, a leading
    // zero, text after the value, unquoted names, an unknown escape and unfinished numbers.
    const char* const invalid[] = {"",    "   ",  "{",     "{\"a\":1,}", "[1 2]", "01",
                                   "'x'", "[1]x", "{a:1}", "\"\\x\"",    "1.",    "-"};
    for (const char* text : invalid) {
        TqzInterpreter fresh;
        // Single quotes are doubled because the text becomes a Pascal string literal; 'x' would
        // otherwise end it early.
        fresh.engine().compile(q("function Main: Boolean; begin Result := tjsonobject.ParseJSONValue(") +
                               q("'") + q(text).replace(q("'"), q("''")) + q("') = nil; end;\nbegin end."));
        EXPECT_TRUE(fresh.engine().call(q("Main")).toBool()) << text;
    }
    // Nesting is bounded.
    EXPECT_EQ(qz::json::parse(QString(100000, u'[') + QString(100000, u']')), nullptr);
    // A depth of 100 must still parse, so the limit lies somewhere between 100 and 100000.
    EXPECT_NE(qz::json::parse(QString(100, u'[') + QString(100, u']')), nullptr);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to 9007199254740992.
TEST(AdapterJson, NumbersPassThroughADouble) {
    TqzInterpreter in;
    EXPECT_EQ(runJson(in, R"(
i := 9007199254740993;
n := TJSONNumber.Create(i);
Result := n.value + '|' + TJSONNumber.Create(0.1).value + '|' + TJSONNumber.Create(-3).value;)",
                  "var n: TJSONNumber; i: Int64;"),
              q("9007199254740992|0.1|-3"));
    // Text is refused even when it looks like a number, and so is a Boolean below.
    EXPECT_EQ(runJson(in, "try TJSONNumber.Create('5'); except on E: Exception do Result := E.Message; end;"),
              q("JsonNumber: int64,integer,double,single!"));
    EXPECT_EQ(runJson(in, "try TJSONNumber.Create(True); except on E: Exception do Result := E.Message; end;"),
              q("JsonNumber: int64,integer,double,single!"));
}

// After a.Free the script variable e compares equal to nil, which adds the final "gone".
TEST(AdapterJson, ValuesHeldByAContainerAndTheScriptAreFreedOnce) {
    TqzInterpreter in;
    // The script frees what the array holds, then the array: each node goes once, and the
    // array still prints the element it holds.
    EXPECT_EQ(runJson(in, R"(
a := TJSONArray.Create;
s := TJSONNumber.Create(1);
a.AddElement(s);
o := tjsonobject.Create;
o.AddPair('k', 'v');
a.AddElement(o);
s.Free;
o.Free;
Result := a.toJSON + '|';
e := a.get(1);
if e <> nil then Result := Result + e.toJSON;
a.Free;
if e = nil then Result := Result + '|gone';)",
                  "var a: TJSONArray; s: TJSONNumber; o: tjsonobject; e: Variant;"),
              q("[1,{\"k\":\"v\"}]|{\"k\":\"v\"}|gone"));
    // Each call has its own try, so the second error is reached and both messages end up in
    // Result.
    EXPECT_EQ(runJson(in, R"(
a := TJSONArray.Create;
try a.AddElement(a); except on E: Exception do Result := E.Message; end;
try a.get(3); except on E: Exception do Result := Result + '|' + E.Message; end;
a.Free;)",
                  "var a: TJSONArray;"),
              q("A JSON value cannot be added to itself|Argument out of range"));
}

} // namespace
