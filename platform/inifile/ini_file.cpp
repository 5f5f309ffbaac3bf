/*
 * Reads and edits INI files as plain lists of lines. Lookups and changes load the whole file into
 * a Document, through readForLookup or readForChange, and classify its lines with parseLine as
 * they search; findSection returns a Range of line indices and findKey searches inside it. A
 * change touches just the lines concerned in that Document, and save writes it out with the
 * encoding, byte-order mark and line break recorded in it. Between calls an IniFile holds only its
 * path and file mode. Indices in a Range go stale once lines are inserted or removed.
 */
#include "platform/inifile/ini_file.h"

#include "platform/text/line_file.h"
#include "platform/text/text_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <limits>
#include <optional>
#include <utility>

namespace qz::inifile {

namespace {

using text::Encoding;

const QString kCRLF = QStringLiteral("\r\n");

// The file's lines and how to write them back as they came.
struct Document {
    // Held without their line breaks, since save puts lineEnd after each of them.
    QStringList lines;
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    QString lineEnd = kCRLF;
};

// Other also covers malformed lines: searches pass over them, but they stay in Document::lines and
// so are written back.
enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    QString value; // trimmed, keys only
};

// Splits at the first "=" and strips neither quotes nor trailing comments: " Path = C:\a=b ; x "
// gives key "Path" and value "C:\a=b ; x".
ParsedLine parseLine(const QString& line) {
    const QString t = line.trimmed();
    if (t.isEmpty() || t.front() == u';' || t.front() == u'#') return {};
    if (t.front() == u'[') {
        const qsizetype close = t.indexOf(u']');
        // A header without "]" counts as Other, so it does not end the section above it.
        if (close < 0) return {};
        return {LineKind::Section, t.mid(1, close - 1).trimmed(), {}};
    }
    const qsizetype eq = t.indexOf(u'=');
    // Covers both a line without "=" (-1) and one that starts with it (0), which has no key name.
    if (eq <= 0) return {};
    QString key = t.left(eq).trimmed();
    if (key.isEmpty()) return {};
    return {LineKind::Key, std::move(key), t.mid(eq + 1).trimmed()};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A section: its header line and the index one past its last line.
struct Range {
    qsizetype header = 0;
    qsizetype end = 0;
};

// Blank lines and comments before the next header belong to this section: for "[A]", "x=1", "",
// "[B]" and header 0 the result is 3.
qsizetype sectionEnd(const Document& doc, qsizetype header) {
    qsizetype i = header + 1;
    while (i < doc.lines.size() && parseLine(doc.lines[i]).kind != LineKind::Section)
        ++i;
    return i;
}

std::optional<Range> findSection(const Document& doc, const QString& section, qsizetype from = 0) {
    for (qsizetype i = from; i < doc.lines.size(); ++i) {
        const ParsedLine p = parseLine(doc.lines[i]);
        if (p.kind == LineKind::Section && sameName(p.name, section)) return Range{i, sectionEnd(doc, i)};
    }
    return std::nullopt;
}

// Index of the first line of key in the range, or -1.
qsizetype findKey(const Document& doc, const Range& range, const QString& key, ParsedLine* parsed = nullptr) {
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        ParsedLine p = parseLine(doc.lines[i]);
        if (p.kind == LineKind::Key && sameName(p.name, key)) {
            // Set only on a match; when -1 is returned the caller's ParsedLine is unchanged.
            if (parsed) *parsed = std::move(p);
            return i;
        }
    }
    return -1;
}

// The first break found decides for the whole file; content without a break gets CR LF.
QString detectLineEnd(const QString& content) {
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] == u'\n') return QStringLiteral("\n");
        if (content[i] == u'\r') {
            return (i + 1 < content.size() && content[i + 1] == u'\n') ? kCRLF : QStringLiteral("\r");
        }
    }
    return kCRLF;
}

Document parseDocument(const QByteArray& bytes) {
    Document doc;
    int bomLength = 0;
    const Encoding byBom = text::detectBom(bytes, &bomLength);
    if (bomLength > 0) {
        doc.encoding = byBom;
        doc.bom = true;
    } else {
        // Plain ASCII is valid UTF-8 as well, so such a file counts as UTF-8 and can take any
        // character later without a change of encoding.
        doc.encoding = text::isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Ansi;
    }
    const QString content = text::decode(bytes, doc.encoding);
    doc.lineEnd = detectLineEnd(content);
    doc.lines = text::splitLines(content);
    return doc;
}

// Reads for a lookup: a file that is missing or cannot be read is empty.
Document readForLookup(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parseDocument(file.readAll());
}

// Reads for a change: a missing file is a new empty one, but a file that exists and cannot be
// read is an error, since writing would replace content that was never seen.
Document readForChange(const QString& path) {
    // A link under the name is replaced by the save, so it is not read either: its target's
    // content would otherwise be copied into the new file (a private file into a shared folder).
    if (QFileInfo(path).isSymLink() || !QFile::exists(path)) return {};
    try {
        return parseDocument(text::readFileBytes(path));
    } catch (const text::TextFileError& e) {
        throw IniFileError(path, e.message(), e.reason());
    }
}

void save(const QString& path, const Document& doc, int fileMode) {
    // join puts breaks only between lines, so the last line gets its own below; a document without
    // lines gets none.
    QString content = doc.lines.join(doc.lineEnd);
    if (!doc.lines.isEmpty()) content += doc.lineEnd;
    try {
        qz::fs::ReplaceOptions options;
        options.mode = fileMode;
        text::writeFileAtomic(path, text::encode(content, doc.encoding, doc.bom), options);
    } catch (const text::TextFileError& e) {
        throw IniFileError(path, e.message(), e.reason());
    }
}

// A break inside a name or value would become a line of its own on the next read: the value
// "1\n[B]" would start a section.
bool hasLineBreak(const QString& s) {
    return s.contains(u'\r') || s.contains(u'\n');
}

// Why a name or value cannot be written into a profile file, or empty when it can.
QString invalidEntry(const QString& section, const QString& key, const QString& value) {
    if (section.isEmpty() || hasLineBreak(section) || section.contains(u']')) {
        return QStringLiteral("invalid section name \"%1\"").arg(section);
    }
    // These keys would not read back as written: key "a=b" with value "1" would parse as key "a"
    // with value "b=1", and a leading ";", "#" or "[" would hide the line from findKey. The empty
    // test comes first because front() needs a character.
    if (key.isEmpty() || hasLineBreak(key) || key.contains(u'=') || key.front() == u';' ||
        key.front() == u'#' || key.front() == u'[') {
        return QStringLiteral("invalid key name \"%1\"").arg(key);
    }
    if (hasLineBreak(value)) return QStringLiteral("value of key \"%1\" contains a line break").arg(key);
    return {};
}

// Encodes and decodes again; a character that the code page lacks does not survive the round trip.
bool ansiCanHold(const QString& s) {
    return text::decode(text::encode(s, Encoding::Ansi), Encoding::Ansi) == s;
}

// The part of a key line up to where its value starts, so a rewrite keeps the key's spelling
// and the spacing around "=".
QString keyLinePrefix(const QString& line) {
    // The line must hold a "=", as the lines found by findKey do. "  Name =  old" gives "  Name =
    // ", to which the new value is appended.
    qsizetype i = line.indexOf(u'=') + 1;
    while (i < line.size() && line[i].isSpace())
        ++i;
    return line.left(i);
}

// The limit is tested after each digit, and the callers' limits fit in 32 bits, so the next
// multiplication cannot overflow 64 bits. *out is written only on success.
bool parseDigits(QStringView digits, int base, quint64 limit, quint64* out) {
    if (digits.isEmpty() || digits.size() > 20) return false;
    quint64 value = 0;
    for (const QChar c : digits) {
        // A character that is no digit at all maps to base, which the test below rejects just like
        // a digit too large for the base.
        const int digit = (c >= u'0' && c <= u'9')   ? c.unicode() - u'0'
                          : (c >= u'a' && c <= u'f') ? c.unicode() - u'a' + 10
                          : (c >= u'A' && c <= u'F') ? c.unicode() - u'A' + 10
                                                     : base;
        if (digit >= base) return false;
        value = value * quint64(base) + quint64(digit);
        if (value > limit) return false;
    }
    *out = value;
    return true;
}

// Decimal with optional sign, or hexadecimal after "$" or "0x" (32 bits, taken as signed).
std::optional<int> parseInteger(const QString& s) {
    QStringView v(s);
    bool negative = false;
    if (!v.isEmpty() && (v.front() == u'-' || v.front() == u'+')) {
        negative = v.front() == u'-';
        v = v.mid(1);
    }
    quint64 magnitude = 0;
    if (v.startsWith(u'$') || v.startsWith(u"0x", Qt::CaseInsensitive)) {
        if (!parseDigits(v.mid(v.front() == u'$' ? 1 : 2), 16, std::numeric_limits<quint32>::max(),
                         &magnitude)) {
            return std::nullopt;
        }
        // The bit pattern is kept, so $FFFFFFFF gives -1.
        const int value = int(quint32(magnitude));
        // Negated as unsigned because the smallest int has no positive counterpart: -$80000000
        // stays -2147483648 instead of overflowing.
        return negative ? int(0u - quint32(value)) : value;
    }
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<int>::max()) + 1 : std::numeric_limits<int>::max();
    if (!parseDigits(v, 10, limit, &magnitude)) return std::nullopt;
    return negative ? int(-qint64(magnitude)) : int(magnitude);
}

// An empty optional means that the section or key is absent. A line "key=" gives an empty string
// instead, so readString returns that and not the default, and valueExists is true.
std::optional<QString> lookup(const QString& path, const QString& section, const QString& key) {
    const Document doc = readForLookup(path);
    const std::optional<Range> range = findSection(doc, section.trimmed());
    if (!range) return std::nullopt;
    ParsedLine parsed;
    if (findKey(doc, *range, key.trimmed(), &parsed) < 0) return std::nullopt;
    return parsed.value;
}

} // namespace

IniFile::IniFile(QString path, int fileMode) : path_(std::move(path)), fileMode_(fileMode) {}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
    return lookup(path_, section, key).value_or(defaultValue);
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    const std::optional<QString> value = lookup(path_, section, key);
    if (!value) return defaultValue;
    // The whole value must be a number: "5 ; x" gives the default, not 5.
    return parseInteger(*value).value_or(defaultValue);
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// Names are checked in trimmed form before the file is read, so a refused entry leaves it alone.
// The value is written untrimmed.
void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    const QString problem = invalidEntry(sectionName, keyName, value);
    if (!problem.isEmpty()) {
        throw IniFileError(path_, QStringLiteral("Cannot write file %1: %2").arg(path_, problem), problem);
    }

    Document doc = readForChange(path_);
    // An ANSI file cannot hold every character; rather than turn them into "?", the file
    // becomes UTF-8, which keeps all of its existing text as well.
    if (doc.encoding == Encoding::Ansi && !ansiCanHold(sectionName + keyName + value)) {
        // No byte-order mark is added; the next parseDocument recognises the file by its valid
        // UTF-8.
        doc.encoding = Encoding::Utf8;
    }

    const std::optional<Range> range = findSection(doc, sectionName);
    if (!range) {
        doc.lines.append(u'[' + sectionName + u']');
        doc.lines.append(keyName + u'=' + value);
    } else if (const qsizetype index = findKey(doc, *range, keyName); index >= 0) {
        // Changes the first matching line, the one lookup reads; later duplicates of the key stay
        // as they are.
        doc.lines[index] = keyLinePrefix(doc.lines[index]) + value;
    } else {
        // Steps back over trailing blank lines but never above the header: for "[A]", "x=1", "",
        // "[B]" it goes from 3 to 2, so the key lands right after "x=1".
        qsizetype insertAt = range->end;
        while (insertAt > range->header + 1 && doc.lines[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        doc.lines.insert(insertAt, keyName + u'=' + value);
    }
    save(path_, doc, fileMode_);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    return lookup(path_, section, key).has_value();
}

bool IniFile::sectionExists(const QString& section) const {
    return findSection(readForLookup(path_), section.trimmed()).has_value();
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    // Without this return a missing file would merely read as an empty document; there is nothing
    // to delete either way.
    if (!QFile::exists(path_)) return;
    Document doc = readForChange(path_);
    const std::optional<Range> range = findSection(doc, section.trimmed());
    if (!range) return;
    const QString keyName = key.trimmed();
    bool changed = false;
    // Runs backwards so that removing a line does not shift the ones still to be visited.
    for (qsizetype i = range->end - 1; i > range->header; --i) {
        const ParsedLine p = parseLine(doc.lines[i]);
        if (p.kind == LineKind::Key && sameName(p.name, keyName)) {
            doc.lines.removeAt(i);
            changed = true;
        }
    }
    if (changed) save(path_, doc, fileMode_);
}

void IniFile::eraseSection(const QString& section) {
    if (!QFile::exists(path_)) return;
    Document doc = readForChange(path_);
    const QString sectionName = section.trimmed();
    bool changed = false;
    // After a removal the index of the old header holds the line that followed the section, so the
    // search resumes there. With "[A]", "x=1", "[B]", "[A]" the first pass removes two lines and
    // the next finds "[A]" at 1.
    for (std::optional<Range> range = findSection(doc, sectionName); range;
         range = findSection(doc, sectionName, range->header)) {
        doc.lines.remove(range->header, range->end - range->header);
        changed = true;
    }
    if (changed) save(path_, doc, fileMode_);
}

QStringList IniFile::readSections() const {
    const Document doc = readForLookup(path_);
    QStringList names;
    QSet<QString> seen;
    for (const QString& line : doc.lines) {
        const ParsedLine p = parseLine(line);
        // A header "[]" is a section to parseLine, but it has no name to list.
        if (p.kind != LineKind::Section || p.name.isEmpty()) continue;
        if (seen.contains(p.name.toCaseFolded())) continue;
        seen.insert(p.name.toCaseFolded());
        names.append(p.name);
    }
    return names;
}

QStringList IniFile::readSection(const QString& section) const {
    QStringList keys;
    for (const auto& entry : readSectionValues(section))
        keys.append(entry.first);
    return keys;
}

QList<QPair<QString, QString>> IniFile::readSectionValues(const QString& section) const {
    const Document doc = readForLookup(path_);
    QList<QPair<QString, QString>> entries;
    const std::optional<Range> range = findSection(doc, section.trimmed());
    if (!range) return entries;
    QSet<QString> seen;
    for (qsizetype i = range->header + 1; i < range->end; ++i) {
        ParsedLine p = parseLine(doc.lines[i]);
        if (p.kind != LineKind::Key) continue;
        const QString folded = p.name.toCaseFolded();
        // Keeps the first of several equal keys, as findKey does, so these values agree with
        // lookup.
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        entries.append({std::move(p.name), std::move(p.value)});
    }
    return entries;
}

} // namespace qz::inifile
