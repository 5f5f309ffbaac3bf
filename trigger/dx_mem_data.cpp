/*
 * Sets up one CsvFormat per load or save and leaves the reading and writing of the records to
 * MemTable. The file and string list methods share that format and differ in its encoding flag for
 * saving; the string lists are also joined and split at CR LF.
 */
#include "trigger/dx_mem_data.h"

#include "platform/memtable/csv_format.h"
#include "platform/text/text_codec.h"

#include <memory>

namespace qz::trigger {

namespace {

std::unique_ptr<qz::memtable::CsvFormat> dxTextFormat(QChar delimiter, bool utf8) {
    auto f = std::make_unique<qz::memtable::CsvFormat>();
    f->fieldDelimiter = delimiter;
    f->quote = QChar();
    f->recordDelimiter = QChar();
    f->headerOnLoad = true;
    f->headerOnSave = true;
    f->loadDefinitions = true;
    f->loadAsAnsi = true;
    f->saveAsUtf8 = utf8;
    return f;
}

} // namespace

DxMemData::DxMemData(qz::rtl::Component* owner) : MemTable(owner) {}

void DxMemData::loadFromTextFile(const QString& fileName) {
    auto f = dxTextFormat(delimiter_, false);
    loadFromFile(fileName, f.get());
}

void DxMemData::saveToTextFile(const QString& fileName) {
    auto f = dxTextFormat(delimiter_, false);
    saveToFile(fileName, f.get());
}

void DxMemData::loadFromStrings(const QStringList& lines) {
    auto f = dxTextFormat(delimiter_, true);
    loadFromBytes(qz::text::encode(lines.join(QStringLiteral("\r\n")), qz::text::Encoding::Utf8, true),
                  f.get(), QStringLiteral("LoadFromStrings"));
}

QStringList DxMemData::saveToStrings() {
    auto f = dxTextFormat(delimiter_, true);
    QString text = qz::text::decode(saveToBytes(f.get()), qz::text::Encoding::Utf8);
    // Removes one closing line break, else the split would end in an extra empty line:
    // "A\r\n1\r\n" gives "A" and "1". An empty text is handled apart because split would return
    // one empty string for it.
    if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

} // namespace qz::trigger
