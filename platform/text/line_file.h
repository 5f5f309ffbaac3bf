// Text files read and written like the Windows string lists: a byte-order mark decides the
// encoding when present, otherwise the caller's fallback; CR, LF and CR LF each end a line; lines
// are written with CR LF. Every save is atomic: a temporary file in the same folder is renamed
// over the target, so readers see the old or the new content, never half of it; an existing
// file's mode is kept.
#pragma once

#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"

#include <QStringList>
#include <stdexcept>

namespace qz::text {

// A file that could not be read or written. message() names the file and the system's reason.
class TextFileError : public qz::rtl::EInOutError {
public:
    using EInOutError::EInOutError;
};

// Splits text into lines: CR, LF and CR LF each end a line; a final line end adds no empty line.
QStringList splitLines(const QString& text);

QStringList loadLines(const QString& path, Encoding fallback = Encoding::Ansi);
// Writes every line followed by CR LF; withBom as for encode().
void saveLines(const QString& path, const QStringList& lines, Encoding encoding, bool withBom = false);

// The whole file as one text (byte-order mark dropped), and its counterpart writing text as it is.
QString loadText(const QString& path, Encoding fallback = Encoding::Ansi);
void saveText(const QString& path, const QString& text, Encoding encoding, bool withBom = false);

// Raw file access with the same errors, for layers that do their own decoding.
QByteArray readFileBytes(const QString& path);
void writeFileAtomic(const QString& path, const QByteArray& bytes);

} // namespace qz::text
