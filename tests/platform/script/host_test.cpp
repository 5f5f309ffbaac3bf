// The host interface, with a small fake host: classes with constructors, methods, properties
// (indexed, default, published Q_PROPERTYs), events and var parameters; functions and constants
// in a host unit; the unknown-name hooks; exceptions thrown by callbacks.
#include "platform/script/interpreter.h"

#include "platform/rtl/exceptions.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QObject>
#include <stdexcept>

using namespace qz::script;

namespace {

using qz::test::q;

// Drives the script interpreter against a few QObject classes registered in a HostLibrary.
// makeLibrary ties script names to lambdas that take their arguments from a HostCall and act on
// the Qt object behind it. The fixture's run compiles a body as unit T and calls its Run function,
// whose result the tests compare. Tests that need hooks, handlers or several calls build their own
// Interpreter on a library. Objects made by scripts belong to the fixture's owner and so outlast
// the interpreter, while handlers go dead with it.
class FakeList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
public:
    using QObject::QObject;
    QString caption() const { return caption_; }
    void setCaption(const QString& c) { caption_ = c; }
    // Passes the list itself as the single argument, which scripts receive as Sender. An empty
    // onChange is skipped, so a list works without a handler. The arguments sit in a named list
    // because invoke can write var parameters back into it.
    void changed() {
        if (onChange) {
            QList<Variant> args{Variant(static_cast<QObject*>(this))};
            onChange->invoke(args);
        }
    }
    QStringList items;
    ScriptHandlerPtr onChange;
    QString caption_;
};

class FakeSortedList : public FakeList {
    Q_OBJECT
public:
    using FakeList::FakeList;
};

// A data set with fields, as scripts reach them: ds.FieldByName('x').AsString := ...
class FakeField : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString AsString READ asString WRITE setAsString)
public:
    using QObject::QObject;
    QString asString() const { return value; }
    void setAsString(const QString& v) { value = v; }
    QString value;
};

class FakeDataset : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Finds a field by name without regard to case and creates it on first request, so the result
    // is never null. New fields are children of the data set and are deleted with it. Asking for
    // 'K_NAME' and later 'k_name' gives the same field.
    FakeField* field(const QString& name) {
        for (auto* f : findChildren<FakeField*>())
            if (f->objectName().compare(name, Qt::CaseInsensitive) == 0) return f;
        auto* f = new FakeField(this);
        f->setObjectName(name);
        return f;
    }
};

class FakeOther : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// Also accepts a FakeSortedList, as qobject_cast follows inheritance. The result is null when the
// call carries no FakeList, and Count relies on that to answer for a nil variable.
FakeList* listOf(HostCall& c) {
    return qobject_cast<FakeList*>(c.object());
}

// The fake host's library; objects made by scripts are children of `owner`.
std::shared_ptr<HostLibrary> makeLibrary(QObject* owner) {
    auto lib = std::make_shared<HostLibrary>();
    HostClass& list = lib->addClass(q("Fake"), q("TFakeList"), &FakeList::staticMetaObject);
    // The argument scripts pass to Create is ignored; the parent is the captured owner, which must
    // therefore outlive every use of the library.
    list.addConstructor([owner](HostCall&) { return Variant(static_cast<QObject*>(new FakeList(owner))); });
    list.addMethod(
        q("Add"),
        [](HostCall& c) {
            FakeList* l = listOf(c);
            l->items << c.argString(0);
            // The handler runs after the append, so a script that reads Count in it already sees
            // the new item: 1 during the first Add.
            l->changed();
            return Variant(int(l->items.size() - 1));
        },
        1);
    list.addProperty(q("Count"), [](HostCall& c) {
        // A variable of this class that holds nil still reaches its class's entries.
        FakeList* l = listOf(c);
        return Variant(l ? int(l->items.size()) : -1);
    });
    // The final 1 is the number of index arguments. Reading past the end gives an empty string,
    // because value() tolerates it, but writing needs an index that already exists.
    list.addProperty(
        q("Items"), [](HostCall& c) { return Variant(listOf(c)->items.value(c.argInt(0))); },
        [](HostCall& c, const Variant& v) { listOf(c)->items[c.argInt(0)] = v.toString(); }, 1);
    // Lets scripts leave out the property name, so l[0] means l.Items[0].
    list.setDefaultProperty(q("Items"));
    list.addMethod(
        q("Find"),
        [](HostCall& c) {
            const qsizetype i = listOf(c)->items.indexOf(c.argString(0));
            // Writes the position into the caller's variable, or -1 if the text is not in the
            // list. This needs the mask 0b10 below, where bit 1 marks argument 1, counted from
            // zero, as a var parameter.
            c.ref(1) = Variant(int(i));
            return Variant(i >= 0);
        },
        2, 0b10);
    // Assigning to OnChange in a script ends up here, and the new handler replaces the previous
    // one.
    list.addEvent(q("OnChange"), [](QObject* o, ScriptHandlerPtr h) {
        qobject_cast<FakeList*>(o)->onChange = std::move(h);
    });
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as returning void.
    list.addMethod(
        q("Fail"), [](HostCall& c) -> Variant { throw qz::rtl::EConvertError(c.argString(0)); }, 1);
    list.addMethod(q("FailStd"), [](HostCall&) -> Variant { throw std::runtime_error("plain failure"); });
    HostClass& sorted = lib->addClass(q("Fake"), q("TFakeSortedList"), &FakeSortedList::staticMetaObject);
    // Only a constructor is registered here. Add, Count and the rest are reached through the
    // TFakeList entries, as the base class in the meta-object chain.
    sorted.addConstructor(
        [owner](HostCall&) { return Variant(static_cast<QObject*>(new FakeSortedList(owner))); });
    lib->addClass(q("Fake"), q("TFakeOther"), &FakeOther::staticMetaObject)
        .addConstructor([owner](HostCall&) { return Variant(static_cast<QObject*>(new FakeOther(owner))); });

    lib->addClass(q("Fake"), q("TFakeDataset"), &FakeDataset::staticMetaObject)
        .addMethod(
            q("FieldByName"),
            [](HostCall& c) {
                return Variant(
                    static_cast<QObject*>(qobject_cast<FakeDataset*>(c.object())->field(c.argString(0))));
            },
            1);

    lib->addFunction(
        q("Fake"), q("HostAdd"), [](HostCall& c) { return c.arg(0) + c.arg(1); }, 2);
    // Reports how the call arrived: the number of arguments passed, 1 or 0 for whether the third
    // is empty, and the function's name. Reading the third argument of a shorter call yields an
    // empty value instead of failing.
    lib->addFunction(
        q("Fake"), q("HostArgs"),
        [](HostCall& c) {
            return Variant(QStringLiteral("%1:%2:%3").arg(c.count()).arg(c.arg(2).isEmpty()).arg(c.name()));
        },
        3);
    lib->addFunction(
        q("Fake"), q("HostSplit"),
        [](HostCall& c) {
            // For 'key=val' the sign is at 3, so left(3) gives 'key' and mid(4) gives 'val'.
            // Without a sign the index is -1; both outputs then hold the whole text and the result
            // is False. The mask 0b110 marks arguments 1 and 2 as var.
            const QString s = c.argString(0);
            const qsizetype i = s.indexOf(QLatin1Char('='));
            c.ref(1) = Variant(s.left(i));
            c.ref(2) = Variant(s.mid(i + 1));
            return Variant(i >= 0);
        },
        3, 0b110);
    // Shares its name with a standard routine on purpose. No real length is -99, so the result
    // shows which of the two was called.
    lib->addFunction(
        q("Fake"), q("Length"), [](HostCall&) { return Variant(-99); }, 1);
    lib->addConstant(q("Fake"), q("HostPi"), Variant(3));
    return lib;
}

class HostTest : public ::testing::Test {
protected:
    // Must be declared before lib, whose initializer takes its address. Members are destroyed in
    // reverse order, so the library goes before the objects' parent.
    QObject owner;
    std::shared_ptr<HostLibrary> lib = makeLibrary(&owner);

    // Compiles and calls in one step. Without reuse the interpreter ends with this function, so
    // handlers left on objects are dead afterwards; a test that needs them alive passes its own
    // interpreter.
    Variant run(const char* body, Interpreter* reuse = nullptr) {
        Interpreter local(lib);
        Interpreter& in = reuse ? *reuse : local;
        in.compile(QStringLiteral("unit T;\n") + q(body) + QStringLiteral("\nend."));
        return in.call(QStringLiteral("Run"));
    }
};

// The result is made of the count 2, 'A' through Items, 'B' through the default property, and the
// first character of 'B', as strings are indexed from 1.
TEST_F(HostTest, ConstructorMethodsAndProperties) {
    EXPECT_EQ(
        run("function Run: Variant; var l: TFakeList;\n"
            "begin l := TFakeList.Create(nil); l.Add('a'); l.Add('b'); l.Items[1] := 'B'; l[0] := 'A';\n"
            "  Result := IntToStr(l.Count) + l.Items[0] + l[1] + l.Items[1][1]; end;")
            .toString(),
        q("2ABB"));
}

// One item is added, and both spellings of Count read 1, giving 2. The object is a sorted list, so
// its members must also be found through the base class.
TEST_F(HostTest, MembersResolveAtRunTimeOnVariants) {
    // No declared class: the object's class is found from its QMetaObject.
    EXPECT_EQ(run("function Run: Variant; var v: Variant;\n"
                  "begin v := TFakeSortedList.Create(nil); v.Add('x'); Result := v.Count + v.count; end;")
                  .toInt(),
              2);
}

// Caption is not registered in makeLibrary, so these reads and writes go through Qt's property
// system. The differing case of the names must not matter.
TEST_F(HostTest, PublishedPropertiesWithoutEntries) {
    EXPECT_EQ(run("function Run: Variant; var l: TFakeList;\n"
                  "begin l := TFakeList.Create(nil); l.Caption := 'cap'; l.caption := l.CAPTION + '!'; "
                  "Result := l.Caption; end;")
                  .toString(),
              q("cap!"));
}

// Inside the with block Caption is the list's property, so the local one keeps 'outer'. The loop
// variable i is no member of the list and comes from the routine. Two adds before the loop and two
// in it give 4, and the global Count stays 100.
TEST_F(HostTest, WithTriesMembersBeforeOuterNames) {
    EXPECT_EQ(
        run("var Count: Integer;\n"
            "function Run: Variant; var l: TFakeList; Caption: string; i: Integer;\n"
            "begin Count := 100; Caption := 'outer'; l := TFakeList.Create(nil);\n"
            "  with l do begin Caption := 'inner'; Add('a'); Add('b'); for i := 1 to 2 do Add('c'); end;\n"
            "  Result := Caption + ' ' + l.Caption + ' ' + IntToStr(l.Count) + ' ' + IntToStr(Count); end;")
            .toString(),
        q("outer inner 4 100"));
}

// The members of a Variant are unknown when compiling, so n is tried on the object first and then
// found as the local: 5 + 1 gives 6.
TEST_F(HostTest, WithOnAVariantFallsBackToOuterNames) {
    EXPECT_EQ(run("function Run: Variant; var v: Variant; n: Integer;\n"
                  "begin n := 5; v := TFakeList.Create(nil); with v do begin Add('x'); n := n + Count; end; "
                  "Result := n; end;")
                  .toInt(),
              6);
}

// Find replaces the -5 in i with 1, the index of 'b', and HostSplit fills k and v. The branch is
// taken only if both calls also return True.
TEST_F(HostTest, VarParametersOfMethodsAndFunctions) {
    EXPECT_EQ(
        run("function Run: Variant; var l: TFakeList; i: Integer; k, v: string;\n"
            "begin l := TFakeList.Create(nil); l.Add('a'); l.Add('b'); i := -5;\n"
            "  if l.Find('b', i) and HostSplit('key=val', k, v) then Result := IntToStr(i) + k + v; end;")
            .toString(),
        q("1keyval"));
}

// HostArgs is registered with three parameters but called with one and with four. The first call
// has an empty third argument and reports 1, the second has 3 there and reports 0.
TEST_F(HostTest, ArgumentCountsAreNotEnforced) {
    EXPECT_EQ(run("function Run: Variant; begin Result := HostArgs(1) + ' ' + HostArgs(1, 2, 3, 4); end;")
                  .toString(),
              q("1:1:HostArgs 4:0:HostArgs"));
}

// A handler can be assigned with or without the @ sign. The log gets the count after each of the
// first two adds, hence '12'; the third add comes after nil was assigned and logs nothing.
TEST_F(HostTest, EventsRunScriptRoutines) {
    Interpreter in(lib);
    EXPECT_EQ(
        run("var Log: string;\n"
            "procedure Changed(Sender: TObject); begin Log := Log + IntToStr(TFakeList(Sender).Count); end;\n"
            "function Run: Variant; var l: TFakeList;\n"
            "begin Log := ''; l := TFakeList.Create(nil); l.OnChange := @Changed; l.Add('a');\n"
            "  l.OnChange := Changed; l.Add('b'); l.OnChange := nil; l.Add('c'); Result := Log; end;",
            &in)
            .toString(),
        q("12"));
}

TEST_F(HostTest, EventHandlersWriteVarParametersBackAndOutliveNothing) {
    auto* obj = new FakeList(&owner);
    ScriptHandlerPtr handler;
    {
        Interpreter in(lib);
        // Gives the script access to an object made in C++. Returning false leaves a name unknown,
        // so only TheList is answered.
        in.setUnknownNameHook([&](const QString& name, Variant& v) {
            if (name.compare(q("TheList"), Qt::CaseInsensitive) != 0) return false;
            v = Variant(static_cast<QObject*>(obj));
            return true;
        });
        in.compile(q("unit T;\nprocedure Check(Sender: TObject; var Allow: Boolean); begin Allow := Sender = "
                     "TheList; end;\n"
                     "procedure Hook; begin TheList.OnChange := @Check; end;\nend."));
        in.call(q("Hook"));
        handler = obj->onChange;
        ASSERT_TRUE(handler);
        EXPECT_TRUE(handler->isAlive());
        EXPECT_EQ(handler->routineName(), q("Check"));
        // Allow starts as false and Check sets it to whether Sender is the same object as TheList.
        // A true value afterwards proves that the assignment was written back into args.
        QList<Variant> args{Variant(static_cast<QObject*>(obj)), Variant(false)};
        handler->invoke(args);
        EXPECT_TRUE(args[1].toBool());
    }
    // The interpreter is gone: the handler does nothing.
    EXPECT_FALSE(handler->isAlive());
    // Starts from true with an empty Sender. Had Check run, Allow would not have been left at true
    // by the comparison, so the unchanged value shows that no script code ran.
    QList<Variant> args{Variant(), Variant(true)};
    EXPECT_TRUE(handler->invoke(args).isEmpty());
    EXPECT_TRUE(args[1].toBool());
}

// A reset brings back a freshly compiled program: globals at their defaults (initializers run
// again), handlers handed out before dead; refused while a run is active.
TEST_F(HostTest, ResetRunStateStartsLikeAFreshCompile) {
    auto* obj = new FakeList(&owner);
    Interpreter in(lib);
    in.setUnknownNameHook([&](const QString& name, Variant& v) {
        if (name.compare(q("TheList"), Qt::CaseInsensitive) != 0) return false;
        v = Variant(static_cast<QObject*>(obj));
        return true;
    });
    bool refused = false;
    // ShowMessage calls this hook while Step is still running, which is how the test asks for a
    // reset in the middle of a run.
    in.setMessageHook([&](const QString&) { refused = !in.resetRunState(); });
    in.compile(q("unit T;\nvar n: Integer; s: string = 'x';\n"
                 "procedure Changed(Sender: TObject); begin n := n + 100; end;\n"
                 "function Step: string; begin n := n + 1; s := s + 'y'; TheList.OnChange := @Changed;\n"
                 "  ShowMessage('busy'); Result := IntToStr(n) + s; end;\nend."));
    EXPECT_EQ(in.call(q("Step")).toString(), q("1xy"));
    EXPECT_TRUE(refused);
    // Globals keep their values between calls, so n goes to 2 and s gains a second 'y'.
    EXPECT_EQ(in.call(q("Step")).toString(), q("2xyy"));
    ScriptHandlerPtr handler = obj->onChange;
    ASSERT_TRUE(handler && handler->isAlive());
    ASSERT_TRUE(in.resetRunState());
    EXPECT_FALSE(handler->isAlive());
    // Changed would add 100 to n. The next Step returning '1xy' and not '101xy' shows that the
    // dead handler left the new globals alone.
    QList<Variant> args{Variant(static_cast<QObject*>(obj))};
    EXPECT_TRUE(handler->invoke(args).isEmpty());
    EXPECT_EQ(in.call(q("Step")).toString(), q("1xy"));
    // Step assigned OnChange again, so the list now holds a new handler that belongs to the state
    // after the reset.
    EXPECT_TRUE(obj->onChange->isAlive());
}

// The variable s is declared as TFakeList but holds a sorted list: the test goes by the object's
// class, not the variable's. The nil value is not an instance of any class, not even TObject.
TEST_F(HostTest, IsAsAndCasts) {
    EXPECT_EQ(
        run("function Run: Variant; var l, s: TFakeList; o: TObject;\n"
            "begin l := TFakeList.Create(nil); s := TFakeSortedList.Create(nil); o := "
            "TFakeOther.Create(nil);\n"
            "  Result := (l is TFakeList) and (s is TFakeList) and not (l is TFakeSortedList) and not (o is "
            "TFakeList)\n"
            "    and (o is TObject) and not (nil is TObject) and ((TObject(s) as TFakeList).Count = 0); end;")
            .toString(),
        q("True"));
    try {
        run("function Run: Variant; var o: TObject; begin o := TFakeOther.Create(nil); Result := (o as "
            "TFakeList).Count; end;");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.exceptionClass(), q("EInvalidCast"));
        // The raw message comes without the unit, line and column that message() adds.
        EXPECT_EQ(e.rawMessage(), q("Invalid class typecast"));
    }
}

TEST_F(HostTest, ANilVariableOfADeclaredClassKnowsItsClass) {
    // The declared class leads to the Count entry, whose callback runs without an object and
    // returns -1. The Variant below holds nil with no class to look in, so the access raises an
    // error instead.
    EXPECT_EQ(run("function Run: Variant; var l: TFakeList; begin Result := l.Count; end;").toInt(), -1);
    try {
        run("function Run: Variant; var v: Variant; begin v := nil; Result := v.Count; end;");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.exceptionClass(), q("EAccessViolation"));
    }
}

// Free also clears the variable, so Assigned gives False and the second Free does nothing. The
// owner having no children left shows that the object was really deleted, not just forgotten by
// the script.
TEST_F(HostTest, FreeDeletesTheObject) {
    EXPECT_EQ(run("function Run: Variant; var l: TFakeList; begin l := TFakeList.Create(nil); l.Free;"
                  " Result := Assigned(l); l.Free; end;")
                  .toString(),
              q("False"));
    EXPECT_TRUE(owner.children().isEmpty());
}

// A run-time library exception keeps its class, so a script can catch it by name. Another
// std::exception arrives as plain Exception with its what() text.
TEST_F(HostTest, CallbackExceptionsAreCatchableWithTheirMessage) {
    EXPECT_EQ(run("function Run: Variant; var l: TFakeList;\n"
                  "begin l := TFakeList.Create(nil);\n"
                  "  try l.Fail('boom'); except on E: EConvertError do Result := E.ClassName + ' ' + "
                  "E.Message; end;\n"
                  "  try l.FailStd; except on E: Exception do Result := Result + ' / ' + E.ClassName + ' ' + "
                  "E.Message; end; end;")
                  .toString(),
              q("EConvertError boom / Exception plain failure"));
    try {
        run("function Run: Variant; var l: TFakeList;\nbegin l := TFakeList.Create(nil);\n  Result := 1; "
            "l.Fail('bad value'); end;");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Runtime);
        EXPECT_EQ(e.exceptionClass(), q("EConvertError"));
        EXPECT_EQ(e.message(), q("bad value (Unit T, Zeile 4, Spalte 18)"));
    }
}

// The hook fails the test if it is asked for either unit. Unit names also work as qualifiers:
// HostAdd(3, 1) is 4, plus 2, plus 1, gives 7.
TEST_F(HostTest, UnitsOfTheHostNeedNoSource) {
    Interpreter in(lib);
    in.setUnitSourceHook([](const QString&) -> std::optional<QString> {
        ADD_FAILURE() << "no source is needed";
        return std::nullopt;
    });
    in.compile(q("program P; uses Fake, SysUtils; begin end."));
    EXPECT_EQ(run("function Run: Variant; begin Result := Fake.HostAdd(HostPi, 1) + HostAdd(1, 1) + "
                  "SysUtils.StrToInt('1'); end;")
                  .toInt(),
              7);
}

// Both names share one meta-object, so an object made under one name passes the type test for the
// other. The two adds, through the Variant and the declared variable, reach the same list.
TEST_F(HostTest, OneProgramClassUnderTwoNames) {
    lib->addClass(q("Fake"), q("TqzFakeList"), &FakeList::staticMetaObject);
    EXPECT_EQ(run("function Run: Variant; var a: TqzFakeList; v: Variant;\n"
                  "begin a := TFakeList.Create(nil); v := a; v.Add('x'); a.Add('y');\n"
                  "  Result := (v is TFakeList) and (v is TqzFakeList) and (a.Count = 2); end;")
                  .toString(),
              q("True"));
}

TEST_F(HostTest, AShortNameScriptWritesAFieldOfAnObjectFromTheHook) {
    FakeDataset memdata;
    FakeDataset import;
    import.field(q("K_NAME"))->value = q("Transporte Meier");
    Interpreter in(lib);
    in.setUnknownNameHook([&](const QString& name, Variant& v) {
        if (name.compare(q("tMEMDATA"), Qt::CaseInsensitive) == 0)
            v = Variant(static_cast<QObject*>(&memdata));
        else if (name.compare(q("tIMPORT"), Qt::CaseInsensitive) == 0)
            v = Variant(static_cast<QObject*>(&import));
        else
            return false;
        return true;
    });
    // The source has no unit or program header and separates its lines with bare carriage returns.
    // Copy counts from 1 and takes 'Tran', which LowerCase turns into 'tran'. Writing to k_kurz
    // creates that field in the data set.
    in.compile(q("begin\r  tMEMDATA.fieldbyname('k_kurz').asstring := "
                 "LowerCase(Copy(tIMPORT.FieldByName('K_NAME').AsString, 1, 4));\rend."));
    in.run();
    EXPECT_EQ(memdata.field(q("k_kurz"))->value, q("tran"));
}

TEST_F(HostTest, NamesResolveInOrder) {
    Interpreter in(lib);
    int hookCalls = 0;
    in.setUnknownNameHook([&](const QString& name, Variant& v) {
        ++hookCalls;
        // The hook offers a value for names that also exist elsewhere. If it were asked too early,
        // 'hook' would take the place of a number and the call count would not stay 0.
        if (name == q("Konst") || name == q("HostPi") || name == q("G")) {
            v = Variant(q("hook"));
            return true;
        }
        return false;
    });
    in.setUnitSourceHook([](const QString& name) -> std::optional<QString> {
        if (name == q("Lib"))
            return q("unit Lib; function HostAdd(a, b: Integer): Integer; begin Result := 1000; end; end.");
        return std::nullopt;
    });
    // Host names come before the standard routines (Length), used units before the host
    // (HostAdd), the unit's own names before used units, locals before everything.
    in.compile(q("unit T; uses Lib; var G: Integer;\n"
                 "function HostPi: Integer; begin Result := 7; end;\n"
                 "function Run: Variant; var Konst: Integer;\n"
                 "begin G := 1; Konst := 2; Result := Format('%d %d %d %d %d', [Length('abc'), HostAdd(1, "
                 "1), HostPi, G, Konst]); end;\n"
                 "function Unknown: Variant; begin Result := Konst2; end;\nend."));
    // In order: the host's Length instead of the standard 3, HostAdd from Lib instead of the
    // host's 2, the unit's HostPi instead of the constant 3, the global G, and the local Konst.
    EXPECT_EQ(in.call(q("Run")).toString(), q("-99 1000 7 1 2"));
    EXPECT_EQ(hookCalls, 0);
    try {
        // With a hook installed the unknown name got through compilation; it fails only here,
        // after the hook has been asked once and declined.
        in.call(q("Unknown"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.message(), q("Unknown identifier 'Konst2' (Unit T, Zeile 5, Spalte 44)"));
    }
    EXPECT_EQ(hookCalls, 1);
}

// Keys are stored in lower case and both hooks lower the name first, so all three spellings meet
// the same entry. The set hook accepts only names already in the store. The script reads 41,
// writes 42 and reads it back.
TEST_F(HostTest, UnknownNameHooksAtRunTime) {
    Interpreter in(lib);
    QHash<QString, Variant> store{{q("konst"), Variant(41)}};
    in.setUnknownNameHook([&](const QString& name, Variant& v) {
        if (!store.contains(name.toLower())) return false;
        v = store.value(name.toLower());
        return true;
    });
    in.setUnknownNameSetHook([&](const QString& name, const Variant& v) {
        if (!store.contains(name.toLower())) return false;
        store.insert(name.toLower(), v);
        return true;
    });
    in.compile(q("unit T; function Run: Variant; begin KONST := Konst + 1; Result := konst; end; end."));
    EXPECT_EQ(in.call(q("Run")).toInt(), 42);
    EXPECT_EQ(store.value(q("konst")).toInt(), 42);
}

// With no hook to supply the name later, compile itself throws, and the error is of kind Syntax.
// The position points at the first letter of the name.
TEST_F(HostTest, WithoutHooksAnUnknownNameIsACompileError) {
    Interpreter in(lib);
    try {
        in.compile(q("unit T;\nfunction Run: Variant;\nbegin\n  Result := Nirgends + 1;\nend;\nend."));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Syntax);
        EXPECT_EQ(e.message(), q("Unknown identifier 'Nirgends' (Unit T, Zeile 4, Spalte 13)"));
    }
}

TEST_F(HostTest, HandlerFromAValueForHostFunctions) {
    auto lib2 = std::make_shared<HostLibrary>();
    ScriptHandlerPtr kept;
    lib2->addFunction(q("X"), q("Keep"), [&](HostCall& c) {
        // A value that is no routine, such as 5 or nil, gives an empty handler, which the function
        // reports as False.
        kept = c.interpreter().handlerFromValue(c.arg(0));
        return Variant(bool(kept));
    });
    Interpreter in(lib2);
    in.compile(q("unit T; var N: Integer; procedure Tick; begin N := N + 1; end;\n"
                 "function Other: Variant; begin Result := Keep(5) or Keep(nil); end;\n"
                 "function Run: Variant; begin Result := Keep(@Tick); end;\n"
                 "function Count: Integer; begin Result := N; end; end."));
    EXPECT_FALSE(in.call(q("Other")).toBool());
    EXPECT_TRUE(in.call(q("Run")).toBool());
    QList<Variant> none;
    // The handler is called from C++ after Run has returned. It still works because the
    // interpreter is alive, and both calls add to the same global N.
    kept->invoke(none);
    kept->invoke(none);
    EXPECT_EQ(in.call(q("Count")).toInt(), 2);
}

} // namespace

#include "host_test.moc"
