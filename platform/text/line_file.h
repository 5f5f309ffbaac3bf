// Text files read and written like the Windows string lists: a byte-order mark decides the
// encoding when present, otherwise the caller's fallback; CR, LF and CR LF each end a line; lines
// are written with CR LF. Every save replaces the file by name (qz::fs::ReplacingFile): a new file
// in the same folder is renamed over the name, so readers see the old or the new content, never
// half of it, and a symbolic link under the name is replaced, never written through; an existing
// file's mode is kept.
#pragma once

#include "platform/fs/file_ops.h"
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

// Files of the scripts' string lists, read and written so that no character is lost while files
// of ANSI peers read and write as before:
// - Reading: a byte-order mark decides; without one, bytes that are valid UTF-8 and not all 7-bit
//   are UTF-8, anything else is in the ANSI code page (Windows-1252 text with umlauts or other
//   letters above 127 is practically never valid UTF-8, so such files read as they always did).
// - Writing: the ANSI code page when it holds every character and the text is no XML document
//   declared as UTF-8; otherwise UTF-8 with a byte-order mark, which the reading above and the
//   Windows string lists recognise. An XML declaration without an encoding declares UTF-8 too.
QStringList loadStringListFile(const QString& path);
void saveStringListFile(const QString& path, const QStringList& lines);
// The encoding saveStringListFile writes text in (Ansi, or Utf8 with a byte-order mark).
Encoding stringListFileEncoding(const QString& text);

// Raw file access with the same errors, for layers that do their own decoding.
QByteArray readFileBytes(const QString& path);
void writeFileAtomic(const QString& path, const QByteArray& bytes, const qz::fs::ReplaceOptions& options = {});

} // namespace qz::text
