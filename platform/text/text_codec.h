// Text encodings as the Windows programs knew them: the ANSI and OEM code pages, 7-bit ASCII,
// UTF-7, UTF-8 and UTF-16 in both byte orders, and byte-order marks.
//
// Conversions never fail on content. Encoding: a character the target cannot hold becomes "?"
// (one "?" per character; a surrogate pair is one character, an unpaired surrogate is one too).
// No best-fit mapping: "ğ" in Windows-1252 is "?", not "g". Decoding: bytes that are not valid
// in the source encoding become U+FFFD. Only an unknown code-page name is an error.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace qz::text {

enum class Encoding { Ansi, Oem, Ascii, Utf7, Utf8, Utf16LE, Utf16BE, Default = Ansi };

// A code-page name that iconv does not know.
class CodePageError : public qz::rtl::EConvertError {
public:
    explicit CodePageError(const QString& codePage);
    const QString& codePage() const { return codePage_; }

private:
    QString codePage_;
};

// Text to bytes. withBom writes the byte-order mark of UTF-8 and UTF-16; other encodings have none.
QByteArray encode(const QString& text, Encoding encoding, bool withBom = false);
// Bytes to text. For UTF-8 and UTF-16 a leading byte-order mark of that same encoding is dropped.
QString decode(const QByteArray& bytes, Encoding encoding);

// The same for any code page iconv knows by name ("WINDOWS-1254", "CP437", ...).
// Throws CodePageError for an unknown name.
QByteArray encodeCodePage(const QString& text, const char* iconvName);
QString decodeCodePage(const QByteArray& bytes, const char* iconvName);

// The process's ANSI code page (iconv name). Default "WINDOWS-1252"; the environment variable
// QZ_ANSI_CODEPAGE, when set to a known name, replaces the default at first use.
// setAnsiCodePage throws CodePageError for an unknown name and then keeps the current one.
void setAnsiCodePage(const QString& iconvName);
QString ansiCodePage();
// The OEM code page: "CP850".
QString oemCodePage();

// The byte-order mark of an encoding (empty for those without one).
QByteArray byteOrderMark(Encoding encoding);
// Looks for a UTF-8, UTF-16LE or UTF-16BE byte-order mark at the start of bytes. Returns its
// encoding and sets *bomLength to its length; without a mark *bomLength is 0 and the result is
// Encoding::Default. bomLength may be null.
Encoding detectBom(const QByteArray& bytes, int* bomLength);
// Decodes by byte-order mark when there is one (the mark is dropped), otherwise with fallback.
// This is how the Windows string lists load files.
QString decodeAuto(const QByteArray& bytes, Encoding fallback);

// True when bytes are well-formed UTF-8 (a UTF-8 byte-order mark is allowed); pure ASCII is.
bool isValidUtf8(const QByteArray& bytes);

// The encoding of a text file's bytes as the scripts' string lists read them: a byte-order mark
// decides (*bomLength gets its length, else 0); without one, bytes that are valid UTF-8 and not
// all 7-bit are UTF-8; anything else is fallback (the caller's code page). Windows-1252 text with
// letters above 127 is practically never valid UTF-8, so such files keep reading as before.
// bomLength may be null.
Encoding detectTextEncoding(const QByteArray& bytes, Encoding fallback, int* bomLength = nullptr);
// Decodes by detectTextEncoding (a byte-order mark is dropped).
QString decodeText(const QByteArray& bytes, Encoding fallback);

// True when encoding holds every character of text: encoding and decoding give it back whole.
bool canEncode(const QString& text, Encoding encoding);

} // namespace qz::text
