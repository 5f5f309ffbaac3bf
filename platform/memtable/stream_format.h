// Stream formats of the in-memory table, and our own binary format.
//
// A format turns a table's definitions and records into bytes and back. Loading maps the
// stream's columns onto the table's field definitions (by name without case; a delimited text
// without a header by position); a table without definitions that is closed takes the
// stream's. Every value is converted to its field's type before anything is stored; a value
// that does not convert (a date or time of any kind included that no text can show: NaN, an
// infinity, beyond 1e11 days), a truncated or malformed stream, or a newer version raises
// EDatabaseError naming the stream, and the table keeps its records.
//
// Binary stream, version 1 (all numbers little-endian):
//   magic "QZMEMTBL", u16 version, u16 reserved (0)
//   u32 field count, per field: text name, i32 type number, i32 size, i32 precision,
//       u8 flags (1 required, 2 read-only)
//   u32 index count, per index: text name, u32 field count, texts, u8 options (IndexOption)
//   u32 record count, per record: u8 update status (0 unmodified), per field: u8 null flag
//       (1 null), then the value when not null:
//       text types: text; integers: i64; Boolean: u8; Float, BCD: f64; Currency: i64 (x10000);
//       date and time kinds: f64 (days since 1899-12-30); blobs: u32 length and bytes.
//   text = u32 byte length and UTF-8 bytes.
// The reader checks every length and count against the bytes that are left.
#pragma once

#include "platform/db/field.h"
#include "platform/rtl/component.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <vector>

namespace qz::memtable {

class MemTable;

class StreamFormat : public qz::rtl::Component {
    Q_OBJECT

public:
    explicit StreamFormat(qz::rtl::Component* owner = nullptr) : Component(owner) {}

    virtual QByteArray save(const MemTable& table) = 0;
    // Replaces the table's records by the stream's (see above).
    virtual void load(MemTable& table, const QByteArray& bytes, const QString& sourceName) = 0;
    // The same from a device (readable or openable for reading); by default read at once.
    virtual void loadFromDevice(MemTable& table, QIODevice& device, const QString& sourceName);

protected:
    // Gives a closed table without definitions the stream's definitions, opens the table and
    // returns, per stream column, the index of the table's field definition (-1: not loaded).
    static std::vector<int> prepareTable(MemTable& table, const qz::db::FieldDefs& streamDefs,
                                         bool byPosition);
};

class BinaryFormat : public StreamFormat {
    Q_OBJECT

public:
    static constexpr quint16 kVersion = 1;

    explicit BinaryFormat(qz::rtl::Component* owner = nullptr) : StreamFormat(owner) {}

    QByteArray save(const MemTable& table) override;
    void load(MemTable& table, const QByteArray& bytes, const QString& sourceName) override;
};

} // namespace qz::memtable
