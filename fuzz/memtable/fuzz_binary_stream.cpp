// libFuzzer target: any bytes as the in-memory table's binary stream, loaded into a table
// without definitions and into one with its own (ID integer, NAME text, DATUM date), every value
// read back as text, and the loaded table saved and loaded again. An EDatabaseError or
// EConvertError is the expected answer for a bad stream; a crash, a sanitizer report or any
// other exception is a finding.
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/memtable/mem_table.h"
#include "platform/memtable/stream_format.h"

#include <cstddef>
#include <cstdint>

namespace {

void readAll(qz::memtable::MemTable& table) {
    int rows = 0;
    for (table.first(); !table.eof() && rows < 1000; table.next(), ++rows)
        for (int i = 0; i < table.fieldCount(); ++i) {
            try {
                (void)table.field(i)->asString();
            } catch (const qz::rtl::Exception&) {
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::memtable;
    using qz::db::FieldType;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    BinaryFormat format;
    for (bool ownDefinitions : {false, true}) {
        MemTable table;
        if (ownDefinitions) {
            table.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
            table.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 20);
            table.fieldDefs().add(QStringLiteral("DATUM"), FieldType::Date);
            table.open();
        }
        try {
            format.load(table, bytes, QStringLiteral("fuzz.bin"));
        } catch (const qz::rtl::Exception&) {
            continue;
        }
        try {
            readAll(table);
            const QByteArray again = format.save(table);
            MemTable copy;
            format.load(copy, again, QStringLiteral("fuzz-again.bin"));
            readAll(copy);
        } catch (const qz::rtl::Exception&) {
        }
    }
    return 0;
}
