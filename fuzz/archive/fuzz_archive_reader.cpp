// The archive reader as the restore uses it: entries, comment, password test and extraction
// of every entry into a folder of its own (emptied after each input), with paths or flat (the
// input's last bit chooses). ArchiveError is the reader's answer to damaged archives; anything
// else is a finding, and so is any file outside the target folder, a symbolic link, a written
// file that is not where the reader says, or a temporary file left behind.
#include "fuzz/support/fuzz_files.h"
#include "platform/archive/archive_reader.h"

#include <QDirIterator>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void archiveFinding(const QString& what) {
    std::fprintf(stderr, "archive reader: %s\n", qPrintable(what));
    std::abort();
}

// Everything in the process's folder must be the archive, the target folder or below it.
void checkFolder(const QString& archive, const QString& target, bool failed) {
    QDirIterator it(qz::fuzz::fuzzFolder(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) archiveFinding(QStringLiteral("symbolic link %1").arg(path));
        if (path == archive || path == target) continue;
        if (!path.startsWith(target + QLatin1Char('/')))
            archiveFinding(QStringLiteral("outside the target: %1").arg(path));
        if (failed && path.endsWith(QLatin1String(".qztmp")))
            archiveFinding(QStringLiteral("temporary file left: %1").arg(path));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString archive = qz::fuzz::fuzzPath(QStringLiteral("restore.zip"));
    static const QString target = qz::fuzz::fuzzPath(QStringLiteral("staging"));
    if (!qz::fuzz::writeFuzzFile(archive, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    qz::archive::ReadLimits limits;
    limits.maxEntries = 1000;
    limits.maxEntrySize = 4 << 20;
    limits.maxTotalSize = 16 << 20;
    const bool keepPaths = size == 0 || (data[size - 1] & 1) == 0;
    bool failed = false;
    bool namedLikeTemporary = false; // an entry of its own may end in ".qztmp"
    try {
        qz::archive::ArchiveReader reader(archive, limits);
        (void)reader.comment();
        bool encrypted = false;
        for (const auto& e : reader.entries()) {
            encrypted = encrypted || e.encrypted;
            namedLikeTemporary = namedLikeTemporary || e.name.endsWith(QLatin1String(".qztmp"));
            (void)qz::archive::ArchiveReader::isSafeEntryName(e.name);
        }
        if (encrypted) {
            (void)reader.passwordFits(); // without a password
            reader.setPassword("fuzz-password");
            (void)reader.passwordFits();
        }
        const QStringList written = reader.extractAll(target, keepPaths);
        for (const QString& file : written) {
            const QString clean = QDir::cleanPath(file);
            if (!clean.startsWith(target + QLatin1Char('/')))
                archiveFinding(QStringLiteral("written outside the target: %1").arg(file));
            if (!QFileInfo(clean).isFile() || QFileInfo(clean).isSymLink())
                archiveFinding(QStringLiteral("not written as a file: %1").arg(file));
        }
    } catch (const qz::archive::ArchiveError&) {
        failed = true;
    }
    checkFolder(archive, target, failed && !namedLikeTemporary);
    QDir(target).removeRecursively();
    return 0;
}
