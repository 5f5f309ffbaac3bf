// Reading and writing workbook files.
//
// saveWorkbook() writes xlsx content (through libxlsxwriter) whatever the name's suffix: nothing
// on this platform writes the old binary .xls, and spreadsheet programs open a file by its
// content. It writes into a temporary file beside the target and renames it over the target
// only when everything is written, so a failed save leaves the old file as it was and no
// temporary file behind. A formula without a result is stored without one (the program that
// opens the file calculates it), a date below one day with a time format when its cell's format
// shows no date, and a text that looks like the escape "_xHHHH_" with its underscore escaped.
//
// loadWorkbook() tells the format by the content, not by the name: a zip archive is read as
// xlsx (libzip, pugixml), an OLE2 compound file as a binary .xls (BIFF5 and BIFF8, by a reader of
// our own that checks every length of the file: values, dates, formula results and sheet names;
// its formats read as the default format). Archive entries and .xls streams are read up to the
// limits below, so a zip bomb ends in an error instead of exhausting memory. Part names are
// found without case and cell references in either case; a compound file holding an encrypted
// package (an xlsx saved with a password) is refused as protected with a password.
//
// Errors raise EWorkbookError with a message that names the file (and the archive entry).
#pragma once

#include "platform/workbook/workbook.h"

#include <functional>

namespace qz::workbook {

struct ReadLimits {
    qint64 maxEntrySize =
        qint64(1) << 30; // uncompressed bytes of one archive entry (.xls: of its workbook stream)
    qint64 maxTotalSize = qint64(4) << 30; // uncompressed bytes of all entries read (.xls: of the file)
    qint64 maxEntries = 100000;            // entries of the archive (.xls: of its compound file's directory)
    int maxSheets = 4096;
};

Workbook loadWorkbook(const QString& fileName, const ReadLimits& limits = {});

struct SaveOptions {
    bool allowOverwrite = true; // false: an existing target is an error
};
void saveWorkbook(const Workbook& workbook, const QString& fileName, const SaveOptions& options = {});

// Stages of a save at which a test may inject a fault (the hook throws): the temporary file has
// been written, or is about to replace the target.
enum class SaveStage { TemporaryWritten, BeforeRename };
using SaveFaultHook = std::function<void(SaveStage stage, const QString& temporaryFile)>;
// Installs the hook (empty: none); returns the previous one.
SaveFaultHook setSaveFaultHook(SaveFaultHook hook);

} // namespace qz::workbook
