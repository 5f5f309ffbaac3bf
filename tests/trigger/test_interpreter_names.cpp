// TqzInterpreter: the unknown-name candidates in their order (incl. the application's data
// module DM and components), the connection taken at creation, and the interpreter's lifetime
// under its owner.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzForm.h"
#include "platform/db/data_source.h"
#include "platform/ui/form_component.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/utf8.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

using qz::test::q;

template <class T> T* named(T* c, const char* name) {
    c->setName(q(name));
    return c;
}

// The host's application-owned components: the data module DM with its root connection, a
// table, two queries, a data source and a plain helper, and a component MAINFORM; a main form widget.
class HostComponents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        Component* app = qz::ui::application();
        dm = named(new Component(app), "DM");
        rootdb = named(new tqzAdsConnection(dm), "ROOTDB");
        table = named(new tqzAdsTAble(dm), "tKunden");
        query = named(new tqzAdsQuery(dm), "qOffen");
        named(new tqzAdsQuery(dm), "qShadowed");
        source = named(new qz::db::DataSource(dm), "dsKunden");
        named(new Component(dm), "Helper");
        mainComponent = named(new Component(app), "MAINFORM");
        qz::ui::setMainForm(&mainWidget);
    }
    void TearDown() override {
        qz::ui::setMainForm(nullptr);
        delete dm;
        delete mainComponent;
    }

    Component* dm = nullptr;
    tqzAdsConnection* rootdb = nullptr;
    Component* table = nullptr;
    Component* query = nullptr;
    Component* source = nullptr;
    Component* mainComponent = nullptr;
    QWidget mainWidget;
};

// Stands for "no candidate matched".
QObject* const kUnresolved = reinterpret_cast<QObject*>(-1);

QObject* resolved(const TqzInterpreter& in, const char* name) {
    Variant v;
    if (!in.resolveName(q(name), v)) return kUnresolved;
    return v.toObject();
}

TEST_F(HostComponents, CandidatesInOrder) {
    Component owner;
    owner.setName(q("ErpOwner"));
    Component form;
    form.setName(q("Form1"));
    Component* edit = named(new Component(&form), "Edit1");
    // A component of the form shadows the data module's query of the same name.
    Component* formShadow = named(new Component(&form), "qShadowed");
    Component* formConnectionName = named(new Component(&form), "qzAdsConnection");
    Component other;
    TqzInterpreter in(&owner);
    in.setqzControlObject(&form);

    const struct {
        const char* name;
        QObject* expected;
    } cases[] = {
        {"SQL", in.sql()},
        {"Self", &form},
        {"GlobalMainForm", &mainWidget},
        {"erptrigger", &owner},
        {"QZADSDB", rootdb},
        {"dm", dm},
        {"__MAINFORM", mainComponent},
        {"__mainform ", mainComponent}, // lower case with a trailing blank
        {"_MAINFORM", kUnresolved},     // one underscore is no application lookup
        {"__", kUnresolved},
        {"form1", &form},
        {"EDIT1", edit},
        {"qShadowed", formShadow},
        {"TKUNDEN", table},
        {"qOffen", query},
        {"dskunden", source},
        {"Helper", kUnresolved}, // DM's plain components are not offered
        {"ROOTDB", kUnresolved},
        // Without a connection the name falls through to the form's component of that name.
        {"qzAdsConnection", formConnectionName},
        {"nobody", kUnresolved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolved(in, c.name), c.expected) << c.name;

    // Constants first, then named objects, then the fixed names and components.
    in.qzStandardConstants_load({{q("Edit1"), Variant(q("constant"))}});
    in.c__TriggerComponents << __TriggerComponents(q("sql"), &other)
                            << __TriggerComponents(q("Edit1"), &other);
    Variant v;
    ASSERT_TRUE(in.resolveName(q("edit1"), v));
    EXPECT_EQ(v.toString(), q("constant"));
    EXPECT_EQ(resolved(in, "sql"), &other);
    in.engine().compile(q("function Main: String;\nbegin Result := Edit1 + '|' + __MainForm.Name + '|' + "
                          "dsKunden.Name + '|' + DM.Name; end;\nbegin end."));
    EXPECT_EQ(in.engine().call(q("Main")).toString(), q("constant|MAINFORM|dsKunden|DM"));

    tqzAdsConnection conn;
    in.setADSConnection(&conn);
    EXPECT_EQ(resolved(in, "qzAdsConnection"), &conn);
}

TEST_F(HostComponents, WithoutDataModuleItsNamesAreUnresolved) {
    delete dm;
    dm = nullptr;
    qz::ui::setMainForm(nullptr);
    TqzInterpreter in;
    for (const char* name : {"dm", "qzadsdb", "dsKunden"})
        EXPECT_EQ(resolved(in, name), kUnresolved) << name;
    // The main form is one of the fixed names: without one it reads as nil.
    EXPECT_EQ(resolved(in, "globalmainform"), nullptr);
    // DM without ROOTDB: qzadsdb falls through.
    Component* app = qz::ui::application();
    dm = named(new Component(app), "DM");
    EXPECT_EQ(resolved(in, "qzadsdb"), kUnresolved);
    EXPECT_EQ(resolved(in, "dm"), dm);
}

TEST_F(HostComponents, ConnectionFromOwnerFormElseMainRibbonForm) {
    tqzAdsConnection mainConn, formConn, triggerConn;
    tqzRibbonForm ribbon;
    ribbon.setADSDataBase(&mainConn);
    qz::ui::setMainForm(&ribbon);

    // A trigger system's interpreter takes the main form's connection for its SQL helper and
    // keeps it there when the trigger system assigns its own.
    Component trigger;
    TqzInterpreter in(&trigger);
    EXPECT_EQ(in.ADSConnection(), &mainConn);
    in.setADSConnection(&triggerConn);
    EXPECT_EQ(in.ADSConnection(), &triggerConn);
    EXPECT_EQ(in.sql()->ADSConnection(), &mainConn);
    EXPECT_EQ(resolved(in, "qzAdsConnection"), &triggerConn);

    // An interpreter on a TqzForm takes the form's connection.
    TqzForm form;
    form.set_form_ADSDataBase(&formConn);
    TqzInterpreter onForm(form.component());
    EXPECT_EQ(onForm.ADSConnection(), &formConn);
    EXPECT_EQ(onForm.sql()->ADSConnection(), &formConn);

    // Main form that is no ribbon form: no connection.
    qz::ui::setMainForm(&mainWidget);
    TqzInterpreter plain(&trigger);
    EXPECT_EQ(plain.ADSConnection(), nullptr);
}

TEST(TqzInterpreterLifetime, FreedWithItsOwnerAndReferencesCleared) {
    auto* owner = new Component();
    QPointer<TqzInterpreter> in = new TqzInterpreter(owner);
    auto* self = new Component();
    auto* conn = new tqzAdsConnection();
    in->setqzControlObject(self);
    in->setADSConnection(conn);
    delete self;
    delete conn;
    EXPECT_EQ(in->qzControlObject(), nullptr);
    EXPECT_EQ(in->ADSConnection(), nullptr);
    EXPECT_EQ(resolved(*in, "self"), nullptr);
    EXPECT_EQ(resolved(*in, "qzAdsConnection"), kUnresolved);
    delete owner;
    EXPECT_TRUE(in.isNull());
}

} // namespace
