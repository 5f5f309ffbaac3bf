#include "platform/ui/virtual_key.h"

#include <QKeyEvent>
#include <QString>

namespace qz::ui {

namespace {

// Qt keys below this are characters (their upper-case code point); the named keys lie above.
constexpr int kFirstNamedKey = 0x110000;

struct KeyCode {
    int qt;
    int vk;
};

// The character keys of the German layout that are no letter or digit, and the characters typed
// with Shift or AltGr on a key (the code is the key's).
constexpr KeyCode kCharacterKeys[] = {
    {Qt::Key_Space, vkSpace},
    {Qt::Key_Udiaeresis, vkOem1},
    {Qt::Key_Plus, vkOemPlus},
    {Qt::Key_Asterisk, vkOemPlus},
    {Qt::Key_AsciiTilde, vkOemPlus},
    {Qt::Key_Comma, vkOemComma},
    {Qt::Key_Semicolon, vkOemComma},
    {Qt::Key_Minus, vkOemMinus},
    {Qt::Key_Underscore, vkOemMinus},
    {Qt::Key_Period, vkOemPeriod},
    {Qt::Key_Colon, vkOemPeriod},
    {Qt::Key_NumberSign, vkOem2},
    {Qt::Key_Apostrophe, vkOem2},
    {Qt::Key_Odiaeresis, vkOem3},
    {Qt::Key_ssharp, vkOem4},
    {Qt::Key_Question, vkOem4},
    {Qt::Key_Backslash, vkOem4},
    {Qt::Key_AsciiCircum, vkOem5},
    {Qt::Key_degree, vkOem5},
    {Qt::Key_acute, vkOem6},
    {Qt::Key_QuoteLeft, vkOem6},
    {Qt::Key_Adiaeresis, vkOem7},
    {Qt::Key_Less, vkOem102},
    {Qt::Key_Greater, vkOem102},
    {Qt::Key_Bar, vkOem102},
    {Qt::Key_Exclam, '1'},
    {Qt::Key_QuoteDbl, '2'},
    {Qt::Key_twosuperior, '2'},
    {Qt::Key_section, '3'},
    {Qt::Key_threesuperior, '3'},
    {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},
    {Qt::Key_Ampersand, '6'},
    {Qt::Key_Slash, '7'},
    {Qt::Key_BraceLeft, '7'},
    {Qt::Key_ParenLeft, '8'},
    {Qt::Key_BracketLeft, '8'},
    {Qt::Key_ParenRight, '9'},
    {Qt::Key_BracketRight, '9'},
    {Qt::Key_Equal, '0'},
    {Qt::Key_BraceRight, '0'},
    {Qt::Key_At, 'Q'},
    {Qt::Key_mu, 'M'},
    {0x20AC, 'E'}, // the euro sign, AltGr+E
};

int characterKeyOf(char32_t vchar) {
    // Qt's key of a letter is its upper-case form; µ is a key of its own (its upper case is Greek).
    const char32_t up = QChar::toUpper(vchar);
    for (const KeyCode& k : kCharacterKeys)
        if (char32_t(k.qt) == vchar || char32_t(k.qt) == up) return k.vk;
    if ((up >= 'A' && up <= 'Z') || (up >= '0' && up <= '9')) return int(up);
    // A letter with an accent comes from a dead key and then its letter's key.
    const QString base = QChar::decomposition(up);
    if (!base.isEmpty()) {
        const QChar b = base.at(0);
        if (b >= QLatin1Char('A') && b <= QLatin1Char('Z')) return b.unicode();
    }
    return QChar::isPrint(up) ? int(vkPacket) : 0;
}

} // namespace

int virtualKeyOf(int vqtKey) {
    if (vqtKey > 0 && vqtKey < kFirstNamedKey) return characterKeyOf(char32_t(vqtKey));
    switch (vqtKey) {
    case Qt::Key_Backspace:
        return vkBack;
    case Qt::Key_Tab:
        return vkTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vkReturn;
    case Qt::Key_Escape:
        return vkEscape;
    case Qt::Key_PageUp:
        return vkPrior;
    case Qt::Key_PageDown:
        return vkNext;
    case Qt::Key_End:
        return vkEnd;
    case Qt::Key_Home:
        return vkHome;
    case Qt::Key_Left:
        return vkLeft;
    case Qt::Key_Up:
        return vkUp;
    case Qt::Key_Right:
        return vkRight;
    case Qt::Key_Down:
        return vkDown;
    case Qt::Key_Delete:
        return vkDelete;
    case Qt::Key_Dead_Circumflex:
        return vkOem5;
    case Qt::Key_Dead_Acute:
    case Qt::Key_Dead_Grave:
        return vkOem6;
    default:
        break;
    }
    if (vqtKey >= Qt::Key_F1 && vqtKey <= Qt::Key_F24) return vkF1 + (vqtKey - Qt::Key_F1);
    return 0;
}

int virtualKeyOf(const QKeyEvent& vevent) {
    if (const int vk = virtualKeyOf(vevent.key())) return vk;
    const QList<uint> chars = vevent.text().toUcs4();
    if (chars.isEmpty()) return 0;
    return characterKeyOf(char32_t(chars.first()));
}

} // namespace qz::ui
