/*
 * Turns a record's list of variants into one heap block and back. Each value becomes a tag byte
 * followed by only the bytes it needs, after a form byte and a value count. PackWriter walks the
 * values twice, first to measure and then to fill a block of that exact size, while PackedReader
 * walks the block from the front, since no offsets are stored. A record holding an object value
 * can't be packed, so its block holds a pointer to an ordinary copy of the values instead. Every
 * accessor therefore checks for an absent block and then for the form byte before it reads
 * further.
 */
#include "platform/memtable/packed_record.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qz::memtable {

using qz::rtl::Variant;
using PackKind = qz::rtl::Variant::Kind;

namespace {

// One byte before each value says what follows.
enum PackTag : quint8 {
    tagEmpty,
    tagNull,
    tagFalse,
    tagTrue,
    tagSmallInt, // 2 bytes
    tagInt8,     // an Integer in 1 byte
    tagInt16,    // an Integer in 2 bytes
    tagInt32,    // an Integer in 4 bytes
    tagInt64,    // 8 bytes
    tagSingle,   // 4 bytes
    tagDouble,   // 8 bytes
    tagCurrency, // 8 bytes (raw)
    tagDate,     // 8 bytes
    tagLatin1,   // length, one byte per character
    tagUtf16,    // length, two bytes per code unit
    tagBytes,    // length, the bytes
};

// Counts the bytes of a record (no target) or writes them (a target of the counted size): the
// same walk twice, so a record is written straight into a block of its exact size.
struct PackWriter {
    // Null during the counting pass; size still advances, so it doubles as the write offset in the
    // second pass.
    char* to = nullptr;
    size_t size = 0;

    void byte(quint8 b) {
        if (to) to[size] = char(b);
        ++size;
    }
    void bytes(const void* data, size_t n) {
        if (to) std::memcpy(to + size, data, n);
        size += n;
    }
    // Seven bits per byte, lowest first, with the high bit set while more follow. 300 is written
    // as 0xAC 0x02: the low bits 0x2C with the high bit set, then 300 >> 7 = 2. Lengths below 128
    // take one byte.
    void length(quint64 n) {
        while (n >= 0x80) {
            byte(quint8(n) | 0x80);
            n >>= 7;
        }
        byte(quint8(n));
    }
    // The type of the argument fixes the stored width, so the casts in packValue must agree with
    // the raw<T>() calls and the step sizes in PackedReader. The bytes are in the machine's own
    // order.
    template <typename T> void raw(PackTag tag, T value) {
        byte(tag);
        bytes(&value, sizeof value);
    }
    // Keeps only the low byte of each code unit, so the caller must have checked that the text is
    // Latin-1.
    void latin1(QStringView s) {
        if (to) {
            char* p = to + size;
            for (const QChar c : s)
                *p++ = char(c.unicode());
        }
        size += size_t(s.size());
    }
};

// Returns false for a value that has no packed form. The caller must then drop the whole packing,
// as what was counted so far is incomplete.
bool packValue(PackWriter& out, const Variant& v) {
    switch (v.kind()) {
    case PackKind::Empty:
        out.byte(tagEmpty);
        return true;
    case PackKind::Null:
        out.byte(tagNull);
        return true;
    case PackKind::Boolean:
        out.byte(v.toBool() ? tagTrue : tagFalse);
        return true;
    case PackKind::SmallInt:
        out.raw(tagSmallInt, qint16(v.toInt()));
        return true;
    case PackKind::Integer: {
        // The smallest width that holds the number is used: 5 takes two bytes with its tag, 300
        // takes three, 70000 takes five. All three tags read back as an int, so the kind survives
        // the narrowing, and SmallInt keeps a tag of its own for the same reason.
        const qint32 n = v.toInt();
        if (n >= -128 && n <= 127)
            out.raw(tagInt8, qint8(n));
        else if (n >= -32768 && n <= 32767)
            out.raw(tagInt16, qint16(n));
        else
            out.raw(tagInt32, n);
        return true;
    }
    case PackKind::Int64:
        out.raw(tagInt64, qint64(v.toInt64()));
        return true;
    case PackKind::Single:
        out.raw(tagSingle, float(v.toDouble()));
        return true;
    case PackKind::Double:
        out.raw(tagDouble, v.toDouble());
        return true;
    case PackKind::Currency:
        out.raw(tagCurrency, qint64(v.toCurrency().raw));
        return true;
    case PackKind::Date:
        out.raw(tagDate, double(v.toDateTime()));
        return true;
    case PackKind::String: {
        const QStringView s(v.stringRef());
        if (QtPrivate::isLatin1(s)) {
            out.byte(tagLatin1);
            out.length(quint64(s.size()));
            out.latin1(s);
        } else {
            out.byte(tagUtf16);
            // The length counts code units, not bytes; the reader multiplies by the size of QChar.
            out.length(quint64(s.size()));
            out.bytes(s.data(), size_t(s.size()) * sizeof(QChar));
        }
        return true;
    }
    case PackKind::Bytes: {
        const QByteArray b = v.toBytes();
        out.byte(tagBytes);
        out.length(quint64(b.size()));
        out.bytes(b.constData(), size_t(b.size()));
        return true;
    }
    case PackKind::Object:
        return false;
    }
    return false;
}

// Reads the packed bytes from the front.
class PackedReader {
public:
    // The reader knows no end of the block. Callers start it just after the form byte, read the
    // count with length(), and take at most that many values.
    explicit PackedReader(const char* at) : p_(at) {}
    const char* at() const { return p_; }

    qsizetype length() {
        quint64 n = 0;
        for (int shift = 0;; shift += 7) {
            const quint8 b = quint8(*p_++);
            n |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80)) return qsizetype(n);
        }
    }
    // Values follow one-byte tags and so may lie at any address; memcpy reads them without needing
    // alignment.
    template <typename T> T raw() {
        T v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    // Steps over one value without building it. It must advance exactly as far as value() does for
    // the same tag, or every later value in the record is misread.
    void skip() {
        switch (PackTag(*p_++)) {
        case tagSmallInt:
        case tagInt16:
            p_ += 2;
            return;
        case tagInt8:
            p_ += 1;
            return;
        case tagInt32:
        case tagSingle:
            p_ += 4;
            return;
        case tagInt64:
        case tagDouble:
        case tagCurrency:
        case tagDate:
            p_ += 8;
            return;
        case tagLatin1:
        case tagBytes:
            p_ += length();
            return;
        case tagUtf16:
            p_ += length() * qsizetype(sizeof(QChar));
            return;
        // Empty, null, false and true are complete in their tag byte. A new tag with data after it
        // needs a case above.
        default:
            return;
        }
    }
    Variant value() {
        switch (PackTag(*p_++)) {
        case tagEmpty:
            return Variant();
        case tagNull:
            return Variant::null();
        case tagFalse:
            return Variant(false);
        case tagTrue:
            return Variant(true);
        case tagSmallInt:
            return Variant(short(raw<qint16>()));
        case tagInt8:
            return Variant(int(raw<qint8>()));
        case tagInt16:
            return Variant(int(raw<qint16>()));
        case tagInt32:
            return Variant(int(raw<qint32>()));
        case tagInt64:
            return Variant(static_cast<long long>(raw<qint64>()));
        case tagSingle:
            return Variant(raw<float>());
        case tagDouble:
            return Variant(raw<double>());
        case tagCurrency:
            return Variant(qz::rtl::Currency::fromRaw(raw<qint64>()));
        case tagDate:
            return Variant::fromDate(raw<double>());
        case tagLatin1: {
            const qsizetype n = length();
            const char* s = p_;
            p_ += n;
            return Variant(QString::fromLatin1(s, n));
        }
        case tagUtf16: {
            const qsizetype n = length();
            QString s(n, Qt::Uninitialized);
            std::memcpy(s.data(), p_, size_t(n) * sizeof(QChar));
            p_ += n * qsizetype(sizeof(QChar));
            return Variant(std::move(s));
        }
        case tagBytes: {
            const qsizetype n = length();
            const char* s = p_;
            p_ += n;
            return Variant(QByteArray(s, n));
        }
        }
        return Variant();
    }

private:
    const char* p_;
};

// First byte of each block. The packed form continues with the value count and the tagged values,
// the loose form with a pointer to a Values that the block owns.
constexpr quint8 kPackedForm = 0;
constexpr quint8 kLooseForm = 1;

char* newBlock(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) throw std::bad_alloc();
    return block;
}

// The pointer sits at offset 1, hence unaligned, and is copied out rather than dereferenced in
// place. Valid for the loose form only.
PackedRecord::Values* looseOf(const char* block) {
    PackedRecord::Values* loose = nullptr;
    std::memcpy(&loose, block + 1, sizeof loose);
    return loose;
}

// The bytes of a packed block, its form byte included.
size_t packedSize(const char* block) {
    // The block does not store its size, so it is found by skipping through all values. Valid for
    // the packed form only.
    PackedReader r(block + 1);
    const qsizetype n = r.length();
    for (qsizetype i = 0; i < n; ++i)
        r.skip();
    return size_t(r.at() - block);
}

} // namespace

PackedRecord::PackedRecord(const Values& values) {
    // Both passes run this same code, so the counted size and the written bytes agree. An Integer
    // 5 and a Null give 5 bytes: form, count, two for the number, one for the null.
    const auto pack = [&values](PackWriter& out) {
        out.byte(kPackedForm);
        out.length(values.size());
        for (const Variant& v : values)
            if (!packValue(out, v)) return false;
        return true;
    };
    PackWriter count;
    // An unpackable value shows up in the counting pass, before any block is allocated, and the
    // whole record then goes loose. The second pass can ignore the result.
    if (!pack(count)) {
        block_.reset(newBlock(1 + sizeof(Values*)));
        block_.get()[0] = char(kLooseForm);
        Values* loose = new Values(values);
        std::memcpy(block_.get() + 1, &loose, sizeof loose);
        return;
    }
    block_.reset(newBlock(count.size));
    PackWriter write{block_.get(), 0};
    pack(write);
}

// The loose form owns its Values, which must be deleted while the pointer in the block can still
// be read.
void PackedRecord::Free::operator()(char* block) const noexcept {
    if (block[0] == char(kLooseForm)) delete looseOf(block);
    std::free(block);
}

PackedRecord::PackedRecord(const PackedRecord& other) {
    *this = other;
}

// Makes a deep copy. A packed block can be duplicated byte for byte, but a loose one is rebuilt
// from its values, since a copied pointer would be deleted by both records.
PackedRecord& PackedRecord::operator=(const PackedRecord& other) {
    if (this == &other) return *this;
    if (!other.block_) {
        block_.reset();
    } else if (other.block_.get()[0] == char(kLooseForm)) {
        *this = PackedRecord(*looseOf(other.block_.get()));
    } else {
        const size_t size = packedSize(other.block_.get());
        char* copy = newBlock(size);
        std::memcpy(copy, other.block_.get(), size);
        block_.reset(copy);
    }
    return *this;
}

int PackedRecord::count() const {
    if (!block_) return 0;
    if (block_.get()[0] == char(kLooseForm)) return int(looseOf(block_.get())->size());
    return int(PackedReader(block_.get() + 1).length());
}

// Walks past the preceding values, so the cost grows with the index; to read a whole record,
// values() or valuesInto() needs a single pass. A record without a block gives null, as does an
// index outside a packed record.
Variant PackedRecord::value(int index) const {
    if (!block_) return Variant::null();
    if (block_.get()[0] == char(kLooseForm)) return looseOf(block_.get())->at(size_t(index));
    PackedReader r(block_.get() + 1);
    const qsizetype n = r.length();
    if (index < 0 || index >= n) return Variant::null();
    for (int i = 0; i < index; ++i)
        r.skip();
    return r.value();
}

PackedRecord::Values PackedRecord::values() const {
    if (block_ && block_.get()[0] == char(kLooseForm)) return *looseOf(block_.get());
    Values out(static_cast<size_t>(count()));
    valuesInto(out);
    return out;
}

// Fills only as many entries as both sides have and never resizes the target. Entries beyond the
// stored count, or all of them when there is no block, keep what they held.
void PackedRecord::valuesInto(Values& out) const {
    if (!block_) return;
    if (block_.get()[0] == char(kLooseForm)) {
        const Values& loose = *looseOf(block_.get());
        std::copy_n(loose.begin(), std::min(loose.size(), out.size()), out.begin());
        return;
    }
    PackedReader r(block_.get() + 1);
    const size_t n = std::min(size_t(r.length()), out.size());
    for (size_t i = 0; i < n; ++i)
        out[i] = r.value();
}

} // namespace qz::memtable
