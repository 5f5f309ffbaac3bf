// The data binding and the data-aware editors over an in-memory table: what they show, when they
// put the dataset into edit state, what they write, and the check box's values and states.
#include "platform/ui/editors.h"

#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/qt_application_env.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

using namespace qz::ui;

QString u8ed(const char* s) {
    return QString::fromUtf8(s);
}

// The members are destroyed in reverse order, so the binding goes before the source it points to,
// and the source before the table. Editors are locals of the test bodies and are gone before any
// of the three.
struct Editors : ::testing::Test {
    qz::memtable::MemTable table;
    qz::db::DataSource source;
    DataBinding binding;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        table.fieldDefs().add(u8ed("NAME"), qz::db::FieldType::String, 20);
        table.fieldDefs().add(u8ed("FLAG"), qz::db::FieldType::Integer);
        table.open();
        table.appendRecord({Variant(u8ed("eins")), Variant(1)});
        // FLAG 7 serves two tests: it is neither of the check box's values 1 and 0, but it is a
        // key in the lookup test's list.
        table.appendRecord({Variant(u8ed("zwei")), Variant(7)});
        table.first();
        source.setDataSet(&table);
        binding.setDataSource(&source);
    }
};

TEST_F(Editors, ATextEditShowsTheRecordAndWritesOnLeaving) {
    DbTextEdit e;
    // The field name must be set before setDataBinding, because the editor takes over the settings
    // as they are at that moment into a binding of its own.
    binding.setDataField(u8ed("NAME"));
    e.setDataBinding(&binding);
    EXPECT_EQ(e.dataBinding()->DataField(), u8ed("NAME"));
    EXPECT_NE(e.dataBinding(), &binding) << "the settings are copied, the binding stays the editor's";
    EXPECT_EQ(e.text(), u8ed("eins"));
    table.next();
    EXPECT_EQ(e.text(), u8ed("zwei"));
    // sendEvent delivers the key at once, without focus or an event loop. Nothing calls
    // table.edit(), so the Edit state below comes from the typing alone.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, u8ed("x"));
    QApplication::sendEvent(&e, &key);
    EXPECT_EQ(table.state(), qz::db::Dataset::State::Edit);
    EXPECT_EQ(e.text(), u8ed("zweix"));
    table.post(); // the dataset asks the editor for its value first
    EXPECT_EQ(table.fieldValue(u8ed("NAME")).toString(), u8ed("zweix"));
}

TEST_F(Editors, ACheckBoxStoresItsValuesAndRefusesOtherStates) {
    DbCheckBox c;
    c.setValueChecked(Variant(1));
    c.setValueUnchecked(Variant(0));
    binding.setDataField(u8ed("FLAG"));
    c.setDataBinding(&binding);
    EXPECT_EQ(c.state(), 1);
    table.next();
    EXPECT_EQ(c.state(), 2) << "7 is neither value";
    // A click leaves the third state for checked, 2 to 1, and the field already reads 1 although
    // nothing was posted.
    c.click();
    EXPECT_EQ(c.state(), 1);
    EXPECT_EQ(table.fieldValue(u8ed("FLAG")).toInt(), 1);
    // The states run from 0 to 2. A refused value has to leave the old state standing, which the
    // next line checks.
    EXPECT_THROW(c.setState(3), qz::rtl::EPropertyError);
    EXPECT_EQ(c.state(), 1);
    c.setState(0);
    EXPECT_EQ(c.state(), 0);
}

TEST_F(Editors, ALookupComboBoxListsTheListSourceAndStoresTheKey) {
    qz::memtable::MemTable list;
    list.fieldDefs().add(u8ed("ID"), qz::db::FieldType::Integer);
    list.fieldDefs().add(u8ed("TEXT"), qz::db::FieldType::String, 20);
    list.open();
    list.appendRecord({Variant(1), Variant(u8ed("Eins"))});
    list.appendRecord({Variant(7), Variant(u8ed("Sieben"))});
    // Declared before the combo box so that it outlives it; the combo box is given a pointer to
    // this source.
    qz::db::DataSource listSource;
    listSource.setDataSet(&list);
    DbLookupComboBox k;
    k.setListFieldNames(u8ed("TEXT"));
    k.setKeyFieldNames(u8ed("ID"));
    k.setListSource(&listSource);
    binding.setDataField(u8ed("FLAG"));
    k.setDataBinding(&binding);
    EXPECT_EQ(k.count(), 2);
    EXPECT_EQ(k.currentText(), u8ed("Eins"));
    table.next();
    EXPECT_EQ(k.currentText(), u8ed("Sieben"));
    int changes = 0;
    // Attached after table.next(), so the count covers just the switch from row 1 to row 0, from
    // key 7 to key 1.
    k.PropertiesOnChange = [&](QObject*) { ++changes; };
    k.setCurrentIndex(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(k.keyValue().toInt(), 1);
}

TEST_F(Editors, PagesTheirOrderAndTheActivePage) {
    // Parents first: the sheets go before the widgets that hold them.
    QWidget plain;
    PageControl pages;
    // A Qt parent deletes the children it still has, which must not happen to objects on the
    // stack.
    TabSheet a, b;
    a.setCaption(u8ed("A"));
    b.setCaption(u8ed("B"));
    a.setParentControl(&pages);
    b.setParentControl(&pages);
    EXPECT_EQ(b.pageIndex(), 1);
    b.setPageIndex(0);
    EXPECT_EQ(pages.tabText(0), u8ed("B"));
    EXPECT_EQ(a.parentControl(), &pages);
    pages.setActivePage(&a);
    EXPECT_EQ(pages.activePage(), &a);
    TabSheet stranger;
    // A sheet that belongs to no page control is ignored without an exception, and A stays active.
    pages.setActivePage(&stranger);
    EXPECT_EQ(pages.activePage(), &a);
    // Moving A to a plain widget takes its tab away, so B is the one page left.
    a.setParentControl(&plain);
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(a.parentControl(), &plain);
}

} // namespace
