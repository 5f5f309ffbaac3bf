// The lookup edit: its window-free state, Windows key codes, the character case, the items with
// their update bracket and the open list's current item (none until the user moves to one); the
// handlers it calls for keys, with real key events of a German keyboard.
#include "platform/ui/lookup_edit.h"

#include "tests/platform/ui/german_keyboard.h"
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
    // The arguments are start and length: Ü and L at positions 1 and 2 give way to the x, which
    // the character case turns into X. MÜLLER becomes MXLER, and the cursor ends up behind the X
    // at 2.
    v.select(1, 2);
    v.type(u8le("x"));
    EXPECT_EQ(v.text(), u8le("MXLER"));
    EXPECT_EQ(v.selStart(), 2);
    v.setItems({u8le("a"), u8le("b")});
    // While the list is open with a current row, that row's text wins over the typed text. After
    // closeUp the typed text counts again.
    v.dropDown(1);
    EXPECT_EQ(v.currentItemOrText(), u8le("b"));
    v.closeUp();
    EXPECT_EQ(v.currentItemOrText(), u8le("MXLER"));
}

TEST(LookupEdit, VirtualKeyCodes) {
    const struct {
        int qt;
        int vk;
    } keys[] = {
        {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},
        {Qt::Key_Escape, 27},
        {Qt::Key_PageUp, 33},
        {Qt::Key_PageDown, 34},
        {Qt::Key_Left, 37},
        {Qt::Key_Up, 38},
        {Qt::Key_Right, 39},
        {Qt::Key_Down, 40},
        {Qt::Key_A, 65},
        {Qt::Key_5, 53},
        {Qt::Key_F1, 112},
        {Qt::Key_Space, 32},
        // The OEM keys of the German layout, with what Shift and AltGr type on them.
        {Qt::Key_Udiaeresis, 0xBA},
        {0xFC, 0xBA}, // a lower-case ü as key
        {Qt::Key_Adiaeresis, 0xDE},
        {Qt::Key_Odiaeresis, 0xC0},
        {Qt::Key_ssharp, 0xDB},
        {Qt::Key_Question, 0xDB},
        {Qt::Key_Backslash, 0xDB},
        {Qt::Key_Minus, 0xBD},
        {Qt::Key_Underscore, 0xBD},
        {Qt::Key_NumberSign, 0xBF},
        {Qt::Key_Apostrophe, 0xBF},
        {Qt::Key_Period, 0xBE},
        {Qt::Key_Colon, 0xBE},
        {Qt::Key_Comma, 0xBC},
        {Qt::Key_Semicolon, 0xBC},
        {Qt::Key_Plus, 0xBB},
        {Qt::Key_Asterisk, 0xBB},
        {Qt::Key_AsciiTilde, 0xBB},
        {Qt::Key_AsciiCircum, 0xDC},
        {Qt::Key_Dead_Circumflex, 0xDC},
        {Qt::Key_QuoteLeft, 0xDD},
        {Qt::Key_Dead_Acute, 0xDD},
        {Qt::Key_Less, 0xE2},
        {Qt::Key_Bar, 0xE2},
        {Qt::Key_Exclam, '1'},
        {Qt::Key_Slash, '7'},
        {Qt::Key_Equal, '0'},
        {Qt::Key_BracketLeft, '8'},
        {Qt::Key_At, 'Q'},
        {Qt::Key_mu, 'M'},
        {0x20AC, 'E'},           // euro sign
        {Qt::Key_Eacute, 'E'},   // a dead key and e
        {Qt::Key_Ccedilla, 'C'}, //
        {0x0416, 0xE7},          // a Cyrillic letter: VK_PACKET
        {Qt::Key_Shift, 0},
        {Qt::Key_Control, 0},
    };
    for (const auto& k : keys)
        EXPECT_EQ(virtualKeyOf(k.qt), k.vk) << std::hex << k.qt;
    // A key Qt does not know that types a character (an input method's) has the character's code.
    const QKeyEvent unknown(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, u8le("ä"));
    EXPECT_EQ(virtualKeyOf(unknown), 0xDE);
    const QKeyEvent shift(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(virtualKeyOf(shift), 0);
}

TEST(LookupEdit, EveryCharacterKeyFiresTheKeyUpWithItsCode) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    LookupEdit e;
    e.setCharCase(CharCase::LowerCase);
    QList<int> ups;
    e.OnKeyUp = [&](int& key, int) { ups << key; };
    // Fourteen characters must give fourteen codes in the same order. The pairs - and _ as well as
    // ' and # share a key each, so 0xBD and 0xBF appear twice.
    qz::test::typeKeys(e, u8le("müäöß-_'#.,+ 1"));
    EXPECT_EQ(e.text(), u8le("müäöß-_'#.,+ 1"));
    EXPECT_EQ(ups,
              QList<int>({'M', 0xBA, 0xDE, 0xC0, 0xDB, 0xBD, 0xBD, 0xBF, 0xBF, 0xBE, 0xBC, 0xBB, 32, '1'}));
}

TEST(LookupEdit, KeysReachTheHandlersAndASwallowedKeyChangesNothing) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    LookupEdit e;
    e.setCharCase(CharCase::LowerCase);
    QList<int> ups;
    QString pressed;
    e.OnKeyUp = [&](int& key, int) { ups << key; };
    // The handler gets the character by reference, and setting it to the null character swallows
    // it. It runs before the character case is applied: pressed collects "A" while the text
    // receives "a".
    e.OnKeyPress = [&](QChar& key) {
        pressed += key;
        if (key == QLatin1Char('x') || key.unicode() == vkReturn) key = QChar(); // swallowed
    };
    // Both halves of a keystroke are needed, as the press leads to OnKeyPress and the text, the
    // release to OnKeyUp.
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
    // The swallowed x and Return still report their release (88 and 13). Down has no text, so it
    // is missing from pressed but present here as 40.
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
    // Both items set inside the bracket have reached the list by now.
    EXPECT_EQ(list->model()->rowCount(), 2);
    e.closeUp();
    // Closing the list drops the current item as well, so the index is -1 again although row 1 was
    // current.
    EXPECT_EQ(e.itemIndex(), -1);
    e.setItems({});
    e.dropDown();
    EXPECT_FALSE(e.droppedDown()) << "an empty list does not open";
}

// A list the box fills while the user types: "m" lists three names.
struct TypedList {
    // Must stand before edit, whose initializer uses it as parent. The form deletes the edit along
    // with itself, so the struct needs no destructor.
    QWidget form;
    LookupEdit* edit = new LookupEdit(&form);

    TypedList() {
        form.resize(300, 60);
        edit->setGeometry(10, 10, 200, 24);
        // Runs when a key is released and reacts to the exact text "m". After further typing, as
        // in "mx", the three names stay in the list unchanged.
        edit->OnKeyUp = [this](int&, int) {
            if (edit->text() == u8le("m")) edit->setItems({u8le("meier"), u8le("meister"), u8le("müller")});
        };
    }
};

TEST(LookupEdit, AListOpenedByTypingHasNoCurrentItemUntilTheUserMovesToOne) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    TypedList t;
    LookupEdit& e = *t.edit;
    ASSERT_TRUE(qz::test::focusInShownWindow(t.form, e));
    // Releasing the key fires OnKeyUp, which sets the items. That alone opens the list; nothing
    // here calls dropDown.
    qz::test::typeKeys(e, u8le("m"));
    ASSERT_TRUE(e.droppedDown());
    EXPECT_EQ(e.itemIndex(), -1);
    EXPECT_EQ(e.currentItemOrText(), u8le("m"));
    qz::test::typeKeys(e, u8le("x"));
    EXPECT_EQ(e.itemIndex(), -1);
    EXPECT_EQ(e.currentItemOrText(), u8le("mx")) << "the typed text, not the list's first row";
    // From no current row the first Down goes to row 0, the second to row 1.
    qz::test::pressKey(e, Qt::Key_Down);
    EXPECT_EQ(e.itemIndex(), 0);
    EXPECT_EQ(e.currentItemOrText(), u8le("meier"));
    qz::test::pressKey(e, Qt::Key_Down);
    EXPECT_EQ(e.currentItemOrText(), u8le("meister"));
    // The y is added to the typed "mx" and not to "meister": moving through the list had left the
    // typed text as it was.
    qz::test::typeKeys(e, u8le("y"));
    EXPECT_EQ(e.itemIndex(), -1) << "typing leaves the row the user had moved to";
    EXPECT_EQ(e.currentItemOrText(), u8le("mxy"));
    // The mouse pointing at a row makes it the current one.
    auto* list = qobject_cast<QAbstractItemView*>(e.dropDownWindow());
    ASSERT_TRUE(list);
    // An item view receives its mouse events at the viewport, so the point is in viewport
    // coordinates and the event goes there. No button is pressed; pointing at the row is enough.
    const QPoint row2 = list->visualRect(list->model()->index(2, 0)).center();
    QMouseEvent move(QEvent::MouseMove, row2, list->viewport()->mapToGlobal(row2), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    EXPECT_EQ(e.itemIndex(), 2);
    EXPECT_EQ(e.currentItemOrText(), u8le("müller"));
}

TEST(LookupViewState, TypingOrNewItemsLeaveNoCurrentItem) {
    LookupViewState v;
    v.setItems({u8le("a"), u8le("b")});
    v.dropDown(1);
    v.type(u8le("x"));
    EXPECT_EQ(v.itemIndex(), -1);
    v.dropDown(0);
    // Index 0 would be valid in the new list too, but it would now mean "c" instead of "a", so new
    // items reset it to -1. The typed x stays untouched.
    v.setItems({u8le("c")});
    EXPECT_EQ(v.itemIndex(), -1);
    EXPECT_EQ(v.currentItemOrText(), u8le("x"));
}

} // namespace
