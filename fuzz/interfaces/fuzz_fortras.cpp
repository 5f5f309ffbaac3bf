// The Fortras readers: the bytes up to the first NUL are a format description, the rest a
// Fortras data file; both are decoded as their files are (ANSI unless a byte-order mark says
// otherwise). The description is loaded; when it loads, the data lines are read into the data
// table, every stored value is read back through the value functions, and a record of every
// record code is written from the values read. One tqzFortras (its in-memory tables and SQL
// component) serves every run. qz::rtl::Exception (EConvertError among them) is the readers'
// answer to bad input; a crash, a sanitizer report or another exception is a finding.
#include "interfaces/qzFortrasSchnittstelleUnit.h"
#include "platform/text/line_file.h"
#include "platform/text/text_codec.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>

namespace {
QStringList fortrasLines(const char* data, size_t size) {
    return qz::text::splitLines(
        qz::text::decodeAuto(QByteArray(data, qsizetype(size)), qz::text::Encoding::Ansi));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tqzFortras fortras;
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
    const size_t descriptionSize = nul ? size_t(nul - bytes) : size;
    try {
        fortras.LoadFormatfromtStrings(fortrasLines(bytes, descriptionSize));
    } catch (const qz::rtl::Exception&) {
        return 0;
    }
    if (!nul) return 0;
    const QStringList lines = fortrasLines(nul + 1, size - descriptionSize - 1);
    int files = 0;
    try {
        files = fortras.readFortrasLines(lines);
    } catch (const qz::rtl::Exception&) {
    }
    if (files < 0) abort();
    qz::memtable::MemTable* table = fortras.qzmem_fortrasdaten();
    for (int r = 0; r < table->storageCount() && r < 50; ++r) {
        const auto& row = table->storageRecord(r);
        const int file = row[2].toInt(), bordero = row[4].toInt(), idx = row[5].toInt(),
                  counter = row[6].toInt();
        const QString code = row[3].toString(), field = row[8].toString();
        (void)fortras.Fortras_2_ERP_read_asstring(file, code, bordero, idx, counter);
        try {
            (void)fortras.Fortras_2_ERP_read_asinteger(file, code, bordero, idx, counter);
        } catch (const qz::rtl::Exception&) {
        }
        try {
            (void)fortras.Fortras_2_ERP_qzfield_asfloat(file, field, bordero, counter);
        } catch (const qz::rtl::Exception&) {
        }
    }
    // The writer over the same description: each code's fields from the first data line.
    for (const tqzFortras::CodeInfo& c : fortras.codes()) {
        QStringList values;
        for (const tqzFortras::FieldInfo& f : c.fields)
            values << (lines.isEmpty() ? QString() : lines.first().mid(f.vposition - 1, f.vlength));
        try {
            (void)fortras.GetFortras(c.vkennung, values);
        } catch (const qz::rtl::Exception&) {
        }
    }
    return 0;
}
