// The plain text of an RTF document, for showing the update agreement in a text field.
//
// Groups nest; "\par" and "\line" end a line, "\tab" is a tab; "\'hh" is a byte in the ANSI
// code page (platform/text); "\uN" is a UTF-16 code whose "\ucN" fallback characters are
// skipped; "\\", "\{", "\}" are the characters themselves, "\~" a no-break space. Destination
// groups that hold no running text are skipped whole: font, colour and style tables, document
// information, pictures, objects, headers and footers, list and revision tables, and every
// "\*" group. Formatting words are dropped. Unbalanced braces are tolerated; nothing raises.
#pragma once

#include <QByteArray>
#include <QString>

namespace qz::liveupdate {

QString rtfToText(const QByteArray& vrtf);

} // namespace qz::liveupdate
