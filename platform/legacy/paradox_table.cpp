#include "platform/legacy/paradox_table.h"

#include "platform/db/db_error.h"
#include "platform/legacy/code_page_table.h"
#include "platform/legacy/dbf_table.h"
#include "platform/rtl/datetime.h"
#include "platform/text/text_codec.h"

#include "platform/legacy/pxlib.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace qz::legacy {

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

// Days from 1 January 0001 (day 1) to the date system's day 0, 30 December 1899.
constexpr long kParadoxDateDelta = 693594;

struct PxErrors {
    QString last;
};

void paradoxErrorHandler(pxdoc_t*, int, const char* msg, void* data) {
    auto* errors = static_cast<PxErrors*>(data);
    if (errors && msg) errors->last = QString::fromLocal8Bit(msg).trimmed();
}

quint16 pxLe16(const QByteArray& b, qsizetype at) {
    return static_cast<quint16>(static_cast<quint8>(b[at]) | (static_cast<quint8>(b[at + 1]) << 8));
}

// Every block pxlib allocates for the document being read, kept so that they can be released
// without PX_delete: when PX_open_fp fails it frees the header but leaves the document pointing
// at it, and PX_delete would free it a second time. pxlib reaches the heap only through the
// procedures given to PX_new3, which find it here (reading runs on one thread at a time per
// document, and a document lives inside one load()).
class PxHeap {
public:
    PxHeap() : previous_(current_) { current_ = this; }
    ~PxHeap() {
        current_ = previous_;
        for (void* block : blocks_)
            std::free(block);
    }
    PxHeap(const PxHeap&) = delete;
    PxHeap& operator=(const PxHeap&) = delete;

    static void* alloc(pxdoc_t*, size_t size, const char*) {
        void* block = std::calloc(1, size ? size : 1);
        if (block) current_->blocks_.insert(block);
        return block;
    }
    static void* realloc(pxdoc_t* doc, void* mem, size_t size, const char* caller) {
        if (!mem) return alloc(doc, size, caller);
        auto found = current_->blocks_.find(mem);
        if (found == current_->blocks_.end()) return nullptr; // not a block of this document
        void* block = std::realloc(mem, size ? size : 1);
        if (!block) return nullptr;
        current_->blocks_.erase(found);
        current_->blocks_.insert(block);
        return block;
    }
    // A block that is not (or no longer) one of ours is left alone instead of freed twice.
    static void free(pxdoc_t*, void* mem) {
        if (mem && current_->blocks_.erase(mem)) std::free(mem);
    }

private:
    static thread_local PxHeap* current_;
    PxHeap* previous_;
    std::unordered_set<void*> blocks_;
};
thread_local PxHeap* PxHeap::current_ = nullptr;

// The pxlib document: closed and deleted when it was opened; after a failed open its blocks go
// with the heap, PX_delete is not called.
class PxDocument {
public:
    explicit PxDocument(PxErrors* errors)
        : doc_(PX_new3(paradoxErrorHandler, &PxHeap::alloc, &PxHeap::realloc, &PxHeap::free, errors)) {}
    ~PxDocument() {
        if (!doc_ || !open_) return;
        PX_close(doc_);
        PX_delete(doc_);
    }
    PxDocument(const PxDocument&) = delete;
    PxDocument& operator=(const PxDocument&) = delete;
    pxdoc_t* get() const { return doc_; }
    // False (and the document unusable) when pxlib cannot read the stream.
    bool open(FILE* stream) {
        open_ = PX_open_fp(doc_, stream) >= 0;
        return open_;
    }

private:
    PxHeap heap_; // outlives the document's blocks
    pxdoc_t* doc_;
    bool open_ = false;
};

bool pxIsStringValue(int type) {
    switch (type) {
    case pxfAlpha:
    case pxfMemoBLOb:
    case pxfBLOb:
    case pxfFmtMemoBLOb:
    case pxfOLE:
    case pxfGraphic:
    case pxfBCD:
    case pxfBytes:
        return true;
    default:
        return false;
    }
}

// The values of one record as PX_retrieve_record gives them, freed on every way out.
class PxRecordValues {
public:
    PxRecordValues(pxdoc_t* doc, int record, int count)
        : doc_(doc), values_(PX_retrieve_record(doc, record)), count_(count) {}
    ~PxRecordValues() {
        if (!values_) return;
        for (int i = 0; i < count_; ++i) {
            pxval_t* v = values_[i];
            if (!v) continue;
            if (pxIsStringValue(v->type) && v->value.str.val) doc_->free(doc_, v->value.str.val);
            doc_->free(doc_, v);
        }
        doc_->free(doc_, values_);
    }
    PxRecordValues(const PxRecordValues&) = delete;
    PxRecordValues& operator=(const PxRecordValues&) = delete;
    explicit operator bool() const { return values_ != nullptr; }
    const pxval_t* operator[](int i) const { return values_[i]; }

private:
    pxdoc_t* doc_;
    pxval_t** values_;
    int count_;
};

quint32 pxLe32(const char* p) {
    return static_cast<quint32>(static_cast<quint8>(p[0])) |
           (static_cast<quint32>(static_cast<quint8>(p[1])) << 8) |
           (static_cast<quint32>(static_cast<quint8>(p[2])) << 16) |
           (static_cast<quint32>(static_cast<quint8>(p[3])) << 24);
}

// A memo or binary field: the leader stored in the record, then a 10-byte pointer (offset of the
// memo file's block with the entry number in its low byte, length, modifier). A value no longer
// than the leader stands in the record; a longer one in a block of its own (entry 0xFF: type 2,
// the data after 9 bytes) or in an entry of a sub-allocated block (type 3, 5-byte entries after
// 12 bytes: offset and size in 16-byte units, modifier, size remainder). Null when empty.
template <typename Fail>
QByteArray paradoxBlob(const char* field, int length, const QByteArray& mb, const QString& mbName, Fail fail,
                       const QString& name) {
    if (length < 10) return QByteArray();
    const int leader = length - 10;
    const quint32 pointer = pxLe32(field + leader);
    const qint64 size = pxLe32(field + leader + 4);
    if (size == 0) return QByteArray();
    if (size <= leader && pointer == 0) return QByteArray(field, static_cast<qsizetype>(size));
    auto outside = [&]() {
        fail(QStringLiteral("field %1: memo at offset %2 lies outside the memo file %3")
                 .arg(name)
                 .arg(pointer & 0xFFFFFF00u)
                 .arg(QDir::toNativeSeparators(mbName)));
    };
    const qint64 block = pointer & 0xFFFFFF00u;
    const int entry = static_cast<int>(pointer & 0xFFu);
    const qint64 fileSize = mb.size();
    if (block == 0 || block + 12 > fileSize) outside();
    const char* m = mb.constData();
    const int type = static_cast<quint8>(m[block]);
    if (entry == 0xFF) {
        if (type != 2 || block + 9 + size > fileSize) outside();
        return QByteArray(m + block + 9, static_cast<qsizetype>(size));
    }
    const qint64 at = block + 12 + entry * 5LL;
    if (type != 3 || at + 5 > fileSize) outside();
    const qint64 dataStart = block + static_cast<quint8>(m[at]) * 16LL;
    const qint64 room = static_cast<quint8>(m[at + 1]) * 16LL;
    if (size > room || dataStart + size > fileSize) outside();
    return QByteArray(m + dataStart, static_cast<qsizetype>(size));
}

} // namespace

ParadoxTable::ParadoxTable(qz::rtl::Component* owner) : Dataset(owner) {}
ParadoxTable::~ParadoxTable() = default;

QByteArray ParadoxTable::codePageForNumber(int number) {
    switch (number) {
    case 437:
    case 850:
    case 852:
    case 857:
    case 860:
    case 861:
    case 863:
    case 865:
    case 866:
    case 737:
    case 932:
    case 936:
    case 949:
    case 950:
    case 874:
        return "CP" + QByteArray::number(number);
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
        return "WINDOWS-" + QByteArray::number(number);
    default:
        return "CP850";
    }
}

void ParadoxTable::prepareOpen() {
    Dataset::prepareOpen();
    fieldDefs().clear();
    memClear();
    load();
}

void ParadoxTable::load() {
    QString name = tableName_;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".DB");
    const QString base = folder_.isEmpty() ? name : QDir(folder_).filePath(name);
    fileName_ = DbfTable::resolveWithoutCase(base);
    const QString shown = QDir::toNativeSeparators(fileName_);
    auto fail = [&](const QString& what) -> void {
        throw EDatabaseError(QStringLiteral("Paradox table %1: %2").arg(shown, what));
    };

    // The header's numbers against the file's size, before pxlib trusts them. pxlib reads the
    // file from memory: it seeks before every record, which costs a system call each on a file.
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot be opened"));
    QByteArray bytes = file.readAll();
    file.close();
    const qint64 size = bytes.size();
    const QByteArray head = bytes.left(0x78);
    if (head.size() < 0x78) fail(QStringLiteral("too short for a Paradox header (%1 bytes)").arg(size));
    const int recordSize = pxLe16(head, 0);
    const int headerSize = pxLe16(head, 2);
    const int fileType = static_cast<quint8>(head[4]);
    const int blockKb = static_cast<quint8>(head[5]);
    const qint64 records =
        static_cast<qint64>(pxLe16(head, 6)) | (static_cast<qint64>(pxLe16(head, 8)) << 16);
    const qint64 blocks = pxLe16(head, 0x0C);
    const int fields = pxLe16(head, 0x21);
    if (fileType != 0 && fileType != 2) fail(QStringLiteral("is no data table (file type %1)").arg(fileType));
    if (recordSize < 1 || fields < 1) fail(QStringLiteral("has no fields"));
    if (blockKb < 1 || blockKb > 32) fail(QStringLiteral("block size %1 KB is not valid").arg(blockKb));
    if (headerSize < 0x78 || headerSize > size)
        fail(QStringLiteral("header size %1 does not fit the file size %2").arg(headerSize).arg(size));
    const qint64 blockSize = blockKb * 1024LL;
    if (headerSize + blocks * blockSize > size)
        fail(QStringLiteral("cut off: %1 data blocks of %2 bytes do not fit the file size %3")
                 .arg(blocks)
                 .arg(blockSize)
                 .arg(size));
    if (records > blocks * ((blockSize - 6) / recordSize))
        fail(QStringLiteral("the header counts %1 records, its %2 data blocks hold fewer")
                 .arg(records)
                 .arg(blocks));

    // pxlib follows the chain of data blocks (each block's first word: the next block, 0 at the
    // end) without a bound: a chain that runs in a circle is refused here. A block outside the
    // file ends the walk; pxlib refuses it.
    const qint64 blocksInFile = (size - headerSize) / blockSize;
    qint64 block = pxLe16(head, 0x0E);
    for (qint64 steps = 0; block != 0; ++steps) {
        if (block > blocksInFile) break;
        if (steps >= blocksInFile)
            fail(QStringLiteral("the chain of data blocks runs in a circle (at block %1)").arg(block));
        block = pxLe16(bytes, headerSize + (block - 1) * blockSize);
    }

    // The stream outlives the document that reads it (pxlib does not close a stream it was given).
    std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(bytes.data(), size_t(size), "rb"), &fclose);
    if (!stream) fail(QStringLiteral("cannot be read into memory"));
    PxErrors errors;
    PxDocument doc(&errors);
    if (!doc.get()) fail(QStringLiteral("pxlib could not be started"));
    if (!doc.open(stream.get())) fail(errors.last.isEmpty() ? QStringLiteral("cannot be read") : errors.last);
    pxhead_t* header = doc.get()->px_head;
    codePage_ = codePageForNumber(header ? header->px_doscodepage : 0);
    const std::vector<char16_t> byteChars = singleByteTable(codePage_);

    const int count = PX_get_num_fields(doc.get());
    pxfield_t* pxFields = PX_get_fields(doc.get());
    if (count < 1 || !pxFields) fail(QStringLiteral("has no fields"));
    bool hasBlobs = false;
    std::vector<int> types;
    for (int i = 0; i < count; ++i) {
        const pxfield_t& f = pxFields[i];
        const QString fieldName = QString::fromLatin1(f.px_fname ? f.px_fname : "");
        FieldType type = FieldType::String;
        int fieldSize = 0;
        switch (f.px_ftype) {
        case pxfAlpha:
            type = FieldType::String;
            fieldSize = f.px_flen;
            break;
        case pxfDate:
            type = FieldType::Date;
            break;
        case pxfShort:
            type = FieldType::SmallInt;
            break;
        case pxfLong:
            type = FieldType::Integer;
            break;
        case pxfAutoInc:
            type = FieldType::AutoInc;
            break;
        case pxfCurrency:
            type = FieldType::Currency;
            break;
        case pxfNumber:
            type = FieldType::Float;
            break;
        case pxfLogical:
            type = FieldType::Boolean;
            break;
        case pxfMemoBLOb:
            type = FieldType::Memo;
            hasBlobs = true;
            break;
        case pxfFmtMemoBLOb:
            type = FieldType::FmtMemo;
            hasBlobs = true;
            break;
        case pxfBLOb:
        case pxfOLE:
            type = FieldType::Blob;
            hasBlobs = true;
            break;
        case pxfGraphic:
            type = FieldType::Graphic;
            hasBlobs = true;
            break;
        case pxfTime:
            type = FieldType::Time;
            break;
        case pxfTimestamp:
            type = FieldType::DateTime;
            break;
        case pxfBCD:
            type = FieldType::BCD;
            break;
        case pxfBytes:
            type = FieldType::Bytes;
            fieldSize = f.px_flen;
            break;
        default:
            fail(QStringLiteral("field %1 has the unknown type %2").arg(fieldName).arg(int(f.px_ftype)));
        }
        // pxlib copies a value of fixed size into a buffer of that size by the field's length,
        // and reads a memo's pointer from the last 10 bytes of the field.
        int fixedLength = 0;
        switch (f.px_ftype) {
        case pxfShort:
            fixedLength = 2;
            break;
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime:
            fixedLength = 4;
            break;
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp:
            fixedLength = 8;
            break;
        case pxfLogical:
            fixedLength = 1;
            break;
        default:
            break;
        }
        const bool blob = f.px_ftype == pxfMemoBLOb || f.px_ftype == pxfFmtMemoBLOb ||
                          f.px_ftype == pxfBLOb || f.px_ftype == pxfOLE || f.px_ftype == pxfGraphic;
        if ((fixedLength > 0 && f.px_flen != fixedLength) || (blob && f.px_flen < 10) || f.px_flen < 1)
            fail(QStringLiteral("field %1 of type %2 has the length %3")
                     .arg(fieldName)
                     .arg(int(f.px_ftype))
                     .arg(f.px_flen));
        fieldDefs().add(fieldName, type, fieldSize);
        types.push_back(f.px_ftype);
    }
    // The memo file is read here rather than by pxlib, whose memo-file reader overruns its stack.
    QByteArray mbData;
    QString mbName;
    if (hasBlobs) {
        const QFileInfo info(fileName_);
        mbName = DbfTable::resolveWithoutCase(
            info.dir().filePath(info.completeBaseName() + QStringLiteral(".MB")));
        QFile mb(mbName);
        if (mb.open(QIODevice::ReadOnly)) mbData = mb.readAll();
    }
    std::vector<int> offsets;
    int recordLength = 0;
    for (int i = 0; i < count; ++i) {
        offsets.push_back(recordLength);
        recordLength += pxFields[i].px_flen;
    }
    if (recordLength > PX_get_recordsize(doc.get())) fail(QStringLiteral("fields longer than the record"));
    QByteArray raw(PX_get_recordsize(doc.get()), '\0');

    const int total = PX_get_num_records(doc.get());
    for (int r = 0; r < total; ++r) {
        auto failRecord = [&](const QString& what) -> void {
            throw EDatabaseError(
                QStringLiteral("Paradox table %1, record %2: %3").arg(shown).arg(r + 1).arg(what));
        };
        if (PX_get_record(doc.get(), r, raw.data()) == nullptr)
            failRecord(errors.last.isEmpty() ? QStringLiteral("cannot be read") : errors.last);
        errors.last.clear();
        const PxRecordValues values(doc.get(), r, count);
        if (!values) failRecord(errors.last.isEmpty() ? QStringLiteral("cannot be read") : errors.last);
        Values row;
        row.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const pxval_t* v = values[i];
            const int type = types[static_cast<size_t>(i)];
            if (type == pxfMemoBLOb || type == pxfFmtMemoBLOb || type == pxfBLOb || type == pxfOLE ||
                type == pxfGraphic) {
                const QByteArray data =
                    paradoxBlob(raw.constData() + offsets[static_cast<size_t>(i)], pxFields[i].px_flen,
                                mbData, mbName, failRecord, fieldDefs().at(i).name);
                if (type == pxfMemoBLOb || type == pxfFmtMemoBLOb)
                    row.push_back(data.isNull() ? Variant::null()
                                                : Variant(decodeWithTable(byteChars, data.constData(),
                                                                          data.size(), codePage_)));
                else
                    row.push_back(data.isNull() ? Variant::null() : Variant(data));
                continue;
            }
            // Paradox stores a blank value as zero bytes (a zero number has its sign bit set).
            const char* stored = raw.constData() + offsets[static_cast<size_t>(i)];
            const bool blank =
                type != pxfAlpha && type != pxfBytes &&
                std::all_of(stored, stored + pxFields[i].px_flen, [](char c) { return c == 0; });
            if (!v || v->isnull || blank) {
                row.push_back(Variant::null());
                continue;
            }
            switch (types[static_cast<size_t>(i)]) {
            case pxfAlpha: {
                const QByteArray raw(v->value.str.val ? v->value.str.val : "",
                                     v->value.str.val ? v->value.str.len : 0);
                // Alpha fields are padded with NULs.
                const int end = static_cast<int>(qstrnlen(raw.constData(), static_cast<size_t>(raw.size())));
                row.push_back(Variant(decodeWithTable(byteChars, raw.constData(), end, codePage_)));
                break;
            }
            case pxfBytes:
                row.push_back(Variant(QByteArray(v->value.str.val ? v->value.str.val : "",
                                                 v->value.str.val ? v->value.str.len : 0)));
                break;
            case pxfBCD: {
                const QByteArray text(v->value.str.val ? v->value.str.val : "",
                                      v->value.str.val ? v->value.str.len : 0);
                bool ok = false;
                const double d = text.trimmed().toDouble(&ok);
                row.push_back(ok ? Variant(d) : Variant::null());
                break;
            }
            // A blank date or time is stored as zero bytes, which pxlib decodes as the lowest number.
            case pxfDate:
                row.push_back(v->value.lval <= 0 ? Variant::null()
                                                 : Variant::fromDate(static_cast<double>(v->value.lval -
                                                                                         kParadoxDateDelta)));
                break;
            case pxfTime:
                row.push_back(v->value.lval < 0
                                  ? Variant::null()
                                  : Variant::fromDate(static_cast<double>(v->value.lval) / 86400000.0));
                break;
            case pxfTimestamp:
                row.push_back(v->value.dval <= 0 ? Variant::null()
                                                 : Variant::fromDate(v->value.dval / 86400000.0 -
                                                                     static_cast<double>(kParadoxDateDelta)));
                break;
            case pxfShort:
                row.push_back(Variant(static_cast<short>(v->value.lval)));
                break;
            case pxfLong:
            case pxfAutoInc:
                row.push_back(Variant(static_cast<int>(v->value.lval)));
                break;
            case pxfLogical:
                row.push_back(Variant(v->value.lval != 0));
                break;
            case pxfCurrency:
                // Stored as a double: a damaged one may lie beyond the currency's range.
                try {
                    row.push_back(Variant(qz::rtl::Currency::fromDouble(v->value.dval)));
                } catch (const qz::rtl::EMathError&) {
                    failRecord(QStringLiteral("field %1: %2 is no currency amount")
                                   .arg(fieldDefs().at(i).name)
                                   .arg(v->value.dval));
                }
                break;
            default:
                row.push_back(Variant(v->value.dval));
                break;
            }
        }
        memAppend(std::move(row));
    }
}

} // namespace qz::legacy
