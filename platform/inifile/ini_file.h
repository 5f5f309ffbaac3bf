// A Windows profile (INI) file with the semantics of the Windows profile calls.
//
// - Section and key names compare without case; the first matching section, and in it the first
//   matching key, wins. Names passed in are trimmed; values read are trimmed of blanks.
// - A line is a section header "[name]", a "key=value" line, or anything else (comments starting
//   with ";" or "#", blank lines, junk), which is kept as it is. Writes keep the order of all lines;
//   a new key goes to the end of its section (before the section's trailing blank lines), a new
//   section to the end of the file.
// - Nothing is cached: every read reads the file, every write is a read-modify-write of the
//   current content saved at once, replacing the file by name (qz::fs::ReplacingFile: a new file
//   in the same folder renamed over the name, so a symbolic link there is replaced, never written
//   through, nor read for the change: the new file holds only what is written; the file's mode is
//   kept unless the file has a mode of its own, see the constructor).
// - A missing or unreadable file reads as empty. A write that cannot be done throws IniFileError;
//   the file is then unchanged.
// - Encoding: a UTF-8 or UTF-16 byte-order mark decides; otherwise valid UTF-8 is read as UTF-8,
//   anything else in the ANSI code page. Writes keep the encoding, the byte-order mark and the line
//   ends (CR LF, LF or CR) of the file; a new file is UTF-8 without byte-order mark with CR LF.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qz::inifile {

// A write that failed. message() names the file and the reason (the system's error text, or the
// name or value that a profile file cannot hold); callers show it in a dialog.
class IniFileError : public qz::rtl::EInOutError {
public:
    using EInOutError::EInOutError;
};

class IniFile {
public:
    // fileMode: permission bits every save gives the file, also one made new (0600 for a file that
    // holds secrets: it is never readable by others, not even while it is written); -1 keeps the
    // mode of the file and gives a new one 0666 less the umask.
    explicit IniFile(QString path, int fileMode = -1);

    QString fileName() const { return path_; }

    QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // Decimal with optional sign, or hexadecimal with "$" or "0x"; anything else gives the default.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // The value read as integer: 0 is false, any other number true; non-numeric gives the default.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Section and key must be non-empty and fit on one line: no line breaks, no "]" in a section
    // name, no "=" in a key and no key starting with ";", "#" or "["; the value must not contain a
    // line break. Anything else throws IniFileError without touching the file.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    // Written as "1" or "0".
    void writeBool(const QString& section, const QString& key, bool value);

    bool valueExists(const QString& section, const QString& key) const;
    // True when the file has a header for the section, even an empty one.
    bool sectionExists(const QString& section) const;

    // Removes the key (every line of it in the section that reads see). No write when absent.
    void deleteKey(const QString& section, const QString& key);
    // Removes every section of that name with all its lines. No write when absent.
    void eraseSection(const QString& section);

    // Section names in file order, each name once (spelled as its first header).
    QStringList readSections() const;
    // Key names of the section in file order, each once.
    QStringList readSection(const QString& section) const;
    // Key names with the values that readString gives for them.
    QList<QPair<QString, QString>> readSectionValues(const QString& section) const;

private:
    QString path_;
    int fileMode_ = -1;
};

} // namespace qz::inifile
