/*
 * Turns text files into lines or whole texts and back. Loading reads all bytes, decodes them
 * through the codec and, for the line functions, splits the result. Saving joins the lines,
 * encodes the text in memory and hands the finished bytes to writeFileAtomic. The string list pair
 * picks its encoding itself, from the bytes when reading and from the characters when writing,
 * where the other functions leave that to the caller.
 */
#include "platform/text/line_file.h"

#include <QFile>
#include <QRegularExpression>

namespace qz::text {

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

QString readMessage(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot read file %1: %2").arg(path, reason);
}

QString writeMessage(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write file %1: %2").arg(path, reason);
}

// The reserve counts two extra units a line for its CR LF. The last line gets one too, so
// splitLines gives back the same list, provided no line itself holds a CR or LF.
QString joinLines(const QStringList& lines) {
    QString text;
    qsizetype length = 0;
    for (const QString& line : lines)
        length += line.size() + 2;
    text.reserve(length);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

// True for a text that opens with an XML declaration naming UTF-8 or no encoding (which means
// UTF-8 as well): its bytes must be UTF-8 whatever characters it holds.
bool declaresUtf8Xml(const QString& text) {
    static const QRegularExpression declaration(QStringLiteral(R"(^\x{FEFF}?\s*<\?xml\s[^>]*?\?>)"));
    static const QRegularExpression encoding(QStringLiteral(R"(\sencoding\s*=\s*["']([^"']*)["'])"));
    // Only the first 512 units are searched, so the cost does not grow with the text; a
    // declaration counts only if it closes within them.
    const QRegularExpressionMatch d = declaration.match(QStringView(text).left(512));
    if (!d.hasMatch()) return false;
    const QRegularExpressionMatch e = encoding.match(d.captured(0));
    return !e.hasMatch() || e.captured(1).trimmed().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != kCR && c != kLF) continue;
        lines.append(text.mid(start, i - start));
        // Steps over the LF of a pair, which would otherwise end an extra empty line: a CR LF b CR
        // CR gives "a", "b" and "".
        if (c == kCR && i + 1 < size && text[i + 1] == kLF) ++i;
        start = i + 1;
    }
    if (start < size) lines.append(text.mid(start));
    return lines;
}

QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TextFileError(path, readMessage(path, file.errorString()), file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so a read that broke off shows only here.
    if (file.error() != QFileDevice::NoError) {
        throw TextFileError(path, readMessage(path, file.errorString()), file.errorString());
    }
    return bytes;
}

void writeFileAtomic(const QString& path, const QByteArray& bytes, const qz::fs::ReplaceOptions& options) {
    qz::fs::ReplacingFile file(path, options);
    if (!file.open() || !file.write(bytes.constData(), bytes.size()) || !file.commit()) {
        const QString reason = file.reason();
        throw TextFileError(path, writeMessage(path, reason), reason);
    }
}

QStringList loadLines(const QString& path, Encoding fallback) {
    return splitLines(loadText(path, fallback));
}

void saveLines(const QString& path, const QStringList& lines, Encoding encoding, bool withBom) {
    saveText(path, joinLines(lines), encoding, withBom);
}

QStringList loadStringListFile(const QString& path) {
    return splitLines(decodeText(readFileBytes(path), Encoding::Ansi));
}

Encoding stringListFileEncoding(const QString& text) {
    return !declaresUtf8Xml(text) && canEncode(text, Encoding::Ansi) ? Encoding::Ansi : Encoding::Utf8;
}

void saveStringListFile(const QString& path, const QStringList& lines) {
    const QString text = joinLines(lines);
    const Encoding encoding = stringListFileEncoding(text);
    saveText(path, text, encoding, encoding == Encoding::Utf8);
}

// Without a byte-order mark the fallback applies at once; unlike loadStringListFile, nothing here
// tests the bytes for UTF-8.
QString loadText(const QString& path, Encoding fallback) {
    return decodeAuto(readFileBytes(path), fallback);
}

// The text is encoded before the file is touched, so a CodePageError leaves the file as it was.
void saveText(const QString& path, const QString& text, Encoding encoding, bool withBom) {
    writeFileAtomic(path, encode(text, encoding, withBom));
}

} // namespace qz::text
