// The old binary .xls: the compound file (OLE2) read sector by sector, then the BIFF records of
// its workbook stream. Nothing here trusts a number of the file: every sector number is checked
// against the sectors there are, every chain against looping, every record against the stream
// and every string against the record (and its CONTINUE records) that holds it.
#include "platform/workbook/xls_reader.h"

#include "platform/text/text_codec.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qz::workbook::detail {

namespace {

quint16 le16(const char* p) {
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}
quint32 le32(const char* p) {
    return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}
double leDouble(const char* p) {
    const quint64 bits = static_cast<quint64>(le32(p)) | (static_cast<quint64>(le32(p + 4)) << 32);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

[[noreturn]] void failProtected(const QString& file) {
    readFail(file, QStringLiteral("the workbook is protected with a password"));
}

// ---- The compound file -------------------------------------------------------------------------

constexpr int kHeaderSize = 512;
constexpr quint32 kEndOfChain = 0xFFFFFFFEu;
constexpr quint32 kNoEntry = 0xFFFFFFFFu;
constexpr int kEntrySize = 128;
constexpr int kHeaderDifatEntries = 109;
constexpr int kMiniSectorSize = 64;

// A table of sectors (or mini sectors) of one size and the allocation table that chains them.
struct Units {
    const char* base = nullptr;
    qint64 count = 0;
    int size = 0;
    const std::vector<quint32>* table = nullptr;
};

class CompoundFile {
public:
    CompoundFile(const QString& file, QByteArray bytes, const ReadLimits& limits)
        : file_(file), bytes_(std::move(bytes)), limits_(limits) {
        if (bytes_.size() < kHeaderSize) fail(QStringLiteral("shorter than its header"));
        const char* h = bytes_.constData();
        major_ = le16(h + 0x1A);
        const int sectorShift = le16(h + 0x1E);
        if (sectorShift != 9 && sectorShift != 12)
            fail(QStringLiteral("sector size 2^%1 is not valid").arg(sectorShift));
        if (le16(h + 0x20) != 6)
            fail(QStringLiteral("mini sector size 2^%1 is not valid").arg(le16(h + 0x20)));
        sectorSize_ = 1 << sectorShift;
        // Sector 0 follows the header sector; a cut last sector reads as zeros.
        sectors_ = (bytes_.size() - 1) / sectorSize_;
        bytes_.resize((sectors_ + 1) * sectorSize_, '\0');
        readFat();
        readDirectory();
    }

    // The workbook stream ("Workbook" for BIFF8, "Book" for BIFF5) of the root storage.
    QByteArray workbookStream() {
        const char* entry = rootChild(u"Workbook");
        if (!entry) entry = rootChild(u"Book");
        // An xlsx saved with a password is a compound file holding the encrypted package.
        if (!entry && rootChild(u"EncryptedPackage")) failProtected(file_);
        if (!entry) fail(QStringLiteral("there is no workbook stream"));
        const qint64 size = entrySize(entry);
        if (size > limits_.maxEntrySize)
            readFail(file_, QStringLiteral("the workbook stream is larger than the limit of %1 bytes")
                                .arg(limits_.maxEntrySize));
        const quint32 start = le32(entry + 0x74);
        if (size >= cutoff_) return chain(regular(), start, size, QStringLiteral("the workbook stream"));
        return chain(mini(), start, size, QStringLiteral("the workbook stream"));
    }

private:
    [[noreturn]] void fail(const QString& why) const {
        readFail(file_, QStringLiteral("damaged compound file: %1").arg(why));
    }

    Units regular() const { return {bytes_.constData() + sectorSize_, sectors_, sectorSize_, &fat_}; }

    // Follows the chain from start through the units' table; size -1: to its end mark. A unit
    // met twice means the chain loops.
    QByteArray chain(const Units& units, quint32 start, qint64 size, const QString& what) const {
        QByteArray out;
        if (size > 0) out.reserve(static_cast<qsizetype>(std::min(size, units.count * units.size)));
        std::vector<bool> seen(static_cast<size_t>(units.count));
        quint32 id = start;
        while (size < 0 ? id != kEndOfChain : out.size() < size) {
            if (id >= units.count || id >= units.table->size())
                fail(QStringLiteral("%1 runs to sector %2 outside the file").arg(what).arg(id));
            if (seen[id]) fail(QStringLiteral("%1 runs in a loop").arg(what));
            seen[id] = true;
            const qint64 take = size < 0 ? units.size : std::min<qint64>(units.size, size - out.size());
            out.append(units.base + qint64(id) * units.size, static_cast<qsizetype>(take));
            id = (*units.table)[id];
        }
        return out;
    }

    const char* sector(quint32 id, const QString& what) const {
        if (id >= sectors_) fail(QStringLiteral("%1 names sector %2 outside the file").arg(what).arg(id));
        return bytes_.constData() + (qint64(id) + 1) * sectorSize_;
    }

    // The allocation table from the sectors the header and the DIFAT sectors list.
    void readFat() {
        const char* h = bytes_.constData();
        const quint32 fatSectors = le32(h + 0x2C);
        const quint32 difatSectors = le32(h + 0x48);
        if (fatSectors > sectors_ || difatSectors > sectors_)
            fail(QStringLiteral("%1 allocation sectors do not fit %2 sectors").arg(fatSectors).arg(sectors_));
        std::vector<quint32> ids;
        for (int i = 0; i < kHeaderDifatEntries && ids.size() < fatSectors; ++i)
            ids.push_back(le32(h + 0x4C + 4 * i));
        quint32 next = le32(h + 0x44);
        const int perSector = sectorSize_ / 4 - 1;
        for (quint32 k = 0; k < difatSectors && ids.size() < fatSectors; ++k) {
            const char* s = sector(next, QStringLiteral("the DIFAT chain"));
            for (int i = 0; i < perSector && ids.size() < fatSectors; ++i)
                ids.push_back(le32(s + 4 * i));
            next = le32(s + 4 * perSector);
        }
        if (ids.size() < fatSectors)
            fail(QStringLiteral("the DIFAT lists fewer allocation sectors than counted"));
        fat_.reserve(ids.size() * size_t(sectorSize_ / 4));
        for (const quint32 id : ids) {
            const char* s = sector(id, QStringLiteral("the DIFAT"));
            for (int i = 0; i < sectorSize_ / 4; ++i)
                fat_.push_back(le32(s + 4 * i));
        }
    }

    void readDirectory() {
        const char* h = bytes_.constData();
        directory_ = chain(regular(), le32(h + 0x30), -1, QStringLiteral("the directory"));
        const qint64 entries = directory_.size() / kEntrySize;
        if (entries > limits_.maxEntries)
            readFail(file_, QStringLiteral("the compound file has %1 entries, more than the limit of %2")
                                .arg(entries)
                                .arg(limits_.maxEntries));
        if (entries < 1 || directory_.constData()[0x42] != 5)
            fail(QStringLiteral("the root entry is missing"));
        cutoff_ = le32(h + 0x38);
    }

    qint64 entrySize(const char* entry) const {
        // Version 3 files keep only the low 32 bits; the high ones may hold anything.
        const qint64 low = le32(entry + 0x78);
        const qint64 high = major_ == 3 ? 0 : le32(entry + 0x7C);
        if (high > 0x7FFF) fail(QStringLiteral("a stream size beyond any file"));
        return low | (high << 32);
    }

    // The stream of that name (without regard to case) among the root storage's children: the
    // tree of siblings below the root's child, each entry visited once.
    const char* rootChild(const char16_t* name) const {
        const qint64 count = directory_.size() / kEntrySize;
        std::vector<bool> seen(static_cast<size_t>(count));
        std::vector<quint32> pending{le32(directory_.constData() + 0x4C)};
        const QString wanted = QString::fromUtf16(name);
        while (!pending.empty()) {
            const quint32 id = pending.back();
            pending.pop_back();
            if (id == kNoEntry) continue;
            if (id >= count) fail(QStringLiteral("directory entry %1 does not exist").arg(id));
            if (seen[id]) continue;
            seen[id] = true;
            const char* e = directory_.constData() + qint64(id) * kEntrySize;
            pending.push_back(le32(e + 0x44));
            pending.push_back(le32(e + 0x48));
            const int nameBytes = le16(e + 0x40);
            if (e[0x42] != 2 || nameBytes < 2 || nameBytes > 64) continue;
            QString entryName;
            for (int i = 0; i + 1 < nameBytes / 2; ++i)
                entryName.append(QChar(le16(e + 2 * i)));
            if (entryName.compare(wanted, Qt::CaseInsensitive) == 0) return e;
        }
        return nullptr;
    }

    // The mini sectors: the root entry's stream, chained by the mini allocation table.
    Units mini() {
        const char* h = bytes_.constData();
        const char* root = directory_.constData();
        if (miniFat_.empty()) {
            const QByteArray table =
                chain(regular(), le32(h + 0x3C), -1, QStringLiteral("the mini allocation table"));
            for (qsizetype i = 0; i + 4 <= table.size(); i += 4)
                miniFat_.push_back(le32(table.constData() + i));
            miniStream_ =
                chain(regular(), le32(root + 0x74), entrySize(root), QStringLiteral("the mini stream"));
        }
        return {miniStream_.constData(), miniStream_.size() / kMiniSectorSize, kMiniSectorSize, &miniFat_};
    }

    QString file_;
    QByteArray bytes_;
    ReadLimits limits_;
    int major_ = 3;
    int sectorSize_ = 512;
    qint64 sectors_ = 0;
    qint64 cutoff_ = 4096;
    std::vector<quint32> fat_;
    QByteArray directory_;
    std::vector<quint32> miniFat_;
    QByteArray miniStream_;
};

// ---- BIFF records ------------------------------------------------------------------------------

enum : quint16 {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

struct Record {
    quint16 type = 0;
    qint64 offset = 0;
    const char* data = nullptr;
    int length = 0;
};

// The bytes of a record and its CONTINUE records, read across their borders. Where the
// characters of a string cross into the next record, that record starts with the string's
// flags byte again (its 16-bit flag may change there).
class Pieces {
public:
    void add(const char* data, int length) { pieces_.emplace_back(data, length); }

    bool u8(quint8& v) {
        if (!settle()) return false;
        v = static_cast<quint8>(pieces_[piece_].first[pos_++]);
        return true;
    }
    bool u16(quint16& v) {
        quint8 a = 0, b = 0;
        if (!u8(a) || !u8(b)) return false;
        v = static_cast<quint16>(a | (b << 8));
        return true;
    }
    bool u32(quint32& v) {
        quint16 a = 0, b = 0;
        if (!u16(a) || !u16(b)) return false;
        v = a | (quint32(b) << 16);
        return true;
    }
    bool skip(qint64 n) {
        while (n > 0) {
            if (!settle()) return false;
            const qint64 take = std::min<qint64>(n, pieces_[piece_].second - pos_);
            pos_ += static_cast<int>(take);
            n -= take;
        }
        return true;
    }
    // count bytes (BIFF5 text, which goes on in the next record without a flags byte).
    bool bytes(int count, QByteArray& out) {
        out.reserve(count);
        while (count > 0) {
            if (!settle()) return false;
            const int n = std::min(count, pieces_[piece_].second - pos_);
            out.append(pieces_[piece_].first + pos_, n);
            pos_ += n;
            count -= n;
        }
        return true;
    }
    bool chars(int count, bool wide, QString& out) {
        out.reserve(std::min(count, 8224));
        while (count > 0) {
            if (piece_ >= pieces_.size()) return false;
            if (pos_ >= pieces_[piece_].second) {
                if (++piece_ >= pieces_.size() || pieces_[piece_].second < 1) return false;
                wide = pieces_[piece_].first[0] & 1;
                pos_ = 1;
                continue;
            }
            const char* p = pieces_[piece_].first + pos_;
            const int width = wide ? 2 : 1;
            const int n = std::min(count, (pieces_[piece_].second - pos_) / width);
            if (n == 0) return false; // half a character before the border
            for (int i = 0; i < n; ++i)
                out.append(wide ? QChar(le16(p + 2 * i)) : QChar(static_cast<uchar>(p[i])));
            pos_ += n * width;
            count -= n;
        }
        return true;
    }

private:
    // Moves past exhausted pieces; false at the end.
    bool settle() {
        while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].second) {
            ++piece_;
            pos_ = 0;
        }
        return piece_ < pieces_.size();
    }

    std::vector<std::pair<const char*, int>> pieces_;
    size_t piece_ = 0;
    int pos_ = 0;
};

QString errorText(quint8 code) {
    switch (code) {
    case 0x00:
        return QStringLiteral("#NULL!");
    case 0x07:
        return QStringLiteral("#DIV/0!");
    case 0x0F:
        return QStringLiteral("#VALUE!");
    case 0x17:
        return QStringLiteral("#REF!");
    case 0x1D:
        return QStringLiteral("#NAME?");
    case 0x24:
        return QStringLiteral("#NUM!");
    case 0x2A:
        return QStringLiteral("#N/A");
    default:
        return QStringLiteral("#N/A");
    }
}

double rkNumber(quint32 rk) {
    double d = 0;
    if (rk & 2) {
        d = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = static_cast<quint64>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1) ? d / 100 : d;
}

// The iconv name of a BIFF5 CODEPAGE value; the ANSI code page for values without one.
QByteArray codePageName(int codePage) {
    if (codePage >= 1250 && codePage <= 1258) return "WINDOWS-" + QByteArray::number(codePage);
    if (codePage == 32769) return "WINDOWS-1252";
    if (codePage == 10000 || codePage == 32768) return "MACINTOSH";
    if (codePage >= 437 && codePage <= 999) return "CP" + QByteArray::number(codePage);
    return qz::text::ansiCodePage().toLatin1();
}

class BiffReader {
public:
    BiffReader(const QString& file, QByteArray stream, const ReadLimits& limits)
        : file_(file), stream_(std::move(stream)), limits_(limits) {}

    Workbook read() {
        Workbook wb;
        wb.sheets.clear();
        readGlobals(wb);
        for (const SheetEntry& entry : sheets_) {
            wb.sheets.append(Sheet(entry.name));
            readSheet(entry, wb.sheets.last(), wb.dateSystem);
        }
        if (wb.sheets.isEmpty()) readFail(file_, QStringLiteral("the workbook has no sheets"));
        return wb;
    }

private:
    struct SheetEntry {
        QString name;
        qint64 offset = 0;
    };

    [[noreturn]] void fail(qint64 offset, const QString& why) const {
        readFail(
            file_,
            QStringLiteral("damaged record at offset %1 of the workbook stream: %2").arg(offset).arg(why));
    }
    void need(const Record& r, int length) const {
        if (r.length < length)
            fail(r.offset, QStringLiteral("record 0x%1 has %2 bytes, fewer than %3")
                               .arg(r.type, 4, 16, QLatin1Char('0'))
                               .arg(r.length)
                               .arg(length));
    }

    // The record at pos, pos moved past it; false at the end of the stream.
    bool next(qint64& pos, Record& r) const {
        if (pos + 4 > stream_.size()) return false;
        const char* p = stream_.constData() + pos;
        r.type = le16(p);
        r.length = le16(p + 2);
        r.offset = pos;
        r.data = p + 4;
        if (pos + 4 + r.length > stream_.size())
            fail(pos, QStringLiteral("record 0x%1 of %2 bytes runs past the end of the stream")
                          .arg(r.type, 4, 16, QLatin1Char('0'))
                          .arg(r.length));
        pos += 4 + r.length;
        return true;
    }
    // The record's bytes and those of the CONTINUE records after it (pos moved past them).
    Pieces withContinues(const Record& r, qint64& pos) const {
        Pieces pieces;
        pieces.add(r.data, r.length);
        Record c;
        qint64 at = pos;
        while (next(at, c) && c.type == kContinue) {
            pieces.add(c.data, c.length);
            pos = at;
        }
        return pieces;
    }

    // BIFF5 text in the workbook's code page.
    QString narrow(const char* p, int length) const {
        try {
            return qz::text::decodeCodePage(QByteArray(p, length), codePage_.constData());
        } catch (const qz::text::CodePageError&) {
            return QString::fromLatin1(p, length);
        }
    }
    // A string inside one record: count characters at p (BIFF8: after the flags byte, 8 or 16
    // bits each; BIFF5: bytes of the code page), with `available` bytes left in the record.
    QString text(const Record& r, const char* p, int available, int count, bool wide) const {
        const qint64 bytes = qint64(count) * (wide ? 2 : 1);
        if (bytes > available)
            fail(r.offset, QStringLiteral("a string of %1 characters runs past its record").arg(count));
        if (!biff8_) return narrow(p, count);
        QString out;
        out.reserve(count);
        for (int i = 0; i < count; ++i)
            out.append(wide ? QChar(le16(p + 2 * i)) : QChar(static_cast<uchar>(p[i])));
        return out;
    }
    // An XLUnicodeString (16-bit count, flags) at `at` of the record (BIFF5: count and bytes),
    // its characters going on in the CONTINUE records after it (pos moved past them).
    QString longText(const Record& r, int at, qint64& pos) const {
        need(r, at + 2);
        const int count = le16(r.data + at);
        // Some writers leave the flags byte out of an empty text.
        if (count == 0) return QString();
        need(r, at + (biff8_ ? 3 : 2));
        Pieces pieces = withContinues(r, pos);
        pieces.skip(at + 2);
        QString out;
        if (biff8_) {
            quint8 flags = 0;
            if (pieces.u8(flags) && pieces.chars(count, flags & 1, out)) return out;
        } else {
            QByteArray bytes;
            if (pieces.bytes(count, bytes)) return narrow(bytes.constData(), int(bytes.size()));
        }
        fail(r.offset, QStringLiteral("a string of %1 characters runs past its record").arg(count));
    }

    void readGlobals(Workbook& wb) {
        qint64 pos = 0;
        Record r;
        if (!next(pos, r) || r.type != kBof || r.length < 4)
            fail(0, QStringLiteral("the stream does not start with a BOF record"));
        const int version = le16(r.data);
        if (version != 0x0600 && version != 0x0500)
            readFail(file_, QStringLiteral("BIFF version 0x%1 is not read (only BIFF5 and BIFF8)")
                                .arg(version, 4, 16, QLatin1Char('0')));
        biff8_ = version == 0x0600;
        codePage_ = biff8_ ? QByteArray("UTF-16LE") : codePageName(1252);
        std::vector<int> xfFormats;
        QHash<int, QString> formats;
        while (next(pos, r) && r.type != kEof) {
            switch (r.type) {
            case kFilePass:
                failProtected(file_);
            case kCodePage:
                need(r, 2);
                if (!biff8_) codePage_ = codePageName(le16(r.data));
                break;
            case kDateMode:
                need(r, 2);
                wb.dateSystem = le16(r.data) == 1 ? DateSystem::Date1904 : DateSystem::Date1900;
                break;
            case kFormat:
                need(r, 2);
                if (biff8_) {
                    formats.insert(le16(r.data), longText(r, 2, pos));
                } else {
                    need(r, 3);
                    formats.insert(le16(r.data),
                                   text(r, r.data + 3, r.length - 3, static_cast<quint8>(r.data[2]), false));
                }
                break;
            case kXf:
                need(r, 4);
                xfFormats.push_back(le16(r.data + 2));
                break;
            case kBoundSheet: {
                need(r, biff8_ ? 8 : 7);
                const int count = static_cast<quint8>(r.data[6]);
                const bool worksheet = static_cast<quint8>(r.data[5]) == 0;
                const QString name = biff8_ ? text(r, r.data + 8, r.length - 8, count, r.data[7] & 1)
                                            : text(r, r.data + 7, r.length - 7, count, false);
                if (!worksheet) break; // charts and macro sheets hold no cells to read
                if (qint64(sheets_.size()) >= limits_.maxSheets)
                    readFail(file_, QStringLiteral("more than %1 sheets").arg(limits_.maxSheets));
                sheets_.push_back({name, le32(r.data)});
                break;
            }
            case kSst:
                if (biff8_) readSharedStrings(r, withContinues(r, pos));
                break;
            default:
                break;
            }
        }
        xfShown_.reserve(xfFormats.size());
        for (const int id : xfFormats)
            xfShown_.push_back(
                serialShownBy(formats.contains(id) ? formats.value(id) : builtinNumberFormat(id)));
    }

    void readSharedStrings(const Record& r, Pieces pieces) {
        quint32 total = 0, unique = 0;
        if (!pieces.u32(total) || !pieces.u32(unique))
            fail(r.offset, QStringLiteral("the shared string table has no header"));
        for (quint32 i = 0; i < unique; ++i) {
            quint16 count = 0;
            quint8 flags = 0;
            quint16 runs = 0;
            quint32 extra = 0;
            QString s;
            const bool ok = pieces.u16(count) && pieces.u8(flags) && (!(flags & 8) || pieces.u16(runs)) &&
                            (!(flags & 4) || pieces.u32(extra)) && pieces.chars(count, flags & 1, s) &&
                            pieces.skip(qint64(runs) * 4) && pieces.skip(extra);
            if (!ok)
                fail(r.offset,
                     QStringLiteral("shared string %1 of %2 runs past the table").arg(i + 1).arg(unique));
            strings_.push_back(std::move(s));
        }
    }

    Cell& cellAt(const Record& r, Sheet& sheet, int row, int col) const {
        if (row + 1 > kMaxRows || col + 1 > kMaxColumns)
            fail(r.offset, QStringLiteral("sheet '%1': cell (%2, %3) lies outside a sheet")
                               .arg(sheet.name)
                               .arg(row + 1)
                               .arg(col + 1));
        return sheet.cellRef(row + 1, col + 1);
    }
    CellValue number(double d, int xf, DateSystem system) const {
        const SerialShown shown =
            xf >= 0 && size_t(xf) < xfShown_.size() ? xfShown_[size_t(xf)] : SerialShown::Number;
        return cellOfSerial(d, shown, system);
    }

    void readSheet(const SheetEntry& entry, Sheet& sheet, DateSystem system) {
        qint64 pos = entry.offset;
        Record r;
        if (pos < 0 || pos >= stream_.size() || !next(pos, r) || r.type != kBof)
            readFail(file_, QStringLiteral("sheet '%1' does not start with a BOF record at offset %2")
                                .arg(entry.name)
                                .arg(entry.offset));
        int depth = 1; // embedded charts bring BOF ... EOF of their own
        // A formula whose text result follows in a STRING record: its row and column.
        int pendingRow = -1, pendingCol = -1;
        while (depth > 0) {
            if (!next(pos, r))
                readFail(file_, QStringLiteral("sheet '%1' ends without an EOF record").arg(entry.name));
            if (r.type == kBof) {
                ++depth;
                continue;
            }
            if (r.type == kEof) {
                --depth;
                continue;
            }
            if (depth > 1) continue;
            switch (r.type) {
            case kLabelSst: {
                need(r, 10);
                const quint32 index = le32(r.data + 6);
                if (index >= strings_.size())
                    fail(r.offset, QStringLiteral("shared string %1 does not exist (the table has %2)")
                                       .arg(index + 1)
                                       .arg(strings_.size()));
                cellAt(r, sheet, le16(r.data), le16(r.data + 2)).value = CellValue::ofText(strings_[index]);
                break;
            }
            case kLabel:
            case kRString:
                need(r, 6);
                cellAt(r, sheet, le16(r.data), le16(r.data + 2)).value =
                    CellValue::ofText(longText(r, 6, pos));
                break;
            case kNumber:
                need(r, 14);
                cellAt(r, sheet, le16(r.data), le16(r.data + 2)).value =
                    number(leDouble(r.data + 6), le16(r.data + 4), system);
                break;
            case kRk:
                need(r, 10);
                cellAt(r, sheet, le16(r.data), le16(r.data + 2)).value =
                    number(rkNumber(le32(r.data + 6)), le16(r.data + 4), system);
                break;
            case kMulRk: {
                need(r, 6);
                const int row = le16(r.data);
                const int first = le16(r.data + 2);
                for (int i = 0; 4 + 6 * (i + 1) <= r.length - 2; ++i) {
                    const char* p = r.data + 4 + 6 * i;
                    cellAt(r, sheet, row, first + i).value = number(rkNumber(le32(p + 2)), le16(p), system);
                }
                break;
            }
            case kBoolErr: {
                need(r, 8);
                const quint8 v = static_cast<quint8>(r.data[6]);
                cellAt(r, sheet, le16(r.data), le16(r.data + 2)).value =
                    r.data[7] ? CellValue::ofError(errorText(v)) : CellValue::ofBoolean(v != 0);
                break;
            }
            case kFormula: {
                need(r, 14);
                Cell& cell = cellAt(r, sheet, le16(r.data), le16(r.data + 2));
                const char* result = r.data + 6;
                pendingRow = -1;
                if (le16(result + 6) != 0xFFFF) {
                    cell.value = number(leDouble(result), le16(r.data + 4), system);
                } else if (result[0] == 0) {
                    pendingRow = le16(r.data);
                    pendingCol = le16(r.data + 2);
                } else if (result[0] == 1) {
                    cell.value = CellValue::ofBoolean(result[2] != 0);
                } else if (result[0] == 2) {
                    cell.value = CellValue::ofError(errorText(static_cast<quint8>(result[2])));
                } else if (result[0] == 3) {
                    cell.value = CellValue::ofText(QString());
                }
                continue; // the STRING record may follow after shared-formula records
            }
            case kString:
                if (pendingRow >= 0) {
                    cellAt(r, sheet, pendingRow, pendingCol).value = CellValue::ofText(longText(r, 0, pos));
                    pendingRow = -1;
                }
                continue;
            default:
                continue; // formats, sizes, blanks: nothing to read; a pending text stays pending
            }
            pendingRow = -1;
        }
        // Each byte of a sound file belongs to one sheet at most; sheets named at the same place
        // would multiply the cells of one.
        sheetBytes_ += pos - entry.offset;
        if (sheetBytes_ > stream_.size())
            readFail(
                file_,
                QStringLiteral("sheet '%1' overlaps another sheet in the workbook stream").arg(entry.name));
    }

    QString file_;
    QByteArray stream_;
    ReadLimits limits_;
    bool biff8_ = true;
    QByteArray codePage_;
    std::vector<SheetEntry> sheets_;
    qint64 sheetBytes_ = 0;
    std::vector<QString> strings_;
    std::vector<SerialShown> xfShown_;
};

} // namespace

Workbook readXls(const QString& file, const ReadLimits& limits) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) readFail(file, f.errorString());
    if (f.size() > limits.maxTotalSize)
        readFail(file,
                 QStringLiteral("the file is larger than the limit of %1 bytes").arg(limits.maxTotalSize));
    CompoundFile compound(file, f.readAll(), limits);
    f.close();
    return BiffReader(file, compound.workbookStream(), limits).read();
}

} // namespace qz::workbook::detail
