// The memory dataset of scripts ("tdxMemData"): an in-memory table whose text files are a line
// of field names and then one line per record, the values separated by the delimiter
// character (a tab unless set). Values are written as they are, without quotes; a value that
// holds the delimiter or a line break cannot be written so and raises EDatabaseError naming
// the record and field. Files are in the ANSI code page; string lists keep every character.
#pragma once

#include "platform/memtable/mem_table.h"

#include <QChar>
#include <QStringList>

namespace qz::trigger {

class DxMemData : public qz::memtable::MemTable {
    Q_OBJECT

public:
    explicit DxMemData(qz::rtl::Component* owner = nullptr);

    QChar delimiterChar() const { return delimiter_; }
    void setDelimiterChar(QChar c) { delimiter_ = c; }
    // The field the records are ordered by ("" for the order of entry).
    QString sortedField() const { return indexFieldNames(); }
    void setSortedField(const QString& name) { setIndexFieldNames(name); }

    // Replace the records (a closed table without fields takes string fields from the header).
    void loadFromTextFile(const QString& fileName);
    void saveToTextFile(const QString& fileName);
    void loadFromStrings(const QStringList& lines);
    QStringList saveToStrings();

private:
    QChar delimiter_ = QLatin1Char('\t');
};

} // namespace qz::trigger
