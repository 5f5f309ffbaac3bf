// The backup tool's texts: the dictionary of the translation store (text ids with German,
// Turkish and English texts; languages 4 to 6 show the German ones) and the help page.
#pragma once

#include <QStringList>

namespace qz::backup {

// The built-in dictionary in the format of qz::translate::Dictionary. A file
// "qzdatabasebackup.lng" beside the program is loaded over it.
QString builtInDictionary();
// The help page's lines in a language (1 German, 2 Turkish, 3 English; others German).
QStringList helpLines(int vlanguage);

} // namespace qz::backup
