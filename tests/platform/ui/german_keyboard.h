// Test helper: typing into a lookup edit with the key events a German keyboard gives Qt (the key
// and its text, Shift for "_" and "'"), sent where the window system sends them: to the open
// list, which hands them to the edit, or else to the edit.
#pragma once

#include "platform/ui/lookup_edit.h"

#include <QTest>
#include <gtest/gtest.h>

namespace qz::test {

struct KeyStroke {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// The key that types a character on a German keyboard.
inline KeyStroke germanKeyOf(QChar c) {
    const QChar up = c.toUpper();
    if ((up >= QLatin1Char('A') && up <= QLatin1Char('Z')) ||
        (up >= QLatin1Char('0') && up <= QLatin1Char('9')))
        return {Qt::Key(up.unicode()), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier};
    switch (c.unicode()) {
    case u'ü':
        return {Qt::Key_Udiaeresis, Qt::NoModifier};
    case u'ä':
        return {Qt::Key_Adiaeresis, Qt::NoModifier};
    case u'ö':
        return {Qt::Key_Odiaeresis, Qt::NoModifier};
    case u'ß':
        return {Qt::Key_ssharp, Qt::NoModifier};
    case u'-':
        return {Qt::Key_Minus, Qt::NoModifier};
    case u'_':
        return {Qt::Key_Underscore, Qt::ShiftModifier};
    case u'\'':
        return {Qt::Key_Apostrophe, Qt::ShiftModifier};
    case u'#':
        return {Qt::Key_NumberSign, Qt::NoModifier};
    case u'.':
        return {Qt::Key_Period, Qt::NoModifier};
    case u',':
        return {Qt::Key_Comma, Qt::NoModifier};
    case u'+':
        return {Qt::Key_Plus, Qt::NoModifier};
    case u' ':
        return {Qt::Key_Space, Qt::NoModifier};
    default:
        break;
    }
    ADD_FAILURE() << "no German key for U+" << std::hex << int(c.unicode());
    return {Qt::Key_unknown, Qt::NoModifier};
}

// The widget a key goes to.
inline QWidget* keyTarget(qz::ui::LookupEdit& vedit) {
    return vedit.droppedDown() ? vedit.dropDownWindow() : static_cast<QWidget*>(&vedit);
}

// One key pressed and released (Enter, an arrow, ...).
inline void pressKey(qz::ui::LookupEdit& vedit, Qt::Key vkey) {
    QString text;
    if (vkey == Qt::Key_Return || vkey == Qt::Key_Enter) text = QStringLiteral("\r");
    if (vkey == Qt::Key_Escape) text = QString(QChar(27));
    QTest::sendKeyEvent(QTest::Click, keyTarget(vedit), vkey, text, Qt::NoModifier);
}

// The characters typed one key after the other.
inline void typeKeys(qz::ui::LookupEdit& vedit, const QString& vtext) {
    for (const QChar c : vtext) {
        const KeyStroke k = germanKeyOf(c);
        QTest::sendKeyEvent(QTest::Click, keyTarget(vedit), k.key, QString(c), k.modifiers);
    }
}

// A form with the edit in it, shown and active, the edit holding the focus (so that the list
// opens while the user types).
inline bool focusInShownWindow(QWidget& vform, QWidget& vedit) {
    vform.show();
    vedit.show(); // also an edit made after the form was shown
    vform.activateWindow();
    if (!QTest::qWaitForWindowActive(&vform)) return false;
    vedit.setFocus();
    return vedit.hasFocus();
}

} // namespace qz::test
