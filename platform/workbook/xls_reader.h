// Inside the workbook readers: what the xlsx and the old .xls reader share.
#pragma once

#include "platform/workbook/workbook_io.h"

namespace qz::workbook::detail {

// Raises EWorkbookError "Cannot read spreadsheet '<file>': <why>".
[[noreturn]] void readFail(const QString& file, const QString& why);

// A number format built into the file formats, by id (empty for "General" and unknown ids).
QString builtinNumberFormat(int id);

// The old binary .xls (BIFF5 and BIFF8 in an OLE2 compound file): sheet names, values, dates
// (by the number format of the cell's XF), formula results and the 1904 date system. Every
// sector number, record length and string length is checked against the bytes it refers to;
// a damaged file raises EWorkbookError naming the file and what is damaged. The file's size
// counts against limits.maxTotalSize, the workbook stream's against limits.maxEntrySize, the
// compound file's directory entries against limits.maxEntries and the sheets against
// limits.maxSheets. Cell formats read as the default format.
Workbook readXls(const QString& file, const ReadLimits& limits);

} // namespace qz::workbook::detail
