// The live update's gzip unpacking: the bytes are a downloaded ".gzip" file, unpacked into a
// folder of its own as the download does (stored names plus ".update", lower case). Damaged data
// and refused names are reported in the result, never raised; afterwards the folder holds only
// finished ".update" files (no temporary file, nothing outside it). Any exception, crash or
// sanitizer report is a finding.
#include "liveupdate/update_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {
QTemporaryDir* gunzipWork() {
    // In memory where the system offers it: every run writes, syncs and renames its files.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/qz-fuzz-gunzip-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/qz-fuzz-gunzip-XXXXXX"));
    return &dir;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTemporaryDir& work = *gunzipWork();
    if (!work.isValid()) abort();
    const QString source = work.filePath(QStringLiteral("vrax3.bin.gzip"));
    const QString dest = work.filePath(QStringLiteral("out/"));
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            abort();
    }
    const qz::liveupdate::GunzipResult r =
        qz::liveupdate::gunzipFile(source, dest, QStringLiteral(".UPDATE"));
    if (r.ok() && (r.items < 1 || !QFile::exists(r.lastFile))) abort();
    const QStringList left = QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left)
        if (!name.endsWith(QLatin1String(".update"))) abort(); // a temporary or stray file
    if (QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 2)
        abort();
    return 0;
}
