// What the two workbook targets share: the read limits of the fuzzing runs (small, so that a
// zip bomb or a huge stream ends in the limit's error quickly) and a walk over every cell read.
#pragma once

#include "platform/workbook/workbook_io.h"

namespace qz::fuzz {

inline qz::workbook::ReadLimits fuzzReadLimits() {
    qz::workbook::ReadLimits limits;
    limits.maxEntrySize = 4 << 20;
    limits.maxTotalSize = 16 << 20;
    limits.maxEntries = 1000;
    limits.maxSheets = 64;
    return limits;
}

inline void walkWorkbook(const qz::workbook::Workbook& wb) {
    for (const qz::workbook::Sheet& sheet : wb.sheets) {
        (void)sheet.rowCount();
        (void)sheet.lastColumn();
        for (const auto& [row, cells] : sheet.rows())
            for (const auto& [col, cell] : cells)
                (void)sheet.cell(row, col);
    }
}

} // namespace qz::fuzz
