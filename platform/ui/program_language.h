// The language of Qt's own texts in a program: the standard buttons of message boxes ("&Ja",
// "&Nein", "OK", "Abbrechen"), the file, folder and input dialogs, and the edit menus of text
// fields. The programs' own texts come from their dictionaries (platform/translate); these are
// the texts no dictionary of ours holds, and they follow the same language number, never the
// machine's locale.
//
// The texts are Qt's translations as Debian installs them (qt6-translations-l10n, qtbase_<code>.qm
// in Qt's translations folder). English is Qt's own language and needs no file. A language Qt
// has no translation for gets the German texts, as the dictionaries fall back to German.
#pragma once

#include <QLocale>

namespace qz::ui {

// Makes vlanguage (1 Deutsch, 2 Türkce, 3 English, ... as in platform/translate) the language of
// Qt's texts in this process; windows already open get the new texts. Needs the QApplication.
// A number outside the known languages counts as German. Returns the language whose texts are
// now in use (German for a language Qt has no texts for; English when no file can be loaded).
int setProgramLanguage(int vlanguage);
// The program's language as set last (German before the first call, and for a number outside
// the known languages), whatever Qt has texts for.
int programLanguage();
// The locale of the language whose Qt texts are in use (the value setProgramLanguage returned
// last): what the file dialogs show sizes, dates and file types in. German before the first call.
QLocale programLocale();

} // namespace qz::ui
