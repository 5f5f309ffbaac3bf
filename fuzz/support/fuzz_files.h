// Files for the targets whose readers take files: one folder per fuzzing process (in /dev/shm
// where there is one, so writes and syncs cost no disk), removed when the process ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qz::fuzz {

inline const QString& fuzzFolder() {
    static const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/qzfuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

inline QString fuzzPath(const QString& name) {
    return QDir(fuzzFolder()).filePath(name);
}

// Writes the bytes as the file (replacing it); false when it cannot be written.
inline bool writeFuzzFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A table and its memo file from one input: the first 4 bytes (little endian) give the length
// of the table's bytes (modulo what follows them), the rest is the memo file.
inline std::pair<QByteArray, QByteArray> splitFuzzInput(const uint8_t* data, size_t size) {
    if (size < 4) return {QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), QByteArray()};
    const uint32_t stated =
        uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
    const size_t rest = size - 4;
    const size_t first = stated % (rest + 1);
    const char* p = reinterpret_cast<const char*>(data) + 4;
    return {QByteArray(p, qsizetype(first)), QByteArray(p + first, qsizetype(rest - first))};
}

} // namespace qz::fuzz
