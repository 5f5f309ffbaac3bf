// The Windows system's virtual-key codes of Qt keys: what the key events of the system's
// controls and scripts carry (a script compares them with numbers such as 13 or 40).
//
// Every key that types a character has a code that is not 0: letters and digits their upper-case
// character, the other character keys the codes of the German keyboard layout (ü VK_OEM_1, "-"
// and "_" VK_OEM_MINUS, ...); a shifted or AltGr character the code of the key that types it
// there ("!" the key 1, "@" the key Q), a letter with an accent that of its letter (a dead key
// and then the letter), anything else VK_PACKET. Keys without a code (Shift alone, ...) give 0.
#pragma once

class QKeyEvent;

namespace qz::ui {

enum VirtualKey : int {
    vkBack = 8,
    vkTab = 9,
    vkReturn = 13,
    vkEscape = 27,
    vkSpace = 32,
    vkPrior = 33,
    vkNext = 34,
    vkEnd = 35,
    vkHome = 36,
    vkLeft = 37,
    vkUp = 38,
    vkRight = 39,
    vkDown = 40,
    vkDelete = 46,
    vkF1 = 112,
    vkOem1 = 0xBA,      // ü
    vkOemPlus = 0xBB,   // + * ~
    vkOemComma = 0xBC,  // , ;
    vkOemMinus = 0xBD,  // - _
    vkOemPeriod = 0xBE, // . :
    vkOem2 = 0xBF,      // # '
    vkOem3 = 0xC0,      // ö
    vkOem4 = 0xDB,      // ß ? backslash
    vkOem5 = 0xDC,      // ^ °
    vkOem6 = 0xDD,      // ´ `
    vkOem7 = 0xDE,      // ä
    vkOem102 = 0xE2,    // < > |
    vkPacket = 0xE7,    // a character no key of the layout types
};

// The code of a Qt key (Qt::Key); 0 for keys without one.
int virtualKeyOf(int vqtKey);
// The code of a key event: that of its key, or, for a key Qt does not know that types a
// character (an input method's), that of the character.
int virtualKeyOf(const QKeyEvent& vevent);

} // namespace qz::ui
