// The workbook reader as the spreadsheet container calls it (loadWorkbook: the format by the
// content, xlsx through libzip and pugixml) under small read limits. EWorkbookError is the
// reader's answer to damaged files; anything else is a finding.
#include "fuzz/support/fuzz_files.h"
#include "fuzz/workbook/fuzz_workbook.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString file = qz::fuzz::fuzzPath(QStringLiteral("book.xlsx"));
    if (!qz::fuzz::writeFuzzFile(file, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    try {
        qz::fuzz::walkWorkbook(qz::workbook::loadWorkbook(file, qz::fuzz::fuzzReadLimits()));
    } catch (const qz::workbook::EWorkbookError&) {
    }
    return 0;
}
