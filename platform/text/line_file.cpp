#include "platform/text/line_file.h"

#include <QFile>
#include <QSaveFile>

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

} // namespace

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != kCR && c != kLF) continue;
        lines.append(text.mid(start, i - start));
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
    if (file.error() != QFileDevice::NoError) {
        throw TextFileError(path, readMessage(path, file.errorString()), file.errorString());
    }
    return bytes;
}

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes a temporary file beside the target, syncs it and renames it over the
    // target on commit; it keeps the mode of an existing file and writes through symlinks.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw TextFileError(path, writeMessage(path, file.errorString()), file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw TextFileError(path, writeMessage(path, reason), reason);
    }
}

QStringList loadLines(const QString& path, Encoding fallback) {
    return splitLines(loadText(path, fallback));
}

void saveLines(const QString& path, const QStringList& lines, Encoding encoding, bool withBom) {
    QString text;
    qsizetype length = 0;
    for (const QString& line : lines)
        length += line.size() + 2;
    text.reserve(length);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    saveText(path, text, encoding, withBom);
}

QString loadText(const QString& path, Encoding fallback) {
    return decodeAuto(readFileBytes(path), fallback);
}

void saveText(const QString& path, const QString& text, Encoding encoding, bool withBom) {
    writeFileAtomic(path, encode(text, encoding, withBom));
}

} // namespace qz::text
