/*
 * Gives read access to a dBASE or FoxPro table and its memo file. The constructor does all the
 * loading and checking: it maps the file, reads header and field descriptors, lists the records
 * not marked deleted in visible_ and opens the memo file if a field needs one. After that, value
 * and bytes find a field through fieldAt and recordStart and convert or copy its bytes, following
 * memo references through memo. Record numbers taken by these methods count visible records from
 * 0. Bad structure or content is reported by throwing EDatabaseError through fail or failRecord.
 */
#include "platform/legacy/dbf_table.h"

#include "platform/legacy/code_page_table.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/text/text_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cstring>

namespace qz::legacy {

using qz::db::EDatabaseError;
using qz::rtl::Variant;

namespace {

// Each byte goes through quint8 first, as a plain char may be signed and a byte from 0x80 up would
// fill the upper bits. Bytes 0x61 0x01 give 0x0161, whatever the alignment of p or the byte order
// of the machine.
quint16 dbfLe16(const char* p) {
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}
quint32 dbfLe32(const char* p) {
    return static_cast<quint32>(static_cast<quint8>(p[0])) |
           (static_cast<quint32>(static_cast<quint8>(p[1])) << 8) |
           (static_cast<quint32>(static_cast<quint8>(p[2])) << 16) |
           (static_cast<quint32>(static_cast<quint8>(p[3])) << 24);
}
// Memo files of the foxMemo_ kind store block lengths with the high byte first, unlike the numbers
// in the table itself.
quint32 dbfBe32(const char* p) {
    return (static_cast<quint32>(static_cast<quint8>(p[0])) << 24) |
           (static_cast<quint32>(static_cast<quint8>(p[1])) << 16) |
           (static_cast<quint32>(static_cast<quint8>(p[2])) << 8) |
           static_cast<quint32>(static_cast<quint8>(p[3]));
}

// Trims only the right end, so leading blanks remain, and returns a copy that does not depend on
// the mapping.
QByteArray dbfTrimRight(const char* p, int length) {
    while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\0'))
        --length;
    return QByteArray(p, length);
}

// Type B depends on the version: in 0x30 the field itself holds an 8-byte number, elsewhere a
// reference into the memo file.
bool dbfIsMemoType(char type, quint8 version) {
    return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && version != 0x30);
}

// The file's bytes: a view of its mapping, or its contents where it cannot be mapped.
QByteArray dbfMapFile(QFile& file, const QString& path, bool* found) {
    // The returned view does not own its bytes, so file must outlive it; that is why the table
    // keeps both QFile objects as members.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *found = false;
        return QByteArray();
    }
    *found = true;
    const qint64 size = file.size();
    // An empty file cannot be mapped and takes the readAll path, with found still true.
    if (size > 0) {
        if (uchar* mapped = file.map(0, size))
            return QByteArray::fromRawData(reinterpret_cast<const char*>(mapped),
                                           static_cast<qsizetype>(size));
    }
    return file.readAll();
}

} // namespace

// Only the last part of the path is matched without case, not its folders. With no match the path
// comes back unchanged, so a later error names the file that was asked for.
QString DbfTable::resolveWithoutCase(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return path;
    const QDir dir = info.dir();
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries)
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    return path;
}

QByteArray DbfTable::codePageForByte(quint8 byte) {
    switch (byte) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B:
        return "CP437";
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37:
        return "CP850";
    case 0x03:
    case 0x58:
    case 0x59:
        return "WINDOWS-1252";
    // The only entry that depends on the machine: it follows the current ANSI code page.
    case 0x57:
        return qz::text::ansiCodePage().toLatin1();
    case 0x08:
    case 0x17:
    case 0x66:
        return "CP865";
    case 0x13:
    case 0x7B:
        return "CP932";
    case 0x1C:
    case 0x6C:
        return "CP863";
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
        return "CP852";
    case 0x24:
        return "CP860";
    case 0x26:
    case 0x65:
        return "CP866";
    case 0x4D:
    case 0x7A:
        return "CP936";
    case 0x4E:
    case 0x79:
        return "CP949";
    case 0x4F:
    case 0x78:
        return "CP950";
    case 0x50:
    case 0x7C:
        return "CP874";
    case 0x67:
        return "CP861";
    case 0x6A:
        return "CP737";
    case 0x6B:
        return "CP857";
    case 0x7D:
        return "WINDOWS-1255";
    case 0x7E:
        return "WINDOWS-1256";
    case 0xC8:
        return "WINDOWS-1250";
    case 0xC9:
        return "WINDOWS-1251";
    case 0xCA:
        return "WINDOWS-1254";
    case 0xCB:
        return "WINDOWS-1253";
    case 0xCC:
        return "WINDOWS-1257";
    // An unlisted byte, 0 included, is no error; the texts are then read as CP850.
    default:
        return "CP850";
    }
}

// Never returns. The checks in the constructor rely on this and carry on below as if the condition
// had been met.
void DbfTable::fail(const QString& what) const {
    throw EDatabaseError(QStringLiteral("dBASE file %1: %2").arg(QDir::toNativeSeparators(path_), what));
}

// Messages count records from 1: index 0 is reported as record 1.
void DbfTable::failRecord(int record, const QString& what) const {
    throw EDatabaseError(QStringLiteral("dBASE file %1, record %2: %3")
                             .arg(QDir::toNativeSeparators(path_))
                             .arg(record + 1)
                             .arg(what));
}

DbfTable::DbfTable(const QString& path) : path_(resolveWithoutCase(path)) {
    bool found = false;
    data_ = dbfMapFile(dataFile_, path_, &found);
    if (!found) fail(QStringLiteral("cannot be opened"));
    const qint64 size = data_.size();
    const char* d = data_.constData();
    // The fixed header fields read below all lie in these 32 bytes, the last of them at offset 29.
    if (size < 32) fail(QStringLiteral("too short for a dBASE header (%1 bytes)").arg(size));
    version_ = static_cast<quint8>(d[0]);
    switch (version_) {
    case 0x03:
    case 0x83:
    case 0x8B:
    case 0xF5:
    case 0x30:
        break;
    default:
        fail(QStringLiteral("unknown version byte 0x%1").arg(version_, 2, 16, QLatin1Char('0')));
    }
    // Chooses both the memo file's extension and the layout of its blocks.
    foxMemo_ = version_ == 0xF5 || version_ == 0x30;
    const quint32 count = dbfLe32(d + 4);
    headerLength_ = dbfLe16(d + 8);
    recordLength_ = dbfLe16(d + 10);
    codePageByte_ = static_cast<quint8>(d[29]);
    codePage_ = codePageForByte(codePageByte_);
    // Empty for multi-byte code pages; decodeText then converts through codePage_ instead.
    byteChars_ = singleByteTable(codePage_);
    // 33 is the 32-byte fixed part plus at least the end mark of the descriptors. The upper bound
    // keeps the descriptor loop inside the data.
    if (headerLength_ < 33 || headerLength_ > size)
        fail(QStringLiteral("header length %1 does not fit the file size %2").arg(headerLength_).arg(size));
    // Also guards the division by recordLength_ further down.
    if (recordLength_ < 1) fail(QStringLiteral("record length 0"));

    // Field descriptors: 32 bytes each up to the 0x0D terminator, all inside the header.
    int pos = 32;
    // Byte 0 of each record is the deletion mark, so the first field starts at 1. Fields of length
    // 10 and 5 get offsets 1 and 11 and leave offset at 16.
    int offset = 1;
    bool terminated = false;
    bool needsMemo = false;
    while (pos < headerLength_) {
        if (d[pos] == 0x0D) {
            terminated = true;
            break;
        }
        // A descriptor that would cross the header's end stops the loop with terminated still
        // false, which fails below.
        if (pos + 32 > headerLength_) break;
        DbfField field;
        const char* name = d + pos;
        // The name may fill all 11 bytes without a terminating zero, so the length is bounded.
        field.name = QString::fromLatin1(name, static_cast<int>(strnlen(name, 11)));
        field.type = static_cast<char>(QChar::fromLatin1(d[pos + 11]).toUpper().toLatin1());
        field.length = static_cast<quint8>(d[pos + 16]);
        field.decimals = static_cast<quint8>(d[pos + 17]);
        field.offset = offset;
        if (field.length == 0) fail(QStringLiteral("field %1 has length 0").arg(field.name));
        offset += field.length;
        if (dbfIsMemoType(field.type, version_)) needsMemo = true;
        fields_.push_back(field);
        pos += 32;
    }
    if (!terminated) fail(QStringLiteral("field descriptors without end mark inside the header"));
    // Fields may take less than the record, and the rest is ignored; more would let a field read
    // into the next record.
    if (offset > recordLength_)
        fail(QStringLiteral("fields take %1 bytes, the record length is %2").arg(offset).arg(recordLength_));

    // Counts whole records only: size 1000, header 97 and record length 100 give 9. Trailing
    // bytes, such as an end mark, do not matter.
    const qint64 room = (size - headerLength_) / recordLength_;
    if (static_cast<qint64>(count) > room)
        failRecord(
            static_cast<int>(room),
            QStringLiteral("cut off: the header counts %1 records, the file holds %2").arg(count).arg(room));
    rawCount_ = static_cast<int>(count);
    // Maps visible record numbers to raw ones: with raw record 1 of three deleted it holds 0 and
    // 2, so record 1 is raw record 2. isDeletedRaw needs rawCount_, which is therefore set first.
    visible_.reserve(static_cast<size_t>(rawCount_));
    for (int i = 0; i < rawCount_; ++i)
        if (!isDeletedRaw(i)) visible_.push_back(i);

    if (needsMemo) {
        const QFileInfo info(path_);
        // Only the last extension is replaced, so "a.b.dbf" leads to "a.b.dbt" or "a.b.fpt".
        memoPath_ = resolveWithoutCase(info.dir().filePath(
            info.completeBaseName() + (foxMemo_ ? QStringLiteral(".fpt") : QStringLiteral(".dbt"))));
        bool memoFound = false;
        memoData_ = dbfMapFile(memoFile_, memoPath_, &memoFound);
        if (!memoFound)
            fail(QStringLiteral("memo file %1 is missing").arg(QDir::toNativeSeparators(memoPath_)));
        hasMemoFile_ = true;
        if (foxMemo_) {
            if (memoData_.size() < 8) fail(QStringLiteral("memo file %1 is too short").arg(memoPath_));
            // High byte first, here too: bytes 0x00 0x40 mean blocks of 64 bytes.
            memoBlockSize_ = (static_cast<quint8>(memoData_[6]) << 8) | static_cast<quint8>(memoData_[7]);
        } else if (version_ == 0x8B) {
            if (memoData_.size() < 22) fail(QStringLiteral("memo file %1 is too short").arg(memoPath_));
            memoBlockSize_ = dbfLe16(memoData_.constData() + 20);
            if (memoBlockSize_ == 0) memoBlockSize_ = 512;
        } else {
            memoBlockSize_ = 512;
        }
        // memo divides by the block size, so 0 has to be refused here.
        if (memoBlockSize_ <= 0) fail(QStringLiteral("memo file %1 has block size 0").arg(memoPath_));
    }
}

QString DbfTable::decodeText(const char* p, qsizetype length) const {
    return decodeWithTable(byteChars_, p, length, codePage_);
}

DbfTable::~DbfTable() {
    // The views go before the mappings they show.
    data_.clear();
    memoData_.clear();
}

QStringList DbfTable::fieldNames() const {
    QStringList names;
    for (const DbfField& field : fields_)
        names << field.name;
    return names;
}

// Takes the first match and searches in order on each call, so a loop over many records does
// better to fetch the index once.
int DbfTable::fieldIndex(const QString& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

// Takes a raw number, not a visible one; a number out of range counts as not deleted.
bool DbfTable::isDeletedRaw(int rawRecord) const {
    if (rawRecord < 0 || rawRecord >= rawCount_) return false;
    return data_.constData()[headerLength_ + static_cast<qint64>(rawRecord) * recordLength_] == '*';
}

// Points at the deletion mark, which is why field offsets start at 1. The product is computed in
// 64 bits, since a large table can exceed the range of int.
const char* DbfTable::recordStart(int record) const {
    if (record < 0 || record >= recordCount())
        failRecord(record, QStringLiteral("no such record (the table has %1)").arg(recordCount()));
    return data_.constData() + headerLength_ +
           static_cast<qint64>(visible_[static_cast<size_t>(record)]) * recordLength_;
}

// The record is used only for the message here; recordStart checks it.
const DbfField& DbfTable::fieldAt(int record, int field) const {
    if (field < 0 || field >= static_cast<int>(fields_.size()))
        failRecord(record, QStringLiteral("no field number %1").arg(field));
    return fields_[static_cast<size_t>(field)];
}

QByteArray DbfTable::memo(int record, int field, const QByteArray& ref) const {
    const DbfField& f = fields_[static_cast<size_t>(field)];
    qint64 block = 0;
    // Four bytes are a binary block number, low byte first; any other width holds decimal digits
    // padded with blanks, and all blanks mean no memo.
    if (ref.size() == 4) {
        block = dbfLe32(ref.constData());
    } else {
        const QByteArray digits = ref.trimmed();
        if (digits.isEmpty()) return QByteArray();
        bool ok = false;
        block = digits.toLongLong(&ok);
        if (!ok || block < 0)
            failRecord(record, QStringLiteral("field %1: memo reference \"%2\" is no block number")
                                   .arg(f.name, QString::fromLatin1(digits)));
    }
    // Block 0 means that the record has no memo.
    if (block == 0) return QByteArray();
    const qint64 size = memoData_.size();
    const char* m = memoData_.constData();
    auto outside = [&]() {
        failRecord(record, QStringLiteral("field %1: memo block %2 lies outside the memo file %3")
                               .arg(f.name)
                               .arg(block)
                               .arg(QDir::toNativeSeparators(memoPath_)));
    };
    // Checked before the multiplication: a garbled reference of many digits would overflow it.
    if (block > (size - 1) / memoBlockSize_) outside();
    // The test above leaves start inside the file: with 1024 bytes and blocks of 512, block 1
    // passes and block 2 does not.
    const qint64 start = block * memoBlockSize_;
    if (foxMemo_) {
        if (start + 8 > size) outside();
        // This length leaves out the 8 bytes in front of the text, so they are added in the check
        // below.
        const qint64 length = dbfBe32(m + start + 4);
        if (start + 8 + length > size) outside();
        return QByteArray(m + start + 8, static_cast<qsizetype>(length));
    }
    // Only blocks that begin with this mark carry a length; others in such a file are read up to
    // the end mark, as below.
    if (version_ == 0x8B && start + 8 <= size && static_cast<quint8>(m[start]) == 0xFF &&
        static_cast<quint8>(m[start + 1]) == 0xFF && m[start + 2] == 0x08 && m[start + 3] == 0x00) {
        const qint64 length = dbfLe32(m + start + 4);
        // Here the length includes the 8 leading bytes: 20 means 12 bytes of content, and less
        // than 8 would give a negative size.
        if (length < 8 || start + length > size) outside();
        return QByteArray(m + start + 8, static_cast<qsizetype>(length - 8));
    }
    // dBASE III: the text runs to the end mark 0x1A (written twice) or the end of the file.
    const void* end = std::memchr(m + start, 0x1A, static_cast<size_t>(size - start));
    const qint64 length = end ? static_cast<const char*>(end) - (m + start) : size - start;
    return QByteArray(m + start, static_cast<qsizetype>(length));
}

QByteArray DbfTable::bytes(int record, int field) const {
    const DbfField& f = fieldAt(record, field);
    const char* p = recordStart(record) + f.offset;
    if (dbfIsMemoType(f.type, version_)) {
        const QByteArray ref =
            (version_ == 0x30 && f.length == 4) ? QByteArray(p, 4) : QByteArray(p, f.length);
        return memo(record, field, ref);
    }
    // These types are returned at full width, because a trailing 0x20 or zero byte in them is data
    // and not padding.
    switch (f.type) {
    case 'I':
    case 'Y':
    case 'T':
    case 'B':
    case '0':
        return QByteArray(p, f.length);
    default:
        return dbfTrimRight(p, f.length);
    }
}

// Cases that leave the switch by break reach the failure at its end, which reports a length that
// does not suit the type.
Variant DbfTable::value(int record, int field) const {
    const DbfField& f = fieldAt(record, field);
    const char* p = recordStart(record) + f.offset;
    switch (f.type) {
    case 'C': {
        // Trims by length alone, without an intermediate copy. A blank field gives an empty text,
        // not null.
        int length = f.length;
        while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\0'))
            --length;
        return Variant(decodeText(p, length));
    }
    case 'M': {
        const QByteArray text = bytes(record, field);
        return Variant(decodeText(text.constData(), text.size()));
    }
    case 'N':
    case 'F': {
        const QByteArray text = QByteArray(p, f.length).trimmed();
        if (text.isEmpty()) return Variant::null();
        bool ok = false;
        if (f.decimals == 0 && !text.contains('.')) {
            const qlonglong n = text.toLongLong(&ok);
            if (ok)
                return n >= INT_MIN && n <= INT_MAX ? Variant(static_cast<int>(n))
                                                    : Variant(static_cast<long long>(n));
        }
        const double v = text.toDouble(&ok);
        if (!ok)
            failRecord(
                record,
                QStringLiteral("field %1 holds no number: \"%2\"").arg(f.name, QString::fromLatin1(text)));
        return Variant(v);
    }
    case 'L':
        switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return Variant(true);
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return Variant(false);
        // Anything else, a blank or "?" for instance, means not set.
        default:
            return Variant::null();
        }
    case 'D': {
        const QByteArray text = QByteArray(p, f.length).trimmed();
        if (text.isEmpty() || text == "00000000") return Variant::null();
        // Each step runs only while ok holds, so one failure leads straight to the error.
        // "20240131" splits into 2024, 1 and 31.
        bool ok = text.size() == 8;
        int y = 0, mo = 0, da = 0;
        if (ok) y = text.left(4).toInt(&ok);
        if (ok) mo = text.mid(4, 2).toInt(&ok);
        if (ok) da = text.mid(6, 2).toInt(&ok);
        // The date system's range (years 1 to 9999), not QDate's, which has years before 1.
        qz::rtl::TDateTime date = 0;
        if (ok) ok = qz::rtl::TryEncodeDate(y, mo, da, date);
        if (!ok)
            failRecord(
                record,
                QStringLiteral("field %1 holds no date: \"%2\"").arg(f.name, QString::fromLatin1(text)));
        return Variant::fromDate(date);
    }
    case 'I':
        if (f.length != 4) break;
        // The cast makes the value signed: four bytes of 0xFF give -1.
        return Variant(static_cast<int>(dbfLe32(p)));
    case 'Y':
        if (f.length != 8) break;
        // The low half is widened from unsigned, so its top bit cannot spill into the high half;
        // the sign comes from the high half alone.
        return Variant(qz::rtl::Currency::fromRaw(static_cast<qint64>(dbfLe32(p)) |
                                                  (static_cast<qint64>(dbfLe32(p + 4)) << 32)));
    case 'T': {
        if (f.length != 8) break;
        const qint64 day = static_cast<qint32>(dbfLe32(p));
        const qint64 ms = static_cast<qint32>(dbfLe32(p + 4));
        if (day == 0 && ms == 0) return Variant::null();
        // Whole days plus the fraction of a day: day 2415020 with 43200000 ms gives 1.5.
        return Variant::fromDate(static_cast<double>(day - 2415019) + static_cast<double>(ms) / 86400000.0);
    }
    case 'B':
        if (version_ == 0x30) {
            if (f.length != 8) break;
            double v = 0;
            // Copied because p need not be aligned for a double.
            std::memcpy(&v, p, 8);
            return Variant(v);
        }
        return Variant(bytes(record, field));
    case 'G':
    case 'P':
    case '0':
        return Variant(bytes(record, field));
    // Types not listed above are read as text, trimmed on the right.
    default: {
        const QByteArray text = dbfTrimRight(p, f.length);
        return Variant(decodeText(text.constData(), text.size()));
    }
    }
    failRecord(record, QStringLiteral("field %1 of type %2 has length %3")
                           .arg(f.name)
                           .arg(QLatin1Char(f.type))
                           .arg(f.length));
}

// A negative index from fieldIndex is reported here under the name asked for; passed on, it would
// appear only as a field number.
QByteArray DbfTable::bytes(int record, const QString& field) const {
    const int index = fieldIndex(field);
    if (index < 0) failRecord(record, QStringLiteral("no field %1").arg(field));
    return bytes(record, index);
}

Variant DbfTable::value(int record, const QString& field) const {
    const int index = fieldIndex(field);
    if (index < 0) failRecord(record, QStringLiteral("no field %1").arg(field));
    return value(record, index);
}

} // namespace qz::legacy
