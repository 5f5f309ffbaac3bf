// dBASE tables, read-only: dBASE III (0x03, 0x83), dBASE IV (0x8B), FoxPro (0xF5) and Visual
// FoxPro (0x30) files with their memo files (.dbt, .fpt). Deleted records are skipped, as the
// Windows engine showed them: record numbers and the record count are those of the visible
// records. File names are resolved without regard to case.
//
// Every number of the header is checked against the file's size before it is used; a truncated
// or inconsistent file raises EDatabaseError naming the file (and the record, where one is
// concerned) and nothing is read from outside the file.
#pragma once

#include "platform/db/db_error.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <vector>

namespace qz::legacy {

struct DbfField {
    QString name;    // as stored, upper case in practice
    char type = 'C'; // C N F L D M I Y T B G P 0 ...
    int offset = 0;  // within the record, after the deleted flag
    int length = 0;
    int decimals = 0;
};

class DbfTable {
public:
    // Opens the file (resolved without case in its folder) and its memo file when the version
    // or the fields need one. Raises EDatabaseError naming the file when it is missing,
    // truncated or inconsistent.
    explicit DbfTable(const QString& path);
    ~DbfTable();
    DbfTable(const DbfTable&) = delete;
    DbfTable& operator=(const DbfTable&) = delete;

    const QString& fileName() const { return path_; }
    quint8 version() const { return version_; }
    // The code-page byte of the header and the iconv name it stands for (DOS 850 for 0).
    quint8 codePageByte() const { return codePageByte_; }
    const QByteArray& codePage() const { return codePage_; }

    const std::vector<DbfField>& fields() const { return fields_; }
    QStringList fieldNames() const;
    // Index of a field by name without regard to case; -1 when the file has none.
    int fieldIndex(const QString& name) const;

    // The visible (not deleted) records, and all records as the header counts them.
    int recordCount() const { return static_cast<int>(visible_.size()); }
    int rawRecordCount() const { return rawCount_; }

    // A field of visible record `record` (0-based). bytes(): the stored bytes without trailing
    // blanks, not decoded (for memos the memo's bytes; binary kinds unchanged). value():
    // the Variant of the field's type (text decoded by the code page, numbers, dates, Boolean);
    // an empty number, date or logical is Null. Raise EDatabaseError naming file, record and field
    // for an unknown field index, a record outside the table or a memo block outside the memo file.
    QByteArray bytes(int record, int field) const;
    qz::rtl::Variant value(int record, int field) const;
    QByteArray bytes(int record, const QString& field) const;
    qz::rtl::Variant value(int record, const QString& field) const;
    bool isDeletedRaw(int rawRecord) const;

    // The iconv name for a code-page byte (DOS 850 for 0 and unknown bytes).
    static QByteArray codePageForByte(quint8 byte);
    // Resolves a file in its folder without regard to case; the path unchanged when none matches.
    static QString resolveWithoutCase(const QString& path);

private:
    const char* recordStart(int record) const;
    const DbfField& fieldAt(int record, int field) const;
    QByteArray memo(int record, int field, const QByteArray& ref) const;
    QString decodeText(const char* p, qsizetype length) const;
    [[noreturn]] void fail(const QString& what) const;
    [[noreturn]] void failRecord(int record, const QString& what) const;

    QString path_;
    QString memoPath_;
    // The files, mapped into memory (read into it where mapping is not possible).
    QFile dataFile_;
    QFile memoFile_;
    QByteArray data_;
    QByteArray memoData_;
    quint8 version_ = 0;
    quint8 codePageByte_ = 0;
    QByteArray codePage_ = "CP850";
    int rawCount_ = 0;
    int headerLength_ = 0;
    int recordLength_ = 0;
    int memoBlockSize_ = 512;
    bool hasMemoFile_ = false;
    bool foxMemo_ = false;
    std::vector<DbfField> fields_;
    std::vector<int> visible_;
    // The characters of a single-byte code page, decoded once (empty for multi-byte ones).
    std::vector<char16_t> byteChars_;
};

} // namespace qz::legacy
