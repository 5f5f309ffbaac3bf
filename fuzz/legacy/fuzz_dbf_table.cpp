// The dBASE reader: the input split into a table and its memo file (support/fuzz_files.h), the
// memo file under both names (.dbt, .fpt); every field of every record is read as bytes and as a
// value. EDatabaseError is the reader's answer to damaged files; anything else is a finding.
#include "fuzz/support/fuzz_files.h"
#include "platform/legacy/dbf_table.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString table = qz::fuzz::fuzzPath(QStringLiteral("table.dbf"));
    static const QString dbt = qz::fuzz::fuzzPath(QStringLiteral("table.dbt"));
    static const QString fpt = qz::fuzz::fuzzPath(QStringLiteral("table.fpt"));
    const auto [dbf, memo] = qz::fuzz::splitFuzzInput(data, size);
    if (!qz::fuzz::writeFuzzFile(table, dbf) || !qz::fuzz::writeFuzzFile(dbt, memo) ||
        !qz::fuzz::writeFuzzFile(fpt, memo))
        return 0;
    try {
        qz::legacy::DbfTable t(table);
        (void)t.fieldNames();
        const int fields = int(t.fields().size());
        for (int r = 0; r < t.recordCount(); ++r) {
            for (int f = 0; f < fields; ++f) {
                try {
                    (void)t.bytes(r, f);
                    (void)t.value(r, f);
                } catch (const qz::db::EDatabaseError&) {
                    // a damaged field; the others of the record still read
                }
            }
        }
        for (int r = 0; r < t.rawRecordCount(); ++r)
            (void)t.isDeletedRaw(r);
    } catch (const qz::db::EDatabaseError&) {
    }
    return 0;
}
