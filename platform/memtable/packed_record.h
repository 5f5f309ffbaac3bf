// PackedRecord: the values of one in-memory record packed into one block of bytes, so that a
// table of a million rows holds about as much as its text file (a Variant alone is 32 bytes and
// every text another block of its own).
//
// Every value comes back exactly as it went in: same kind (SmallInt stays SmallInt, Empty stays
// Empty), same number, same text (code units as they were, lone surrogates included). Texts
// whose characters all lie below 256 take one byte per character, others two. A record that
// holds an object reference is kept as its values unpacked, since packing would lose the
// guarded pointer.
//
// Reading one value walks the values before it (a byte and, for texts and bytes, a length
// each); values() unpacks the whole record.
#pragma once

#include "platform/rtl/variant.h"

#include <memory>
#include <vector>

namespace qz::memtable {

class PackedRecord {
public:
    using Values = std::vector<qz::rtl::Variant>;

    PackedRecord() = default;
    explicit PackedRecord(const Values& values);
    PackedRecord(PackedRecord&&) noexcept = default;
    PackedRecord& operator=(PackedRecord&&) noexcept = default;
    PackedRecord(const PackedRecord& other);
    PackedRecord& operator=(const PackedRecord& other);

    // The number of values.
    int count() const;
    // The value at index (0 <= index < count()).
    qz::rtl::Variant value(int index) const;
    Values values() const;
    // The first values into out, as many as both have (out keeps the rest), without allocating
    // a vector.
    void valuesInto(Values& out) const;

private:
    struct Free {
        void operator()(char* block) const noexcept;
    };
    // One block of exactly the room the record needs (nothing for a default record): a form
    // byte, then the count and the packed values, or (form "loose") a pointer to the values.
    // The record is one pointer wide, so a vector of them costs little while a table loads.
    std::unique_ptr<char, Free> block_;
};

} // namespace qz::memtable
