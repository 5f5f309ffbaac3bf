// Sample files of the two takeover programs, for the demo installation, the tests and the
// benchmarks: a dBASE III customer file KUND.DBF and the previous generation's Paradox tables
// (written through pxlib's own writer). Texts are stored in DOS code page 850, as the old
// programs kept them.
#pragma once

#include "platform/rtl/variant.h"

#include <QString>
#include <vector>

namespace qz::takeover::samples {

// A Paradox column: name, pxlib type (pxfAlpha, pxfLong, pxfNumber, pxfLogical, pxfDate, ...)
// and length (alpha only).
struct PxColumn {
    QString name;
    int type;
    int length = 0;
};

// Writes a Paradox table (".DB") with its rows: texts encoded in the code page, numbers,
// Booleans, dates (TDateTime), Null. Raises std::runtime_error naming the file on failure.
void writeParadoxTable(const QString& path, const std::vector<PxColumn>& columns,
                       const std::vector<std::vector<qz::rtl::Variant>>& rows, int codePage = 850);

// A dBASE III column (character fields only) and a writer for such files.
struct DbfColumn {
    QByteArray name;
    int length;
};
void writeDbaseFile(const QString& path, const std::vector<DbfColumn>& columns,
                    const std::vector<std::vector<QString>>& rows, const std::vector<bool>& deleted = {});

// KUND.DBF with `count` customers (the first five are the demo's, with umlauts, a deleted
// record after them; further ones are numbered).
void writeKundFile(const QString& folder, int count = 5);

// The previous generation's tables in the folder: customers (one of them number 100), debtors,
// customer texts and contacts, countries, packaging, tariffs, incoterms, customs offices,
// currencies, trucks, drivers and `positions` orders with costs, revenues, shipment lines and
// dangerous goods.
void writeVrax2Tables(const QString& folder, int positions = 3);

} // namespace qz::takeover::samples
