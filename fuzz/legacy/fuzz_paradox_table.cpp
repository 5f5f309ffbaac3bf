// The Paradox reader (pxlib under our checks): the input split into a table and its memo file
// (support/fuzz_files.h); the table is opened, which reads every record, and every field of
// every record is read. EDatabaseError is the reader's answer to damaged files; anything else
// is a finding.
#include "fuzz/support/fuzz_files.h"
#include "platform/db/field.h"
#include "platform/legacy/paradox_table.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString table = qz::fuzz::fuzzPath(QStringLiteral("TABLE.DB"));
    static const QString memo = qz::fuzz::fuzzPath(QStringLiteral("TABLE.MB"));
    const auto [db, mb] = qz::fuzz::splitFuzzInput(data, size);
    if (!qz::fuzz::writeFuzzFile(table, db) || !qz::fuzz::writeFuzzFile(memo, mb)) return 0;
    qz::legacy::ParadoxTable t;
    t.setDatabaseName(qz::fuzz::fuzzFolder());
    t.setTableName(QStringLiteral("table"));
    try {
        t.open();
        for (t.first(); !t.eof(); t.next())
            for (int f = 0; f < t.fieldCount(); ++f)
                (void)t.field(f)->value();
    } catch (const qz::db::EDatabaseError&) {
    }
    return 0;
}
