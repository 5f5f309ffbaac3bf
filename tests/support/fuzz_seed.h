// Seeds for the fuzz targets (fuzz/), written by the tests that build the files: only when
// QZ_FUZZ_SEED_DIR names a folder (the tests that call this skip otherwise). A table with its
// memo file is one seed: the table's length in 4 bytes (little endian), the table, the memo file
// (the form fuzz/support/fuzz_files.h splits).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace qz::test {

inline QString fuzzSeedFolder() {
    return qEnvironmentVariable("QZ_FUZZ_SEED_DIR");
}

inline bool writeFuzzSeed(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(fuzzSeedFolder());
    QFile f(QDir(fuzzSeedFolder()).filePath(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline bool writeFuzzSeed(const QString& name, const QByteArray& table, const QByteArray& memo) {
    QByteArray seed(4, '\0');
    for (int i = 0; i < 4; ++i)
        seed[i] = static_cast<char>((table.size() >> (8 * i)) & 0xFF);
    return writeFuzzSeed(name, seed + table + memo);
}

} // namespace qz::test
