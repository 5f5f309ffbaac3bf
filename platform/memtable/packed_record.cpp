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

void packLength(QByteArray& out, quint64 n) {
    while (n >= 0x80) {
        out.append(char(quint8(n) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

template <typename T> void packRaw(QByteArray& out, PackTag tag, T value) {
    out.append(char(tag));
    out.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof value));
}

bool packValue(QByteArray& out, const Variant& v) {
    switch (v.kind()) {
    case PackKind::Empty:
        out.append(char(tagEmpty));
        return true;
    case PackKind::Null:
        out.append(char(tagNull));
        return true;
    case PackKind::Boolean:
        out.append(char(v.toBool() ? tagTrue : tagFalse));
        return true;
    case PackKind::SmallInt:
        packRaw(out, tagSmallInt, qint16(v.toInt()));
        return true;
    case PackKind::Integer: {
        const qint32 n = v.toInt();
        if (n >= -128 && n <= 127)
            packRaw(out, tagInt8, qint8(n));
        else if (n >= -32768 && n <= 32767)
            packRaw(out, tagInt16, qint16(n));
        else
            packRaw(out, tagInt32, n);
        return true;
    }
    case PackKind::Int64:
        packRaw(out, tagInt64, qint64(v.toInt64()));
        return true;
    case PackKind::Single:
        packRaw(out, tagSingle, float(v.toDouble()));
        return true;
    case PackKind::Double:
        packRaw(out, tagDouble, v.toDouble());
        return true;
    case PackKind::Currency:
        packRaw(out, tagCurrency, qint64(v.toCurrency().raw));
        return true;
    case PackKind::Date:
        packRaw(out, tagDate, double(v.toDateTime()));
        return true;
    case PackKind::String: {
        const QString& s = v.stringRef();
        if (QtPrivate::isLatin1(QStringView(s))) {
            out.append(char(tagLatin1));
            packLength(out, quint64(s.size()));
            const qsizetype at = out.size();
            out.resize(at + s.size());
            char* p = out.data() + at;
            for (const QChar c : s)
                *p++ = char(c.unicode());
        } else {
            out.append(char(tagUtf16));
            packLength(out, quint64(s.size()));
            out.append(reinterpret_cast<const char*>(s.constData()), s.size() * qsizetype(sizeof(QChar)));
        }
        return true;
    }
    case PackKind::Bytes: {
        const QByteArray b = v.toBytes();
        out.append(char(tagBytes));
        packLength(out, quint64(b.size()));
        out.append(b);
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
    template <typename T> T raw() {
        T v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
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

constexpr quint8 kPackedForm = 0;
constexpr quint8 kLooseForm = 1;

char* newBlock(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) throw std::bad_alloc();
    return block;
}

PackedRecord::Values* looseOf(const char* block) {
    PackedRecord::Values* loose = nullptr;
    std::memcpy(&loose, block + 1, sizeof loose);
    return loose;
}

// The bytes of a packed block, its form byte included.
size_t packedSize(const char* block) {
    PackedReader r(block + 1);
    const qsizetype n = r.length();
    for (qsizetype i = 0; i < n; ++i)
        r.skip();
    return size_t(r.at() - block);
}

} // namespace

PackedRecord::PackedRecord(const Values& values) {
    // Built in a buffer of this thread and copied at its exact size: a block grown value by
    // value would keep its spare room for as long as the record lives.
    thread_local QByteArray buffer;
    buffer.clear();
    buffer.append(char(kPackedForm));
    packLength(buffer, values.size());
    for (const Variant& v : values) {
        if (!packValue(buffer, v)) {
            block_.reset(newBlock(1 + sizeof(Values*)));
            block_.get()[0] = char(kLooseForm);
            Values* loose = new Values(values);
            std::memcpy(block_.get() + 1, &loose, sizeof loose);
            return;
        }
    }
    block_.reset(newBlock(size_t(buffer.size())));
    std::memcpy(block_.get(), buffer.constData(), size_t(buffer.size()));
}

void PackedRecord::Free::operator()(char* block) const noexcept {
    if (block[0] == char(kLooseForm)) delete looseOf(block);
    std::free(block);
}

PackedRecord::PackedRecord(const PackedRecord& other) {
    *this = other;
}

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
