// TqzInterpreter: constants, named objects, self, the unknown-name candidates in order, the
// ztools unit and the adapter order.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "platform/script/adapter_registry.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// Compiles the statements as Main and returns its Result as text; a name that cannot be resolved
// raises a ScriptError from here.
QString runMain(TqzInterpreter& in, const char* body) {
    in.engine().compile(q("function Main: String;\nbegin\n") + q(body) + q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

TEST(TqzInterpreter, ConstantsNamedObjectsAndSelfInCandidateOrder) {
    // The components form a chain of owner, form and edit. Each child is declared after its
    // parent, so it is destroyed first.
    Component owner;
    owner.setName(q("TriggerOwner"));
    Component form(&owner);
    form.setName(q("Form1"));
    Component edit(&form);
    edit.setName(q("Edit1"));
    Component named;
    named.setName(q("Kunde"));
    TqzInterpreter in(&owner);
    in.setqzControlObject(&form);
    in.qzStandardConstants_load({{q("vWert"), Variant(1)}, {q("Kunde"), Variant(q("const wins"))}});
    // VWERT replaces the vWert loaded before, as names are matched without regard to case. The
    // list therefore still has two entries, and the script reads 42.
    in.qzStandardConstants_load({{q("VWERT"), Variant(42)}});
    in.c__TriggerComponents << &named;
    EXPECT_EQ(in.c__TriggerConstants.size(), 2);
    // Constants come before named objects; self and its components are found by name.
    EXPECT_EQ(runMain(in, "Result := IntToStr(vwert) + '|' + Kunde + '|' + self.Name + '|' + Form1.Name + '|' + "
                      "edit1.Name + '|' + ErpTrigger.Name;"),
              q("42|const wins|Form1|Form1|Edit1|TriggerOwner"));
    // With the constants gone, the same name Kunde now finds the named object.
    in.c__TriggerConstants.clear();
    EXPECT_EQ(runMain(in, "Result := Kunde.Name;"), q("Kunde"));
    Variant v;
    ASSERT_TRUE(in.resolveName(q("SQL"), v));
    EXPECT_EQ(v.toObject(), static_cast<QObject*>(in.sql()));
    EXPECT_FALSE(in.resolveName(q("qzAdsConnection"), v)); // no connection yet
    EXPECT_FALSE(in.resolveName(q("nobody"), v));
    // A name without a match must raise an error, not read as an empty value.
    EXPECT_THROW(runMain(in, "Result := nobody;"), qz::script::ScriptError);
}

// F2 pads to two digits. An empty string counts as numeric, 1a does not. The time helper turns 9
// with blanks around it into 09:00 and 0930 into 09:30, but leaves 9:3 unchanged.
TEST(TqzInterpreter, ZtoolsRoutines) {
    TqzInterpreter in;
    in.engine().compile(q(R"(
uses ztools;
function Main: String;
begin
  Result := F2(5) + '|' + F2(12) + '|' + BoolToStr(istnumerisch(''), True) + BoolToStr(istnumerisch('1a'), True)
    + '|' + UhrzeitErfassungsKorrektur(' 9 ') + '|' + UhrzeitErfassungsKorrektur('0930')
    + '|' + UhrzeitErfassungsKorrektur('9:3') + '|' + qzRemoveNotAllowedChars('a-b c1', '', False)
    + '|' + qzRemoveNotAllowedChars('a-b c1', '- ', True) + '|' + IntToStr(qzSpi(100));
end;
begin end.)"));
    EXPECT_EQ(in.engine().call(q("Main")).toString(), q("05|12|TrueFalse|09:00|09:30|9:3|abc1|abc1|100"));
}

TEST(TqzInterpreter, AdapterOrderIsTheFixedListAndRegistersOnce) {
    const QStringList& order = TqzInterpreter::adapterOrder();
    ASSERT_EQ(order.size(), 28);
    EXPECT_EQ(order.first(), q("JvInterpreter_qzERP"));
    // Positions count from 0, so this is the 21st entry. Inserting an adapter before it shifts
    // both checked positions.
    EXPECT_EQ(order.indexOf(q("jvinterpreter_erp_usergrouprights")), 20);
    EXPECT_EQ(order.indexOf(q("jvinterpreter_OutlookSync")), 24);
    TqzInterpreter a;
    TqzInterpreter b;
    // Both interpreters refer to the same library object.
    EXPECT_EQ(&a.engine().library(), &b.engine().library());
}

} // namespace
