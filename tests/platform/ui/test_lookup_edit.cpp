// The lookup edit: its window-free state, Windows key codes, the character case, the items with
// their update bracket and the open list's current item; the handlers it calls for keys.
#include "platform/ui/lookup_edit.h"

#include "tests/support/qt_application_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

using namespace qz::ui;

QString u8le(const char* s) {
    return QString::fromUtf8(s);
}

TEST(LookupViewState, TypingReplacesTheSelectionInTheCharacterCase) {
    LookupViewState v;
    v.setCharCase(CharCase::UpperCase);
    v.type(u8le("müller"));
    EXPECT_EQ(v.text(), u8le("MÜLLER"));
    v.select(1, 2);
    v.type(u8le("x"));
    EXPECT_EQ(v.text(), u8le("MXLER"));
    EXPECT_EQ(v.selStart(), 2);
    v.setItems({u8le("a"), u8le("b")});
    v.dropDown(1);
    EXPECT_EQ(v.currentItemOrText(), u8le("b"));
    v.closeUp();
    EXPECT_EQ(v.currentItemOrText(), u8le("MXLER"));
}

TEST(LookupEdit, VirtualKeyCodes) {
    const struct {
        int qt;
        int vk;
    } keys[] = {{Qt::Key_Return, 13},   {Qt::Key_Enter, 13}, {Qt::Key_Escape, 27}, {Qt::Key_PageUp, 33},
                {Qt::Key_PageDown, 34}, {Qt::Key_Left, 37},  {Qt::Key_Up, 38},     {Qt::Key_Right, 39},
                {Qt::Key_Down, 40},     {Qt::Key_A, 65},     {Qt::Key_5, 53},      {Qt::Key_F1, 112},
                {Qt::Key_Shift, 0}};
    for (const auto& k : keys)
        EXPECT_EQ(virtualKeyOf(k.qt), k.vk) << k.qt;
}

TEST(LookupEdit, KeysReachTheHandlersAndASwallowedKeyChangesNothing) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    LookupEdit e;
    e.setCharCase(CharCase::LowerCase);
    QList<int> ups;
    QString pressed;
    e.OnKeyUp = [&](int& key, int) { ups << key; };
    e.OnKeyPress = [&](QChar& key) {
        pressed += key;
        if (key == QLatin1Char('x') || key.unicode() == vkReturn) key = QChar(); // swallowed
    };
    const auto send = [&e](int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&e, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(&e, &release);
    };
    send(Qt::Key_A, u8le("A"));
    send(Qt::Key_X, u8le("x"));
    send(Qt::Key_Return, u8le("\r"));
    send(Qt::Key_Down, QString());
    EXPECT_EQ(e.text(), u8le("a"));
    EXPECT_EQ(pressed, u8le("Ax\r"));
    EXPECT_EQ(ups, QList<int>({65, 88, 13, 40}));
}

TEST(LookupEdit, ItemsAppearAtTheEndOfTheBracketAndTheListOpens) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    LookupEdit e;
    e.setDropDownRows(20);
    e.setDropDownAutoWidth(true);
    e.show();
    e.beginUpdate();
    e.setItems({u8le("eins"), u8le("zwei")});
    EXPECT_FALSE(e.droppedDown());
    e.endUpdate();
    e.dropDown(1);
    EXPECT_TRUE(e.droppedDown());
    EXPECT_EQ(e.itemIndex(), 1);
    EXPECT_EQ(e.currentItemOrText(), u8le("zwei"));
    auto* list = qobject_cast<QAbstractItemView*>(e.dropDownWindow());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->model()->rowCount(), 2);
    e.closeUp();
    EXPECT_EQ(e.itemIndex(), -1);
    e.setItems({});
    e.dropDown();
    EXPECT_FALSE(e.droppedDown()) << "an empty list does not open";
}

} // namespace
