// libFuzzer target: any bytes as a program file whose version is read (PE version resource or
// our ELF note). No answer is wrong; a crash, a sanitizer report, a time-out (the reader must
// stay bounded by the file size) or an exception is a finding.
#include "platform/fs/file_version.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("program.exe"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    (void)qz::fs::readFileVersion(path);
    return 0;
}
