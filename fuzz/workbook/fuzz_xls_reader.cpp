// The old binary .xls reader (compound file and BIFF records) directly, so that inputs whose
// signature the fuzzer changed still reach it, under small read limits. EWorkbookError is the
// reader's answer to damaged files; anything else is a finding.
#include "fuzz/support/fuzz_files.h"
#include "fuzz/workbook/fuzz_workbook.h"
#include "platform/workbook/xls_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString file = qz::fuzz::fuzzPath(QStringLiteral("book.xls"));
    if (!qz::fuzz::writeFuzzFile(file, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    try {
        qz::fuzz::walkWorkbook(qz::workbook::detail::readXls(file, qz::fuzz::fuzzReadLimits()));
    } catch (const qz::workbook::EWorkbookError&) {
    }
    return 0;
}
