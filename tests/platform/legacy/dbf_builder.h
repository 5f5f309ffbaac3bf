// Test helper: dBASE and memo files written byte by byte after the published format.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

namespace qz::test {

// One column, in the order in which the list is given to DbfBuilder. The length ends up in a
// single header byte, so it must lie between 0 and 255 for descriptor and record to agree. Of the
// name, at most 10 bytes are stored.
struct DbfBuilderField {
    QByteArray name;
    char type;
    int length;
    int decimals = 0;
};

// Collects padded records in add() and puts the whole file together in bytes(): header, field
// descriptors, end mark, records. Since bytes() changes nothing in the builder, a test can take
// one good image and damage copies of it.
class DbfBuilder {
public:
    DbfBuilder(quint8 version, std::vector<DbfBuilderField> fields, quint8 codePage = 0)
        : version_(version), codePage_(codePage), fields_(std::move(fields)) {}

    // One record: the values in field order, already in the stored form (padded here);
    // deleted marks the record with "*".
    void add(const std::vector<QByteArray>& values, bool deleted = false) {
        QByteArray rec(1, deleted ? '*' : ' ');
        // A row shorter than the field list is filled up with empty values, and surplus values are
        // ignored, so the record keeps the length the header announces.
        for (size_t i = 0; i < fields_.size(); ++i) {
            QByteArray v = i < values.size() ? values[i] : QByteArray();
            const DbfBuilderField& f = fields_[i];
            // A value that already has the full field length passes through unchanged, whatever
            // its type. Shorter ones are padded by type: binary fields with zero bytes, "42" in N
            // 5 becomes three blanks and 42, "A" in C 4 becomes A and three blanks. Longer ones
            // are cut.
            const bool binary = v.size() == f.length || f.type == 'I' || f.type == 'Y' || f.type == 'T' ||
                                (f.type == 'B' && version_ == 0x30) || (f.type == 'M' && f.length == 4);
            if (binary)
                v = v.leftJustified(f.length, '\0', true);
            else if (f.type == 'N' || f.type == 'F' || (f.type == 'M' && f.length == 10))
                v = v.rightJustified(f.length, ' ', true);
            else
                v = v.leftJustified(f.length, ' ', true);
            rec += v;
        }
        records_.push_back(rec);
    }

    int recordLength() const {
        // Starts at 1 for the deletion mark in front of the fields: C 4 and N 3 give 8.
        int n = 1;
        for (const auto& f : fields_)
            n += f.length;
        return n;
    }

    QByteArray bytes(int countOverride = -1) const {
        const int backlink = version_ == 0x30 ? 263 : 0;
        // Three fields give 32 + 96 + 1 = 129. Version 0x30 has 263 more bytes between the end
        // mark and the first record, so five fields give 456.
        const int headerLength = 32 + 32 * static_cast<int>(fields_.size()) + 1 + backlink;
        QByteArray h(32, '\0');
        h[0] = static_cast<char>(version_);
        h[1] = 126; // 2026
        h[2] = 12;
        h[3] = 16;
        // An override of 0 or more goes into the header alone; the records written stay the same.
        putLe32(h, 4, countOverride >= 0 ? countOverride : static_cast<int>(records_.size()));
        putLe16(h, 8, headerLength);
        putLe16(h, 10, recordLength());
        h[29] = static_cast<char>(codePage_);
        // Offset 0 of a record is the deletion mark, so the first field begins at 1 and the one
        // after a C 10 at 11.
        int offset = 1;
        for (const auto& f : fields_) {
            QByteArray d(32, '\0');
            // Stopping at 10 bytes leaves byte 10 zero, which ends the name before the type at
            // byte 11.
            for (int i = 0; i < f.name.size() && i < 10; ++i)
                d[i] = f.name[i];
            d[11] = f.type;
            putLe32(d, 12, offset);
            d[16] = static_cast<char>(f.length);
            d[17] = static_cast<char>(f.decimals);
            offset += f.length;
            h += d;
        }
        h += '\x0D';
        h += QByteArray(backlink, '\0');
        for (const auto& r : records_)
            h += r;
        h += '\x1A';
        return h;
    }

    static void putLe16(QByteArray& b, int at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    // Stores the low 32 bits, so -7 becomes F9 FF FF FF. The array must already hold the four
    // bytes from at onwards.
    static void putLe32(QByteArray& b, int at, qint64 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static void putBe32(QByteArray& b, int at, qint64 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
    }
    static QByteArray le32(qint64 v) {
        QByteArray b(4, '\0');
        putLe32(b, 0, v);
        return b;
    }

    // Replaces an existing file. True means that it opened and accepted the full number of bytes.
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

private:
    quint8 version_;
    quint8 codePage_;
    std::vector<DbfBuilderField> fields_;
    std::vector<QByteArray> records_;
};

// dBASE III memo file: 512-byte blocks, block 0 the header, each text ended by 0x1A 0x1A.
// Returns the file bytes; blockOf receives each memo's block number.
inline QByteArray dbt3Memos(const std::vector<QByteArray>& memos, std::vector<int>* blockOf) {
    QByteArray file(512, '\0');
    for (const auto& m : memos) {
        // The header fills block 0, so the first memo gets number 1. Numbers are appended; a
        // vector used before keeps its old entries in front.
        blockOf->push_back(file.size() / 512);
        QByteArray body = m + "\x1A\x1A";
        // Rounds up to whole blocks: a text of 511 bytes plus the two end bytes makes 513 and
        // takes 1024.
        body = body.leftJustified(((body.size() + 511) / 512) * 512, '\0');
        file += body;
    }
    // Written last because it needs the final size: the number of blocks, which is also the next
    // free block.
    DbfBuilder::putLe32(file, 0, file.size() / 512);
    return file;
}

// dBASE IV memo file: block length at 20-21, each memo FF FF 08 00 + length (with those 8 bytes).
inline QByteArray dbt4Memos(int blockSize, const std::vector<QByteArray>& memos, std::vector<int>* blockOf) {
    // The block size must be at least 22, as its own value is stored in bytes 20 and 21 of this
    // first block.
    QByteArray file(blockSize, '\0');
    DbfBuilder::putLe16(file, 20, blockSize);
    for (const auto& m : memos) {
        blockOf->push_back(file.size() / blockSize);
        QByteArray body("\xFF\xFF\x08\x00", 4);
        body += DbfBuilder::le32(m.size() + 8);
        body += m;
        // A memo of 113 bytes makes 121 with its prefix and fills two blocks of 64, so the memo
        // after it starts at block 3 instead of 2.
        body = body.leftJustified(((body.size() + blockSize - 1) / blockSize) * blockSize, '\0');
        file += body;
    }
    DbfBuilder::putLe32(file, 0, file.size() / blockSize);
    return file;
}

// FoxPro memo file: big-endian block size at 6-7, each memo type 1 + big-endian length.
inline QByteArray fptMemos(int blockSize, const std::vector<QByteArray>& memos, std::vector<int>* blockOf) {
    // The header has 512 bytes whatever the block size, which therefore has to divide 512. With
    // blocks of 64 the first memo is number 8.
    QByteArray file(512, '\0');
    file[6] = static_cast<char>((blockSize >> 8) & 0xFF);
    file[7] = static_cast<char>(blockSize & 0xFF);
    for (const auto& m : memos) {
        blockOf->push_back(file.size() / blockSize);
        QByteArray body(8, '\0');
        DbfBuilder::putBe32(body, 0, 1);
        // Unlike in the dBASE IV file, this length leaves out the 8 bytes of the prefix.
        DbfBuilder::putBe32(body, 4, m.size());
        body += m;
        body = body.leftJustified(((body.size() + blockSize - 1) / blockSize) * blockSize, '\0');
        file += body;
    }
    DbfBuilder::putBe32(file, 0, file.size() / blockSize);
    return file;
}

} // namespace qz::test
