// tqzERPTriggerSystem against an SQLite ERP database: template rows, run order, constants and
// named objects, return values, error reporting, script wrapping, and the script adapter.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzForm.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;
using qz::script::ScriptStringList;

namespace {

using qz::test::q;

// A plain copy of a trigger row, so that the tests can look at the values after the query is gone.
struct StoredRow {
    int vmodul;
    QString vonfuncname;
    int vsort;
    int venabled;
    QString vscript;
};

class TriggerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.connect(conn);
        ts.setName(q("ts"));
        ts.setADSConnection(&conn);
        // Records each message and answers it with its own default button, so no dialog can block
        // a run. Tests that expect no error check that dialogs is empty.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        form.setName(q("frmKunde"));
        // Scripts reach the list as log, but only in runs that are given these components.
        components = {{q("log"), &log}};
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // Inserts a trigger row directly, past the template code. Parameters carry the values, so
    // quotes in a script need no escaping. The name is stored as given, and the tests pass it in
    // lower case because that is how the trigger system stores names.
    void addRow(int modul, const QString& name, int sort, int enabled, const QString& script,
                const QString& description = QString()) {
        std::unique_ptr<tqzAdsQuery> ins(ts.qzSQL()->ads_create_adsquery());
        ins->setSqlText(
            q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript, vbeschreibung) "
              "VALUES (:m, :n, :s, :e, :t, :d)"));
        ins->setParamValue(q("m"), modul);
        ins->setParamValue(q("n"), name);
        ins->setParamValue(q("s"), sort);
        ins->setParamValue(q("e"), enabled);
        ins->setParamValue(q("t"), script);
        ins->setParamValue(q("d"), description);
        ins->execSQL();
    }
    QList<StoredRow> rows() {
        // The container hands out a query that the caller has to delete, hence the unique_ptr.
        // Ordering by id gives the rows in the order of insertion, so the last one is the newest.
        std::unique_ptr<tqzAdsQuery> r(ts.qzSQL()->ads_query_result(
            q("SELECT vmodul, vonfuncname, vsort, venabled, vscript FROM triggersystem ORDER BY id")));
        QList<StoredRow> out;
        for (r->first(); !r->eof(); r->next())
            out.append({r->field(0)->asInteger(), r->field(1)->asString(), r->field(2)->asInteger(),
                        r->field(3)->asInteger(), r->field(4)->asString()});
        return out;
    }
    // Enables every row in the table, not only those of one module, so templates written earlier
    // in a test become active as well.
    void enableAll() { ts.qzSQL()->RunQuery(q("UPDATE triggersystem SET venabled = 1")); }

    // The order of the members matters: they are destroyed from the bottom up, so the trigger
    // system goes before its connection and the connection before the database.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    Component form;
    ScriptStringList log;
    c__TriggerComponents components;
    QStringList dialogs;
};

TEST(TriggerGlobal, SetConstantAndComponentReplaceByNameWithoutCase) {
    c__TriggerConstants k;
    qzSetTriggerConstant(k, q("Kunde"), 1);
    qzSetTriggerConstant(k, q("Ähnlich"), 2);
    qzSetTriggerConstant(k, q("KUNDE"), 3);
    qzSetTriggerConstant(k, q("ähnlich"), 4);
    // Four calls leave two entries. The second pair shows that umlauts are compared without case
    // too, since folding only ASCII letters would have added a third entry.
    ASSERT_EQ(k.size(), 2);
    // Replacing changes the value only, and the spelling of the first call stays.
    EXPECT_EQ(k[0].vname, q("Kunde"));
    EXPECT_EQ(k[0].vwert.toInt(), 3);
    EXPECT_EQ(k[1].vwert.toInt(), 4);
    c__TriggerComponents c;
    Component a, b;
    qzSetTriggerComponent(c, q("x"), &a);
    qzSetTriggerComponent(c, q("X"), &b);
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0].vcomponent.data(), &b);
    // name=value lines: a blank name is skipped, the value stays text.
    const c__TriggerConstants lines =
        qzTriggerConstantsFromLines({q("kunde=4711"), q("=x"), q(" =y"), q("noequals"), q("a=b=c")});
    // Only the first and last lines count: two have a blank name and one has no equals sign. The
    // split is at the first equals sign, so a=b=c gives a the value b=c.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].vname, q("kunde"));
    EXPECT_TRUE(lines[0].vwert.isString());
    EXPECT_EQ(lines[0].vwert.toString(), q("4711"));
    EXPECT_EQ(lines[1].vwert.toString(), q("b=c"));
}

TEST_F(TriggerSystemTest, FirstFiringWritesOneDisabledTemplateRowThatCompiles) {
    // No row exists yet for module 12 and this name, so the call stores a template from the
    // description and the default body but does not run it.
    ts.Run_OnFunction(&form, 12, q("OnSave"), q("Beim Speichern"), q("log.Add('default');"), {}, components);
    QList<StoredRow> r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].vmodul, 12);
    // The name is stored in lower case, so the later call with ONSAVE finds the same row.
    EXPECT_EQ(r[0].vonfuncname, q("onsave"));
    EXPECT_EQ(r[0].vsort, 100);
    EXPECT_EQ(r[0].venabled, 0);
    // Lines end in a bare carriage return. The description goes into a Pascal comment above the
    // default body.
    EXPECT_EQ(r[0].vscript,
              q("unit onTriggerUnit; \rinterface\rprocedure Main;\rimplementation\r{other funcs / procs}\r"
                "procedure Main();\rbegin\r{ Pascal Script ab hier einfügen\r  Beim Speichern }\r"
                "log.Add('default');\rend;\rend."));
    EXPECT_TRUE(log.items.isEmpty());
    // Firing again runs nothing and writes nothing.
    ts.Run_OnFunction(&form, 12, q("ONSAVE"), q("other"), q("x"), {}, components);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_TRUE(log.items.isEmpty());
    EXPECT_TRUE(dialogs.isEmpty());
    // Once enabled, the template runs its default body.
    enableAll();
    // Description and default body are empty this time, so what runs can only come from the stored
    // row.
    ts.Run_OnFunction(&form, 12, q("OnSave"), QString(), QString(), {}, components);
    EXPECT_EQ(log.items, QStringList{q("default")});
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
    // Every firing counts, including the two that found only a disabled row.
    EXPECT_EQ(ts.runCount(), 3);
}

TEST_F(TriggerSystemTest, EnabledRowsRunInVsortOrderWithConstantsComponentsAndSelf) {
    // The rows are inserted against their sort order, so the expected log proves sorting by vsort
    // and not by insertion. The row with 15 is disabled and the one for module 13 belongs to
    // another trigger.
    addRow(12, q("onsave"), 20, 1, q("begin log.Add('20:' + kunde + ':' + self.Name); end."), q("zwanzig"));
    addRow(12, q("onsave"), 15, 0, q("begin log.Add('15'); end."));
    addRow(12, q("onsave"), 10, 1,
           q("begin log.Add('10:' + qzCurrentTrigger_name + ':' + qzCurrentTrigger_Description + ':' + "
             "IntToStr(qzCurrentTrigger_HashCode)); end."),
           q("zehn"));
    addRow(13, q("onsave"), 1, 1, q("begin log.Add('other module'); end."));
    ts.Run_OnFunction(&form, 12, q("OnSave"), QString(), QString(), {{q("kunde"), q("4711")}}, components);
    // Sort 10 comes first and sees its own name, its description and the hash code of the trigger
    // system. Sort 20 then reads the passed constant kunde and the name of the sender as self.
    EXPECT_EQ(log.items, (QStringList{q("10:onsave:zehn:%1").arg(ts.hashCode()), q("20:4711:frmKunde")}));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
    // The constant stays for later runs that do not pass it.
    log.items.clear();
    ts.Run_OnFunction(&form, 12, q("onsave"), QString(), QString(), {}, components);
    // Reads the second entry through value(), which gives an empty string and a plain failure if
    // the row did not run, where an index would go out of range.
    EXPECT_EQ(log.items.value(1), q("20:4711:frmKunde"));
    ts.qzClearConstants();
    EXPECT_TRUE(ts.qzStandardConstants().isEmpty());
}

TEST_F(TriggerSystemTest, ReturnValuesCombineByTheDefaultsType) {
    addRow(1, q("sum"), 2, 1, q("function Main: Integer; begin Result := 3; end; begin end."));
    addRow(1, q("sum"), 1, 1, q("function Main: Integer; begin Result := 2; end; begin end."));
    // With a number as default the results of all rows are added, 2 + 3. The second call shows
    // that the default is not part of the sum: with 7 the result is still 5.
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("Sum"), QString(), 0).toInt(), 5);
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("Sum"), QString(), 7).toInt(), 5);
    // A text default takes the first row and runs no further.
    addRow(1, q("text"), 1, 1,
           q("function Main: String; begin log.Add('a'); Result := 'first'; end; begin end."));
    addRow(1, q("text"), 2, 1,
           q("function Main: String; begin log.Add('b'); Result := 'second'; end; begin end."));
    EXPECT_EQ(
        ts.Run_OnFunction_ReturnValue(nullptr, 1, q("text"), QString(), q("x"), {}, components).toString(),
        q("first"));
    // The log proves that the second row was not run at all, not merely that its result was
    // ignored.
    EXPECT_EQ(log.items, QStringList{q("a")});
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

TEST_F(TriggerSystemTest, FunctionTemplatesByDefaultTypeCompileAndReturnTheDefault) {
    const struct {
        Variant value;
        const char* type;
        const char* body;
    } cases[] = {
        {Variant(0.5), "double;", "result:=0.50;"},
        {Variant(7), "longint;", "result:=7;"},
        {Variant(q("abc")), "string;", "result:='abc';"},
        // Quoted so that the template compiles and returns the text as given.
        {Variant(q("it's")), "string;", "result:='it''s';"},
    };
    // Each case gets a module number of its own, so each call finds no row and writes a new
    // template. The number is therefore also the expected row count.
    int modul = 0;
    for (const auto& c : cases) {
        ++modul;
        SCOPED_TRACE(c.body);
        // The fresh template is disabled, so this call returns the default it was given, while the
        // type of that default decides the declared result type in the stored text.
        EXPECT_TRUE(
            ts.Run_OnFunction_ReturnValue(nullptr, modul, q("Calc"), q("Wert"), c.value).identical(c.value));
        const QList<StoredRow> r = rows();
        ASSERT_EQ(r.size(), modul);
        EXPECT_EQ(r.last().vscript,
                  q("unit onTriggerResultUnit; \rinterface\rfunction Main():%1\rimplementation\r"
                    "{other funcs / procs}\rfunction Main():%1\rbegin\r"
                    "{ Pascal Script ab hier einfügen\r  Wert }\r\r%2\r\rend;\rend.")
                      .arg(q(c.type), q(c.body)));
    }
    enableAll();
    // The defaults now differ from the stored values, so 0.5, 7, abc and it's can only come from
    // running the templates. They keep the type of each case because that type decides how results
    // are combined.
    EXPECT_DOUBLE_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("Calc"), QString(), 0.0).toDouble(), 0.5);
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 2, q("Calc"), QString(), 0).toInt(), 7);
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 3, q("Calc"), QString(), q("")).toString(), q("abc"));
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 4, q("Calc"), QString(), q("")).toString(), q("it's"));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

TEST_F(TriggerSystemTest, DescriptionWithClosingBraceKeepsTheTemplateValid) {
    // A closing brace ends a Pascal comment, so this description could cut the template's comment
    // short and leave the word speichern as code. The text must be kept and the script must still
    // compile.
    ts.Run_OnFunction(nullptr, 1, q("Brace"), q("Kunde {x} } speichern"), q("log.Add('ran');"));
    const QString script = rows().value(0).vscript;
    EXPECT_TRUE(script.contains(q("Kunde {x} } speichern")));
    enableAll();
    ts.Run_OnFunction(nullptr, 1, q("Brace"), QString(), QString(), {}, components);
    EXPECT_EQ(log.items, QStringList{q("ran")});
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
    // The first call only returns the default 3 and stores the template. After enabling, the call
    // passes 0, so the 3 then comes from the script.
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 2, q("BraceResult"), q("}"), 3).toInt(), 3);
    enableAll();
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 2, q("BraceResult"), QString(), 0).toInt(), 3);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

TEST_F(TriggerSystemTest, ScriptErrorsAreShownWithTheRunsText) {
    // The name nobody is declared nowhere, which makes the script fail.
    addRow(1, q("onsave"), 1, 1, q("begin nobody; end."), q("kaputt"));
    ts.Run_OnFunction(nullptr, 1, q("OnSave"), QString(), QString());
    ASSERT_EQ(dialogs.size(), 1);
    // A plain run reports the name as the caller wrote it, while the run with a return value
    // below, called with CALC, reports it in lower case.
    EXPECT_TRUE(dialogs[0].startsWith(q("TRIGGER SYSTEM! Fehler im Script: OnSave\r\r")))
        << dialogs[0].toStdString();
    EXPECT_TRUE(dialogs[0].contains(q("nobody")));

    addRow(1, q("calc"), 1, 1, q("function Main: String; begin Result := nobody; end; begin end."));
    // This row would return second. The default coming back shows that the run stops at the
    // failing first row instead of moving on to this one.
    addRow(1, q("calc"), 2, 1, q("function Main: String; begin Result := 'second'; end; begin end."));
    // The failing first row of a text default leaves the default.
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("CALC"), QString(), q("dflt")).toString(),
              q("dflt"));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[1].startsWith(q("TRIGGER RESULT SYSTEM! Fehler im Script:calc\r\r")));

    ts.Run_ScriptOnly(nullptr, q("nobody"));
    ASSERT_EQ(dialogs.size(), 3);
    EXPECT_TRUE(dialogs[2].startsWith(q("Fehler im Script:\r\r")));
    // The message ends with the wrapped script, the text that was really run, and not with the
    // single word passed in.
    EXPECT_TRUE(dialogs[2].endsWith(q("\r\r") + tqzERPTriggerSystem::wrapScript(q("nobody"))));

    // The incomplete expression cannot be calculated, so the default 9 is returned. This message
    // ends with the expression as it was given, without a wrapper.
    EXPECT_EQ(ts.onlyscript_ReturnValue(nullptr, q("1 +"), 9, q("OnlyCalculate")).toInt(), 9);
    ASSERT_EQ(dialogs.size(), 4);
    EXPECT_TRUE(dialogs[3].startsWith(q("TRIGGER RESULT SYSTEM! Fehler im Script!!\r\r")));
    EXPECT_TRUE(dialogs[3].endsWith(q("\r\r1 +")));
    // Errors that are shown are not collected, so the count stays at 0 after four of them. The run
    // count of 4 shows that all four ways of starting a script are counted.
    EXPECT_EQ(ts.qzExceptionCount(), 0);
    EXPECT_EQ(ts.runCount(), 4);
}

TEST_F(TriggerSystemTest, CollectedErrorsAddTwoLinesAndTheNextRowsRun) {
    // From here on errors go into a list instead of a dialog, and a failing row no longer keeps
    // the later rows of a plain run from running.
    ts.setqzShowExceptionMessages(false);
    addRow(1, q("onsave"), 1, 1, q("begin log.Add('1'); end."));
    addRow(1, q("onsave"), 2, 1, q("begin raise Exception.Create('boom'); end."), q("zwei"));
    addRow(1, q("onsave"), 3, 1, q("begin log.Add('3'); end."));
    ts.Run_OnFunction(nullptr, 1, q("OnSave"), QString(), QString(), {}, components);
    EXPECT_EQ(log.items, (QStringList{q("1"), q("3")}));
    EXPECT_TRUE(dialogs.isEmpty());
    // Each error adds an empty line and then its text, so the texts sit at the odd indexes 1, 3
    // and 5. The text starts with name, description and message, joined by colons.
    ASSERT_EQ(ts.qzExceptionMessages().size(), 2);
    EXPECT_EQ(ts.qzExceptionMessages()[0], QString());
    EXPECT_TRUE(ts.qzExceptionMessages()[1].startsWith(q("OnSave:zwei:boom")))
        << ts.qzExceptionMessages()[1].toStdString();
    EXPECT_EQ(ts.qzExceptionCount(), 1);

    // Numeric defaults go on after a failing row.
    addRow(1, q("sum"), 1, 1, q("function Main: Integer; begin Result := 2; end; begin end."));
    addRow(1, q("sum"), 2, 1,
           q("function Main: Integer; begin raise Exception.Create('nein'); end; begin end."), q("d"));
    addRow(1, q("sum"), 3, 1, q("function Main: Integer; begin Result := 3; end; begin end."));
    // The failing row adds nothing to the sum, and the rows around it give 2 + 3.
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("Sum"), QString(), 0).toInt(), 5);
    ASSERT_EQ(ts.qzExceptionMessages().size(), 4);
    EXPECT_TRUE(ts.qzExceptionMessages()[3].startsWith(q("sum:d:nein")));

    ts.Run_ScriptOnly(nullptr, q("raise Exception.Create('solo')"));
    ASSERT_EQ(ts.qzExceptionMessages().size(), 6);
    // A script run on its own has neither a name nor a description, so its entry starts with the
    // message itself.
    EXPECT_TRUE(ts.qzExceptionMessages()[5].startsWith(q("solo")));
    // The counter counts errors and not lines: three errors for six lines.
    EXPECT_EQ(ts.qzExceptionCount(), 3);
}

TEST_F(TriggerSystemTest, UnreadableTriggerTableIsReportedNotSilent) {
    // Removing the table makes reading the rows fail, which must not look the same as a trigger
    // without rows.
    ts.qzSQL()->RunQuery(q("DROP TABLE triggersystem"));
    ts.Run_OnFunction(nullptr, 1, q("OnSave"), QString(), QString());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith(q("TRIGGER SYSTEM! Tabelle triggersystem nicht lesbar: OnSave\r\r")));
    ts.setqzShowExceptionMessages(false);
    // The default is returned when the table cannot be read. This error is collected, since the
    // display was switched off just before, and it is the only one in the count because the first
    // was shown.
    EXPECT_EQ(ts.Run_OnFunction_ReturnValue(nullptr, 1, q("Calc"), QString(), 4).toInt(), 4);
    EXPECT_EQ(ts.qzExceptionCount(), 1);
    // The two colons stand next to each other because no row was read and there is no description
    // to put between them.
    EXPECT_TRUE(ts.qzExceptionMessages().value(1).startsWith(q("calc::")));
    // Without a connection there is nothing to read either.
    tqzERPTriggerSystem unconnected;
    unconnected.Run_OnFunction(nullptr, 1, q("OnSave"), QString(), QString());
    // The second system still shows its error: switching the display off applied to ts alone.
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[1].startsWith(q("TRIGGER SYSTEM! Tabelle triggersystem nicht lesbar: OnSave\r\r")));
}

TEST(TriggerSystemWrap, ScriptTextsAreWrappedByWhatTheyContain) {
    // The two possible beginnings: head alone for a text that brings its own Main, and proc, which
    // also opens a Main around the text.
    const QString head = q("unit onTriggerUnit; \rinterface\rprocedure Main;\rimplementation\r");
    const QString proc = head + q("{other funcs / procs}\rprocedure Main();\rbegin\r");
    // Letter case matters: the procedure written wholly in lower case is placed inside a new Main,
    // while those with a capital in End or Main serve as Main themselves. The word unit inside a
    // string does not make a text a unit. A real unit is returned unchanged, and a text that
    // already ends in end. gets no wrapper, but its doubled semicolon after END is reduced and the
    // word becomes lower case.
    const struct {
        const char* text;
        QString wrapped;
    } cases[] = {
        {"ShowMessage('x')", proc + q("ShowMessage('x');\rend;\rend.")},
        {"begin x; end;", proc + q("begin x; end;;\rend;\rend.").replace(q("end;;"), q("end;"))},
        {"procedure main; begin x; end;", proc + q("procedure main; begin x; end;\rend;\rend.")},
        {"procedure main; begin x; End;", head + q("procedure main; begin x; End;\rend.")},
        {"procedure Main; begin log.Add('unit'); end;",
         head + q("procedure Main; begin log.Add('unit'); end;\rend.")},
        {"unit u; interface implementation end.", q("unit u; interface implementation end.")},
        {"begin x; END;; end.", q("begin x; end; end.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tqzERPTriggerSystem::wrapScript(q(c.text)), c.wrapped) << c.text;
}

TEST_F(TriggerSystemTest, ScriptOnlyAndExpressionResults) {
    // A bare statement is wrapped before it runs, whereas the unit in the next call runs as it is.
    // Both see the named object log.
    ts.Run_ScriptOnly(&form, q("log.Add(self.Name)"), {}, components);
    ts.Run_ScriptOnly(&form,
                      q("unit u; interface procedure Main; implementation procedure Main; begin "
                        "log.Add('unit'); end; end."),
                      {}, components);
    EXPECT_EQ(log.items, (QStringList{q("frmKunde"), q("unit")}));
    // The function name onlycalculate, in any letter case, makes the text an expression to be
    // calculated. Any other name, as in the last call here, is a function in the text to be
    // called.
    EXPECT_EQ(ts.onlyscript_ReturnValue(nullptr, q("2*21"), 0, q("onlycalculate")).toInt(), 42);
    EXPECT_EQ(ts.onlyscript_ReturnValue(nullptr, q("1 = 1"), 0, q("OnlyCalculate")).toString(), q("True"));
    // A Null result turns into an empty string and not into the default 0.
    EXPECT_TRUE(
        ts.onlyscript_ReturnValue(nullptr, q("Null"), 0, q("OnlyCalculate")).identical(Variant(QString())));
    // The constant k is visible inside the function, so the result is 6 * 7.
    EXPECT_EQ(ts.onlyscript_ReturnValue(nullptr,
                                        q("function Calc: Integer; begin Result := 6 * k; end; begin end."),
                                        0, q("Calc"), {{q("k"), 7}})
                  .toInt(),
              42);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

TEST_F(TriggerSystemTest, InitializePreparesTheInterpreter) {
    tZVrax3Ini ini;
    ini.setqzDBTableName(q("myini"));
    ts.setQzINI(&ini);
    int fired = 0;
    // The event has to be set before Initialize, which raises it once with the trigger system
    // itself as sender.
    ts.qzOnInitializeInterpreter = [&](tqzERPTriggerSystem* sender) {
        EXPECT_EQ(sender, &ts);
        ++fired;
    };
    // The caller deletes the interpreter although the trigger system is its owner, so it must go
    // first. Being a local of the test, it does.
    std::unique_ptr<TqzInterpreter> in(ts.Initialize({{q("a"), 1}}, components, q("n"), q("i")));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(in->owner(), &ts);
    EXPECT_EQ(in->ADSConnection(), &conn);
    // One constant was passed in, so Initialize added three, among them qzCurrentTrigger_name,
    // which is resolved below.
    EXPECT_EQ(in->c__TriggerConstants.size(), 4);
    Variant v;
    // Names are resolved without regard to case: the object was passed as log and is found as LOG.
    // The settings object is found as ZINI without being passed by the caller.
    ASSERT_TRUE(in->resolveName(q("ZINI"), v));
    EXPECT_EQ(v.toObject(), &ini);
    ASSERT_TRUE(in->resolveName(q("LOG"), v));
    EXPECT_EQ(v.toObject(), &log);
    // The table name comes from the settings object, so that must be assigned before the
    // interpreter is prepared.
    EXPECT_EQ(in->settingsTable(), q("myini"));
    ASSERT_TRUE(in->resolveName(q("qzCurrentTrigger_name"), v));
    EXPECT_EQ(v.toString(), q("n"));
}

TEST_F(TriggerSystemTest, ConnectionCloneAndFormOwner) {
    {
        tqzERPTriggerSystem cloning;
        cloning.setName(q("c1"));
        // Name and cloning flag are set before the connection is assigned. The system then opens a
        // connection of its own, named after itself, to the same database.
        cloning.setADSConnectionCloning(true);
        cloning.setADSConnection(&conn);
        ASSERT_NE(cloning.ADSConnection(), &conn);
        ASSERT_NE(cloning.ADSConnection(), nullptr);
        EXPECT_EQ(cloning.ADSConnection()->name(), q("triggerConnection_c1"));
        EXPECT_TRUE(cloning.ADSConnection()->isConnected());
        EXPECT_EQ(cloning.ADSConnection()->connectPath(), conn.connectPath());
        // The SQL container has to follow the clone. Otherwise its queries would still run on the
        // connection that was passed in.
        EXPECT_EQ(cloning.qzSQL()->ADSConnection(), cloning.ADSConnection());
    }
    TqzForm owner;
    owner.set_form_ADSDataBase(&conn);
    // The system is owned by the form's component, which frees it. It takes over the connection of
    // that form without a call to setADSConnection.
    auto* onForm = new tqzERPTriggerSystem(owner.component());
    EXPECT_EQ(onForm->ADSConnection(), &conn);
    {
        auto other = std::make_unique<tqzAdsConnection>();
        tqzERPTriggerSystem referencing;
        referencing.setADSConnection(other.get());
        // The connection is destroyed while the system still refers to it. The reference has to
        // become null and must not be left dangling.
        other.reset();
        EXPECT_EQ(referencing.ADSConnection(), nullptr);
    }
    {
        // A sibling connection destroyed first is reported while it is only a Component.
        qz::rtl::Component siblings;
        auto* sibling = new tqzAdsConnection(&siblings);
        auto* system = new tqzERPTriggerSystem(&siblings);
        system->setADSConnection(sibling);
        delete sibling;
        EXPECT_EQ(system->ADSConnection(), nullptr);
    }
}

// Compiled rows are kept between firings: each firing still starts with fresh globals, and a
// row or a user unit changed through another connection runs in its new form at the next firing.
TEST_F(TriggerSystemTest, KeptScriptsStartFreshAndSeeRowsChangedByAnotherConnection) {
    // Stores a user unit in the settings table. The script below pulls it in as v3iniunit_teile, a
    // prefix followed by the NAME of this row. The doubled quotes are SQL escapes for the single
    // quotes in the Pascal text.
    ts.qzSQL()->RunQuery(q("INSERT INTO vrax3ini (ORDNER, NAME, WERT, MODUL, BENUTZER, NL) "
                           "VALUES ('triggerunits', 'teile', 'function Teil: String; begin Result := ''u1''; end;', "
                           "-1, -1, 1)"));
    // The counter n is a global of the unit and is not set anywhere, so the logged number shows
    // whether a run started with fresh globals.
    const QString v1 = q("unit onTriggerUnit; interface procedure Main; implementation uses v3iniunit_teile; "
                         "var n: Integer; procedure Main; begin n := n + 1; "
                         "log.Add('v1:' + IntToStr(n) + ':' + Teil); end; end.");
    addRow(12, q("onsave"), 10, 1, v1);
    for (int i = 0; i < 2; ++i)
        ts.Run_OnFunction(&form, 12, q("OnSave"), QString(), QString(), {}, components);
    // Both firings log 1. A global carried over from the kept script would have made the second
    // one 2.
    EXPECT_EQ(log.items, (QStringList{q("v1:1:u1"), q("v1:1:u1")}));

    // A second connection makes the changes, so the trigger system gets no hint through its own
    // connection and has to notice them from the stored data.
    tqzAdsConnection other;
    db.connect(other);
    other.setLoginPrompt(false);
    other.open();
    tqzADSSQLfunctionContainer otherSql;
    otherSql.setADSConnection(&other);
    QString v2 = v1;
    // Only the logged marker changes, so v2 in the log can come from the new text alone.
    v2.replace(q("'v1:'"), q("'v2:'"));
    std::unique_ptr<tqzAdsQuery> update(otherSql.ads_create_adsquery());
    update->setSqlText(q("UPDATE triggersystem SET vscript = :t WHERE vmodul = 12"));
    update->setParamValue(q("t"), v2);
    update->execSQL();
    log.items.clear();
    ts.Run_OnFunction(&form, 12, q("OnSave"), QString(), QString(), {}, components);
    EXPECT_EQ(log.items, QStringList{q("v2:1:u1")});

    otherSql.RunQuery(q("UPDATE vrax3ini SET WERT = 'function Teil: String; begin Result := ''u2''; end;' "
                        "WHERE ORDNER = 'triggerunits' AND NAME = 'teile'"));
    log.items.clear();
    ts.Run_OnFunction(&form, 12, q("OnSave"), QString(), QString(), {}, components);
    // This time the trigger row stays the same and only the unit it uses has changed. Comparing
    // the row's text alone would therefore still give u1.
    EXPECT_EQ(log.items, QStringList{q("v2:1:u2")});
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

// The adapter, used from scripts that reach their trigger system as erptrigger.
TEST_F(TriggerSystemTest, AdapterRunsFromScripts) {
    // The runs of the adapter pass no named objects: the scripts count on self.Tag.
    addRow(12, q("onsave"), 1, 1, q("begin self.Tag := self.Tag + 1; end."));
    addRow(12, q("text"), 1, 1, q("function Main: String; begin Result := 'T' + kunde; end; begin end."));
    // Puts the body into a function Go and calls it with form as self. The list p holds one usable
    // line and one without a name. If the script fails the answer is the default none, which
    // matches no expected value here, and the dialog check at the end catches the error as well.
    const auto eval = [&](const char* body) {
        return ts.onlyscript_ReturnValue(
            &form,
            q("function Go: Variant;\rvar p: TStringList;\rbegin\r p := TStringList.Create;\r"
              " p.Add('kunde=4711'); p.Add('=x');\r") +
                q(body) + q("\r p.Free;\rend;\rbegin end."),
            q("none"), q("Go"), {}, components);
    };
    // The script fires a trigger on the same system that is running it, so runs must be able to
    // nest. The answer 1 reports success.
    EXPECT_EQ(eval("Result := erptrigger.RunOnFunctionEx(self, 12, 'OnSave', p);").toInt(), 1);
    EXPECT_EQ(form.tag(), 1);
    int kunde = 0;
    // The lines of p ended up among the standing constants. The line without a name must be left
    // out, and kunde must be there once, as text and not as a number.
    for (const __TriggerConstants& c : ts.qzStandardConstants()) {
        EXPECT_FALSE(c.vname.trimmed().isEmpty());
        if (c.vname == q("kunde")) {
            ++kunde;
            EXPECT_TRUE(c.vwert.identical(Variant(q("4711"))));
        }
    }
    EXPECT_EQ(kunde, 1);
    EXPECT_EQ(eval("Result := erptrigger.RunOnFunction(self, 12, 'ONSAVE');").toInt(), 1);
    EXPECT_EQ(form.tag(), 2);
    // The row runs without named objects and gets kunde from the list, which gives T4711.
    EXPECT_EQ(eval("Result := erptrigger.RunOnFunctionReturnStringEx(self, 12, 'Text', p);").toString(),
              q("T4711"));
    EXPECT_EQ(eval("Result := erptrigger.RunScriptOnly(self, 'self.Tag := self.Tag + 100');").toInt(), 1);
    EXPECT_EQ(form.tag(), 102);
    EXPECT_EQ(
        eval("Result := erpTriggersystemRunScriptOnlyReturnValue(erptrigger, self, '2*21', 0);").toInt(), 42);
    // A blank function name also makes the text an expression to be calculated.
    EXPECT_EQ(eval("Result := erpTriggersystemRunScriptOnlyReturnValueEX(erptrigger, self, '2*21', 0, ' ');")
                  .toInt(),
              42);
    EXPECT_EQ(eval("Result := erpTriggersystemRunScriptOnlyReturnValueEX2(erptrigger, self, "
                   "'function F: String; begin Result := kunde; end; begin end.', 0, 'F', p);")
                  .toString(),
              q("4711"));
    EXPECT_EQ(eval("Result := erpTriggersystemRunScriptOnly(erptrigger, self, 'self.Tag := self.Tag + 100');")
                  .toInt(),
              1);
    EXPECT_EQ(eval("Result := erpTriggersystemRunOnFunction(erptrigger, self, 12, 'onsave');").toInt(), 1);
    // The tag went from 102 to 202 with the script that adds 100, and the onsave row added 1. The
    // calls with a return value in between did not touch it.
    EXPECT_EQ(form.tag(), 203);
    // Without a trigger system the function fails and answers 0.
    EXPECT_EQ(eval("Result := erpTriggersystemRunScriptOnly(nil, self, 'x');").toInt(), 0);
    // The freeing properties of old scripts do nothing.
    EXPECT_TRUE(eval("erptrigger.qzDoFreeSelf := True; Result := erptrigger.qzDoFreeSelf;").isEmpty());
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

} // namespace
