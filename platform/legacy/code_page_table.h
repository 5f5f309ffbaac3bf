// The characters of a single-byte DOS or Windows code page, decoded once, so that the readers
// of old tables decode their texts without a conversion call per value.
#pragma once

#include "platform/text/text_codec.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <mutex>
#include <vector>

namespace qz::legacy {

// Empty for the multi-byte code pages (the East Asian ones), which need the converter. Each
// table is built once per process: a table takes 256 conversions, more than reading a small
// table's values.
inline std::vector<char16_t> singleByteTable(const QByteArray& codePage) {
    if (codePage == "CP932" || codePage == "CP936" || codePage == "CP949" || codePage == "CP950") return {};
    static std::mutex lock;
    static std::map<QByteArray, std::vector<char16_t>> built;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = built.find(codePage); found != built.end()) return found->second;
    std::vector<char16_t> table(256);
    for (int c = 0; c < 256; ++c) {
        const QString decoded =
            qz::text::decodeCodePage(QByteArray(1, static_cast<char>(c)), codePage.constData());
        table[static_cast<size_t>(c)] = decoded.size() == 1 ? decoded.at(0).unicode() : char16_t(0xFFFD);
    }
    built.emplace(codePage, table);
    return table;
}

// The text of stored bytes: through the table when there is one, else through the converter.
inline QString decodeWithTable(const std::vector<char16_t>& table, const char* p, qsizetype length,
                               const QByteArray& codePage) {
    if (table.empty()) return qz::text::decodeCodePage(QByteArray(p, length), codePage.constData());
    QString text(length, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = QChar(table[static_cast<quint8>(p[i])]);
    return text;
}

} // namespace qz::legacy
