// Unit qzmd5: the MD5 text of a string.
#pragma once

#include <QString>

// 32 lower-case hex digits of the MD5 of the text. A text of 7-bit characters is hashed one byte
// a character, as the stored values of earlier versions were named; any other text is hashed as
// its UTF-8 bytes, so that texts that differ only in such letters get different digests.
QString qz_getmd5(const QString& text);
