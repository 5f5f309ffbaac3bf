/*
 * Turns a table's field definitions, index definitions and records into the binary stream and
 * back, with a Writer that appends to one byte array and a Reader that walks one by position and
 * raises on the first item that does not fit. Both directions choose a value's encoding with
 * classOf() from the field's type, since the stream carries no tag per value. Loading parses the
 * whole stream into packed records first, then opens the table and maps the columns, then converts
 * the records and hands them over in one call. The table is not touched until the parse has
 * succeeded.
 */
#include "platform/memtable/stream_format.h"

#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"

#include <QtEndian>
#include <cstring>

namespace qz::memtable {

using qz::db::EDatabaseError;
using qz::db::FieldDef;
using qz::db::FieldDefs;
using qz::db::FieldType;
using qz::rtl::Variant;

std::vector<int> StreamFormat::prepareTable(MemTable& table, const FieldDefs& streamDefs, bool byPosition) {
    // An open table keeps its own definitions and the stream has to fit them. A closed one takes
    // the stream's when it has neither definitions nor fields, and that must happen before open().
    if (!table.active()) {
        if (table.fieldDefs().isEmpty() && table.fieldCount() == 0) table.fieldDefs() = streamDefs;
        table.open();
    }
    std::vector<int> map;
    for (int j = 0; j < streamDefs.count(); ++j) {
        // By position, a stream of 5 columns and a table of 3 definitions give 0, 1, 2, -1, -1. By
        // name, the order of the columns does not matter.
        if (byPosition)
            map.push_back(j < table.fieldDefs().count() ? j : -1);
        else
            map.push_back(table.fieldDefs().indexOf(streamDefs.at(j).name));
    }
    return map;
}

void StreamFormat::loadFromDevice(MemTable& table, QIODevice& device, const QString& sourceName) {
    // A device that is already open is read from where it stands; one opened here stays open
    // afterwards.
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("%1: cannot be read: %2").arg(sourceName, device.errorString()));
    load(table, device.readAll(), sourceName);
}

namespace {

constexpr char kMagic[8] = {'Q', 'Z', 'M', 'E', 'M', 'T', 'B', 'L'};
// Bounds what a damaged stream can ask for. The same limit serves the fields, the indexes and the
// fields of one index; the limit for names counts UTF-8 bytes, not characters.
constexpr quint32 kMaxFields = 4096;
constexpr quint32 kMaxNameBytes = 1024;

enum ValueClass { vcText, vcInteger, vcBoolean, vcFloat, vcCurrency, vcDate, vcBytes };

// Decides how a field's values are laid out in the stream, so a change here changes the format for
// save() and load() alike. Currency is asked for before the float test, so it goes out as its raw
// integer whatever isFloatType() says of it. A type that no test claims is stored as text.
ValueClass classOf(FieldType t) {
    if (qz::db::isTextType(t)) return vcText;
    if (qz::db::isIntegerType(t)) return vcInteger;
    if (t == FieldType::Boolean) return vcBoolean;
    if (t == FieldType::Currency) return vcCurrency;
    if (qz::db::isFloatType(t)) return vcFloat;
    if (qz::db::isDateTimeType(t)) return vcDate;
    if (qz::db::isBlobType(t)) return vcBytes;
    return vcText;
}

class Writer {
public:
    void raw(const void* p, size_t n) { out.append(static_cast<const char*>(p), qsizetype(n)); }
    void u8(quint8 v) { out.append(char(v)); }
    void u16(quint16 v) {
        v = qToLittleEndian(v);
        raw(&v, sizeof v);
    }
    void u32(quint32 v) {
        v = qToLittleEndian(v);
        raw(&v, sizeof v);
    }
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v) {
        v = qToLittleEndian(v);
        raw(&v, sizeof v);
    }
    // The bit pattern goes out as a 64-bit integer, so the number comes back bit for bit and gets
    // the byte order of i64().
    void f64(double d) {
        quint64 v;
        std::memcpy(&v, &d, sizeof v);
        i64(qint64(v));
    }
    // The length counts bytes: a text of the single character U+00E9 is written as length 2 and
    // two bytes.
    void bytes(const QByteArray& b) {
        u32(quint32(b.size()));
        out.append(b);
    }
    void text(const QString& s) { bytes(s.toUtf8()); }
    QByteArray out;
};

// Holds a reference to the bytes, not a copy, so the array passed in must outlive the reader.
// Reads check with need() before they move pos, so pos stays within the data and an error names
// the byte where the missing piece begins.
class Reader {
public:
    Reader(const QByteArray& b, const QString& source) : data(b), source(source) {}

    [[noreturn]] void fail(const QString& what) const {
        throw EDatabaseError(QStringLiteral("%1: %2 at byte %3").arg(source, what).arg(pos));
    }
    void need(qint64 n, const char* what) const {
        // Compares n with what is left instead of adding it to pos, so a huge length cannot
        // overflow a sum.
        if (n < 0 || n > data.size() - pos)
            fail(QStringLiteral("the stream ends inside %1").arg(QLatin1String(what)));
    }
    quint8 u8(const char* what) {
        need(1, what);
        return quint8(data[pos++]);
    }
    quint16 u16(const char* what) {
        need(2, what);
        const quint16 v = qFromLittleEndian<quint16>(data.constData() + pos);
        pos += 2;
        return v;
    }
    quint32 u32(const char* what) {
        need(4, what);
        const quint32 v = qFromLittleEndian<quint32>(data.constData() + pos);
        pos += 4;
        return v;
    }
    qint32 i32(const char* what) { return qint32(u32(what)); }
    qint64 i64(const char* what) {
        need(8, what);
        const qint64 v = qFromLittleEndian<qint64>(data.constData() + pos);
        pos += 8;
        return v;
    }
    double f64(const char* what) {
        const quint64 v = quint64(i64(what));
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    // The length is held against the limit and then against the rest of the stream before mid()
    // copies, so a length of 4 GB in a short stream fails without that memory being requested.
    QByteArray bytes(const char* what, quint32 limit = 0xFFFFFFFFu) {
        const quint32 n = u32(what);
        if (n > limit)
            fail(QStringLiteral("a length of %1 bytes in %2 is too large").arg(n).arg(QLatin1String(what)));
        need(qint64(n), what);
        QByteArray b = data.mid(pos, n);
        pos += n;
        return b;
    }
    QString text(const char* what, quint32 limit = 0xFFFFFFFFu) {
        return QString::fromUtf8(bytes(what, limit));
    }
    // A count whose items take at least minBytes each must fit in what is left.
    quint32 count(const char* what, qint64 minBytes, quint32 limit) {
        const quint32 n = u32(what);
        // The product is taken in 64 bits. With 100 bytes left and 17 bytes per item, a count of 5
        // passes (85) and 6 fails (102), which keeps a caller's loop or reserve() in proportion to
        // the stream.
        if (n > limit || qint64(n) * minBytes > data.size() - pos)
            fail(QStringLiteral("the %1 count %2 does not fit the stream").arg(QLatin1String(what)).arg(n));
        return n;
    }
    bool atEnd() const { return pos >= data.size(); }

    const QByteArray& data;
    QString source;
    qint64 pos = 0;
};

// Writes a value in the class of its field, not in its own kind, so the Variant is converted on
// the way out. Nulls are dealt with by the caller. Each case must match the same case of
// readValue() byte for byte.
void writeValue(Writer& w, ValueClass c, const Variant& v) {
    switch (c) {
    case vcText:
        w.text(v.kind() == Variant::Kind::Bytes ? QString::fromUtf8(v.toBytes()) : v.toString());
        break;
    case vcInteger:
        w.i64(v.toInt64());
        break;
    case vcBoolean:
        w.u8(v.toBool() ? 1 : 0);
        break;
    case vcFloat:
        w.f64(v.toDouble());
        break;
    case vcCurrency:
        w.i64(v.toCurrency().raw);
        break;
    case vcDate:
        w.f64(v.toDateTime());
        break;
    case vcBytes:
        w.bytes(v.kind() == Variant::Kind::Bytes ? v.toBytes() : v.toString().toUtf8());
        break;
    }
}

Variant readValue(Reader& r, ValueClass c) {
    switch (c) {
    case vcText:
        return Variant(r.text("a text value"));
    case vcInteger:
        return Variant(static_cast<long long>(r.i64("an integer value")));
    case vcBoolean:
        // A byte other than 0 reads as true, while a null flag above 1 is an error.
        return Variant(r.u8("a Boolean value") != 0);
    case vcFloat:
        return Variant(r.f64("a float value"));
    case vcCurrency:
        return Variant(qz::rtl::Currency::fromRaw(r.i64("a currency value")));
    case vcDate:
        return Variant::fromDate(r.f64("a date value"));
    case vcBytes:
        return Variant(r.bytes("a blob value"));
    }
    return Variant::null();
}

} // namespace

// Writes the parts in exactly the order in which load() reads them, because no marker in the
// stream shows where a part begins.
QByteArray BinaryFormat::save(const MemTable& table) {
    Writer w;
    w.raw(kMagic, sizeof kMagic);
    w.u16(kVersion);
    w.u16(0);
    const FieldDefs& defs = table.fieldDefs();
    w.u32(quint32(defs.count()));
    std::vector<ValueClass> classes;
    for (int i = 0; i < defs.count(); ++i) {
        const FieldDef& d = defs.at(i);
        w.text(d.name);
        w.i32(int(d.dataType));
        w.i32(d.size);
        w.i32(d.precision);
        // Required alone gives 1, read-only alone 2, both 3; load() takes them apart with the same
        // masks.
        w.u8(quint8((d.required ? 1 : 0) | (d.readOnly ? 2 : 0)));
        classes.push_back(classOf(d.dataType));
    }
    w.u32(quint32(table.indexDefs().size()));
    for (const IndexDef& x : table.indexDefs()) {
        w.text(x.name);
        w.u32(quint32(x.fields.size()));
        for (const QString& f : x.fields)
            w.text(f);
        w.u8(quint8(x.options()));
    }
    const int n = table.storedRecordCount();
    w.u32(quint32(n));
    for (int r = 0; r < n; ++r) {
        const MemTable::Values& values = table.storedRecord(r);
        w.u8(0);
        for (size_t i = 0; i < classes.size(); ++i) {
            // A record shorter than the definitions is filled up with nulls. The conditional
            // yields a temporary, which the reference keeps alive until the end of the pass.
            const Variant& v = i < values.size() ? values[i] : Variant();
            // Empty and Null share one flag, so an Empty value comes back as Null.
            if (v.isEmptyOrNull()) {
                w.u8(1);
                continue;
            }
            w.u8(0);
            writeValue(w, classes[i], v);
        }
    }
    return w.out;
}

void BinaryFormat::load(MemTable& table, const QByteArray& bytes, const QString& sourceName) {
    Reader r(bytes, sourceName);
    // The size is tested first, since memcmp would read past the end of a shorter array.
    if (bytes.size() < qsizetype(sizeof kMagic) || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0)
        throw EDatabaseError(
            QStringLiteral("%1: not a table stream of this program (the signature is missing)")
                .arg(sourceName));
    r.pos = sizeof kMagic;
    const quint16 version = r.u16("the version");
    if (version == 0 || version > kVersion)
        r.fail(QStringLiteral("stream version %1 is newer than this program reads (%2)")
                   .arg(version)
                   .arg(kVersion));
    r.u16("the header");

    FieldDefs defs;
    std::vector<ValueClass> classes;
    // 17 bytes is the least a field takes: 4 for the name's length, 4 each for type, size and
    // precision, 1 for the flags.
    const quint32 nFields = r.count("field", 17, kMaxFields);
    for (quint32 i = 0; i < nFields; ++i) {
        const QString name = r.text("a field name", kMaxNameBytes);
        const int typeNo = r.i32("a field type");
        const int size = r.i32("a field size");
        const int precision = r.i32("a field precision");
        const quint8 flags = r.u8("field flags");
        const FieldType type = qz::db::fieldTypeFromNumber(typeNo);
        if (type == FieldType::Unknown)
            r.fail(QStringLiteral("field '%1' has the unknown type %2").arg(name).arg(typeNo));
        if (size < 0 || precision < 0) r.fail(QStringLiteral("field '%1' has a negative size").arg(name));
        // An error from add() is raised again through fail(), so that it names the stream and the
        // position.
        try {
            FieldDef& d = defs.add(name, type, size, flags & 1);
            d.precision = precision;
            d.readOnly = flags & 2;
        } catch (const EDatabaseError& e) {
            r.fail(e.message());
        }
        classes.push_back(classOf(type));
    }
    std::vector<IndexDef> indexes;
    // At least 9 bytes per index: name length 4, field count 4, options 1. A field of an index is
    // a text and takes at least its 4-byte length.
    const quint32 nIndexes = r.count("index", 9, kMaxFields);
    for (quint32 i = 0; i < nIndexes; ++i) {
        IndexDef x;
        x.name = r.text("an index name", kMaxNameBytes);
        const quint32 nf = r.count("index field", 4, kMaxFields);
        for (quint32 k = 0; k < nf; ++k)
            x.fields << r.text("an index field name", kMaxNameBytes);
        const quint8 o = r.u8("index options");
        x.caseInsensitive = o & ixCaseInsensitive;
        x.unique = o & ixUnique;
        x.descending = o & ixDescending;
        indexes.push_back(x);
    }
    // A record takes its status byte and one null flag per field: with 3 fields and 40 bytes left,
    // at most 10 records fit. This bounds the reserve() below.
    const quint32 nRecords = r.count("record", 1 + qint64(nFields), 0xFFFFFFFFu);
    std::vector<PackedRecord> raw; // packed as read: never the whole stream unpacked
    raw.reserve(nRecords);
    std::vector<Variant> rec(nFields);
    for (quint32 k = 0; k < nRecords; ++k) {
        r.u8("an update status");
        for (quint32 i = 0; i < nFields; ++i) {
            const quint8 isNull = r.u8("a null flag");
            if (isNull > 1) r.fail(QStringLiteral("record %1 has a bad null flag").arg(k + 1));
            rec[i] = isNull ? Variant::null() : readValue(r, classes[i]);
        }
        raw.emplace_back(rec);
    }
    if (!r.atEnd()) r.fail(QStringLiteral("unexpected data after the last record"));

    // Asked before prepareTable(), which fills the definitions and opens the table and so would
    // change the answer. The stream's indexes come in only together with its definitions, and only
    // when the table has no index definitions of its own.
    const bool define = !table.active() && table.fieldDefs().isEmpty() && table.fieldCount() == 0;
    if (define && table.indexDefs().empty()) {
        for (const IndexDef& x : indexes)
            table.addIndex(x.name, x.fields.join(QLatin1Char(';')), x.options());
    }
    const std::vector<int> map = prepareTable(table, defs, false);
    std::vector<PackedRecord> records;
    records.reserve(raw.size());
    MemTable::Values v;
    for (size_t k = 0; k < raw.size(); ++k) {
        // Reset for each record, so that a field without a column in the stream ends up null and
        // not with the previous record's value.
        v.assign(size_t(table.fieldDefs().count()), Variant::null());
        const MemTable::Values from = raw[k].values();
        raw[k] = PackedRecord(); // each raw record goes once converted
        for (size_t i = 0; i < map.size(); ++i) {
            const int t = map[i];
            if (t < 0) continue;
            try {
                v[size_t(t)] = MemTable::convert(from[i], table.fieldDefs().at(t));
            } catch (const qz::rtl::Exception& e) {
                // The record number counts from 1. Leaving here happens before the records are
                // replaced, so those the table had are still there.
                throw EDatabaseError(
                    QStringLiteral("%1: record %2: %3").arg(sourceName).arg(k + 1).arg(e.message()));
            }
        }
        records.emplace_back(v);
    }
    table.replacePackedRecords(std::move(records));
}

} // namespace qz::memtable
