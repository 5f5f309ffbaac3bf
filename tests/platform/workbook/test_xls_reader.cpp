// The old .xls reader against files python3-xlwt writes, and against such files damaged byte by
// byte: every damage ends in an EWorkbookError naming the file, never in a read outside the file
// (run under the address sanitizer to see that).
#include "platform/workbook/workbook_io.h"
#include "tests/platform/workbook/workbook_test_support.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qz::workbook;
using qz::test::fileBytes;
using qz::test::q;
using qz::test::runPython;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

quint32 le32(const QByteArray& b, qsizetype at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}
void putLe16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void putLe32(QByteArray& b, qsizetype at, quint32 v) {
    putLe16(b, at, quint16(v & 0xFFFF));
    putLe16(b, at + 2, quint16(v >> 16));
}

// The message of the error reading raises ("" when none).
std::string readError(const QString& path, const ReadLimits& limits = {}) {
    try {
        (void)loadWorkbook(path, limits);
    } catch (const EWorkbookError& e) {
        return e.message().toStdString();
    }
    return std::string();
}

TEST(XlsRead, ValuesOfXlwtAcrossContinueRecordsAndBothDateSystems) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("viele.xls"));
    const QString path1904 = dir.filePath(q("mac.xls"));
    // Enough texts that the shared string table spans CONTINUE records, 8- and 16-bit ones.
    runPython(q(R"(
import sys, datetime, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet('Daten')
for i in range(3000):
    ws.write(i, 0, 'Zeile %d äöü' % i)
    ws.write(i, 1, ('Ω%d' % i) if i % 3 == 0 else ('n%d' % i))
    ws.write(i, 2, i)
    ws.write(i, 3, i + 0.25)
ws.write(0, 4, True); ws.write(1, 4, False); ws.write(2, 4, 1e10); ws.write(3, 4, -7)
ws.write(4, 4, datetime.datetime(2024, 3, 1, 12, 0), xlwt.easyxf(num_format_str='DD.MM.YYYY hh:mm'))
wb.add_sheet('Zwei').write(65535, 255, 'Ecke')
wb.save(sys.argv[1])
mac = xlwt.Workbook()
mac.dates_1904 = True
mac.add_sheet('Mac').write(0, 0, datetime.date(2024, 3, 1), xlwt.easyxf(num_format_str='YYYY-MM-DD'))
mac.save(sys.argv[2])
)"),
              {path, path1904});
    const Workbook wb = loadWorkbook(path);
    ASSERT_EQ(wb.sheets.size(), 2);
    const Sheet& s = wb.sheets.at(0);
    EXPECT_EQ(s.name, q("Daten"));
    for (const int i : {0, 1, 2, 999, 1500, 2998, 2999}) {
        ASSERT_NE(s.cell(i + 1, 1), nullptr) << i;
        EXPECT_EQ(s.cell(i + 1, 1)->value.text, q("Zeile %1 äöü").arg(i)) << i;
        EXPECT_EQ(s.cell(i + 1, 2)->value.text, i % 3 == 0 ? q("Ω%1").arg(i) : q("n%1").arg(i)) << i;
        EXPECT_EQ(s.cell(i + 1, 3)->value.number, i) << i;
        EXPECT_EQ(s.cell(i + 1, 4)->value.number, i + 0.25) << i;
    }
    EXPECT_EQ(s.rowCount(), 3000);
    EXPECT_EQ(s.cell(1, 5)->value.kind, CellValue::Kind::Boolean);
    EXPECT_EQ(s.cell(1, 5)->value.number, 1);
    EXPECT_EQ(s.cell(2, 5)->value.number, 0);
    EXPECT_EQ(s.cell(3, 5)->value.number, 1e10);
    EXPECT_EQ(s.cell(4, 5)->value.number, -7);
    EXPECT_EQ(s.cell(5, 5)->value.kind, CellValue::Kind::Date);
    EXPECT_DOUBLE_EQ(s.cell(5, 5)->value.number, qz::rtl::EncodeDate(2024, 3, 1) + 0.5);
    EXPECT_EQ(wb.sheets.at(1).cell(65536, 256)->value.text, q("Ecke"));

    const Workbook mac = loadWorkbook(path1904);
    EXPECT_EQ(mac.dateSystem, DateSystem::Date1904);
    EXPECT_EQ(mac.sheets.at(0).cell(1, 1)->value.kind, CellValue::Kind::Date);
    EXPECT_EQ(mac.sheets.at(0).cell(1, 1)->value.number, qz::rtl::EncodeDate(2024, 3, 1));
}

// ---- Files built byte by byte: records xlwt does not write, and BIFF5 -------------------------

QByteArray le16Bytes(quint16 v) {
    QByteArray b(2, '\0');
    putLe16(b, 0, v);
    return b;
}
QByteArray le32Bytes(quint32 v) {
    QByteArray b(4, '\0');
    putLe32(b, 0, v);
    return b;
}
QByteArray doubleBytes(double d) {
    quint64 bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    return le32Bytes(quint32(bits)) + le32Bytes(quint32(bits >> 32));
}
QByteArray utf16(const QString& s) {
    QByteArray b;
    for (const QChar c : s)
        b += le16Bytes(c.unicode());
    return b;
}
QByteArray biffRecord(quint16 type, const QByteArray& data) {
    return le16Bytes(type) + le16Bytes(quint16(data.size())) + data;
}
// A cell record's row, column and XF.
QByteArray at(int row, int col, int xf = 0) {
    return le16Bytes(quint16(row)) + le16Bytes(quint16(col)) + le16Bytes(quint16(xf));
}

// A version 3 compound file with the one stream: header, the allocation table in sector 0, the
// directory in sector 1, the stream (padded to regular sectors) from sector 2 on.
QByteArray compoundFile(const QString& streamName, QByteArray stream) {
    const qsizetype streamSize = std::max<qsizetype>(stream.size(), 4096);
    stream = stream.leftJustified(((streamSize + 511) / 512) * 512, '\0');
    const int sectors = int(stream.size() / 512);
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    putLe16(header, 0x18, 0x3E);
    putLe16(header, 0x1A, 3);
    putLe16(header, 0x1C, 0xFFFE);
    putLe16(header, 0x1E, 9);
    putLe16(header, 0x20, 6);
    putLe32(header, 0x2C, 1);          // one allocation sector
    putLe32(header, 0x30, 1);          // the directory in sector 1
    putLe32(header, 0x38, 4096);       // mini-stream limit
    putLe32(header, 0x3C, 0xFFFFFFFE); // no mini allocation table
    putLe32(header, 0x44, 0xFFFFFFFE); // no DIFAT sectors
    for (int i = 0; i < 109; ++i)
        putLe32(header, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFFu);
    QByteArray fat(512, '\xFF');
    putLe32(fat, 0, 0xFFFFFFFDu);
    putLe32(fat, 4, 0xFFFFFFFEu);
    for (int i = 0; i < sectors; ++i)
        putLe32(fat, 4 * (2 + i), i + 1 == sectors ? 0xFFFFFFFEu : quint32(3 + i));
    QByteArray dir(512, '\0');
    auto entry = [&](int index, const QString& name, char type, quint32 child, quint32 start, quint32 size) {
        const qsizetype e = index * 128;
        const QByteArray n = utf16(name) + QByteArray(2, '\0');
        dir.replace(e, n.size(), n);
        putLe16(dir, e + 0x40, quint16(n.size()));
        dir[e + 0x42] = type;
        putLe32(dir, e + 0x44, 0xFFFFFFFFu);
        putLe32(dir, e + 0x48, 0xFFFFFFFFu);
        putLe32(dir, e + 0x4C, child);
        putLe32(dir, e + 0x74, start);
        putLe32(dir, e + 0x78, size);
    };
    entry(0, q("Root Entry"), 5, 1, 0xFFFFFFFEu, 0);
    entry(1, streamName, 2, 0xFFFFFFFFu, 2, quint32(stream.size()));
    return header + fat + dir + stream;
}

// Globals (their BOUNDSHEET's offset filled in) followed by one sheet.
QByteArray workbookStream(QByteArray globals, qsizetype sheetOffsetAt, const QByteArray& sheet) {
    putLe32(globals, sheetOffsetAt, quint32(globals.size()));
    return globals + sheet;
}

TEST(XlsRead, Biff8RecordsBuiltByteByByte) {
    const QByteArray bof8 = le16Bytes(0x0600) + le16Bytes(0x0005) + QByteArray(12, '\0');
    const QByteArray xf = QByteArray(20, '\0');
    QByteArray dateXf = xf;
    putLe16(dateXf, 2, 14); // built-in date format
    QByteArray globals = biffRecord(0x0809, bof8) + biffRecord(0x0022, le16Bytes(1)) +
                         biffRecord(0x00E0, xf) + biffRecord(0x00E0, dateXf) +
                         biffRecord(0x00FC, le32Bytes(1) + le32Bytes(1) + le16Bytes(7) + '\0' + "geteilt");
    const qsizetype offsetAt = globals.size() + 4;
    globals += biffRecord(0x0085, le32Bytes(0) + '\0' + '\0' + char(7) + '\x01' + utf16(q("Blatt Ω"))) +
               biffRecord(0x000A, {});
    const QByteArray stringResult("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
    const QByteArray boolResult("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8);
    const QByteArray formulaTail = le16Bytes(0) + le32Bytes(0) + le16Bytes(0);
    const QByteArray sheet =
        biffRecord(0x0809, le16Bytes(0x0600) + le16Bytes(0x0010) + QByteArray(12, '\0')) +
        biffRecord(0x0204, at(0, 0) + le16Bytes(7) + '\x01' + utf16(q("Größe Ω"))) +
        biffRecord(0x00FD, at(0, 1) + le32Bytes(0)) +
        // MULRK: 7 as an integer, 2.5 by the high bits of its double, 12.34 as 1234 / 100.
        biffRecord(0x00BD, le16Bytes(1) + le16Bytes(0) + le16Bytes(0) + le32Bytes((7 << 2) | 2) +
                               le16Bytes(0) + le32Bytes(0x40040000u) + le16Bytes(0) +
                               le32Bytes((1234 << 2) | 3) + le16Bytes(2)) +
        biffRecord(0x0205, at(2, 0) + '\x01' + '\x00') + biffRecord(0x0205, at(2, 1) + '\x07' + '\x01') +
        biffRecord(0x0006, at(3, 0) + stringResult + formulaTail) +
        biffRecord(0x0207, le16Bytes(5) + '\0' + "Summe") +
        biffRecord(0x0006, at(3, 1) + doubleBytes(3.5) + formulaTail) +
        biffRecord(0x0006, at(3, 2) + boolResult + formulaTail) +
        biffRecord(0x0203, at(4, 0, 1) + doubleBytes(43890)) + // 1904 system
        // An embedded chart's records are not cells of the sheet.
        biffRecord(0x0809, le16Bytes(0x0600) + le16Bytes(0x0020) + QByteArray(12, '\0')) +
        biffRecord(0x0203, at(9, 0) + doubleBytes(1)) + biffRecord(0x000A, {}) +
        biffRecord(0x027E, at(5, 0) + le32Bytes(quint32(-3) << 2 | 2)) +
        // A label whose characters go on in a CONTINUE record, which starts with their flags
        // byte again: 8-bit characters first, 16-bit ones after.
        biffRecord(0x0204, at(6, 0) + le16Bytes(7) + '\0' + "Gr") +
        biffRecord(0x003C, QByteArray(1, '\x01') + utf16(q("öße Ω"))) +
        biffRecord(0x0203, at(6, 1) + doubleBytes(8)) + biffRecord(0x000A, {});
    QTemporaryDir dir;
    const QString path = dir.filePath(q("bytes.xls"));
    writeBytes(path, compoundFile(q("Workbook"), workbookStream(globals, offsetAt, sheet)));

    const Workbook wb = loadWorkbook(path);
    ASSERT_EQ(wb.sheets.size(), 1);
    const Sheet& s = wb.sheets.at(0);
    EXPECT_EQ(s.name, q("Blatt Ω"));
    EXPECT_EQ(wb.dateSystem, DateSystem::Date1904);
    EXPECT_EQ(s.cell(1, 1)->value.text, q("Größe Ω"));
    EXPECT_EQ(s.cell(1, 2)->value.text, q("geteilt"));
    EXPECT_EQ(s.cell(2, 1)->value.number, 7);
    EXPECT_EQ(s.cell(2, 2)->value.number, 2.5);
    EXPECT_DOUBLE_EQ(s.cell(2, 3)->value.number, 12.34);
    EXPECT_EQ(s.cell(3, 1)->value.kind, CellValue::Kind::Boolean);
    EXPECT_EQ(s.cell(3, 1)->value.number, 1);
    EXPECT_EQ(s.cell(3, 2)->value.kind, CellValue::Kind::Error);
    EXPECT_EQ(s.cell(3, 2)->value.text, q("#DIV/0!"));
    EXPECT_EQ(s.cell(4, 1)->value.text, q("Summe"));
    EXPECT_EQ(s.cell(4, 2)->value.number, 3.5);
    EXPECT_EQ(s.cell(4, 3)->value.kind, CellValue::Kind::Boolean);
    EXPECT_EQ(s.cell(5, 1)->value.kind, CellValue::Kind::Date);
    EXPECT_EQ(s.cell(5, 1)->value.number, 45352);
    EXPECT_EQ(s.cell(10, 1), nullptr);
    EXPECT_EQ(s.cell(6, 1)->value.number, -3);
    EXPECT_EQ(s.cell(7, 1)->value.text, q("Größe Ω"));
    EXPECT_EQ(s.cell(7, 2)->value.number, 8);
}

TEST(XlsRead, Biff5TextsInTheWorkbooksCodePage) {
    const QByteArray bof5 = le16Bytes(0x0500) + le16Bytes(0x0005) + QByteArray(4, '\0');
    QByteArray globals = biffRecord(0x0809, bof5) + biffRecord(0x0042, le16Bytes(1252));
    const qsizetype offsetAt = globals.size() + 4;
    globals +=
        biffRecord(0x0085, le32Bytes(0) + '\0' + '\0' + char(7) + "Kunden\xE4") + biffRecord(0x000A, {});
    const QByteArray sheet = biffRecord(0x0809, le16Bytes(0x0500) + le16Bytes(0x0010) + QByteArray(4, '\0')) +
                             biffRecord(0x0204, at(0, 0) + le16Bytes(6) + "M\xFCller") +
                             biffRecord(0x0203, at(0, 1) + doubleBytes(2.75)) +
                             // A text going on in a CONTINUE record: the next bytes, no flags byte.
                             biffRecord(0x0204, at(1, 0) + le16Bytes(9) + "Stra\xDF") +
                             biffRecord(0x003C, "e 12") + biffRecord(0x0203, at(1, 1) + doubleBytes(3)) +
                             biffRecord(0x000A, {});
    QTemporaryDir dir;
    const QString path = dir.filePath(q("biff5.xls"));
    writeBytes(path, compoundFile(q("Book"), workbookStream(globals, offsetAt, sheet)));
    const Workbook wb = loadWorkbook(path);
    ASSERT_EQ(wb.sheets.size(), 1);
    EXPECT_EQ(wb.sheets.at(0).name, q("Kundenä"));
    EXPECT_EQ(wb.sheets.at(0).cell(1, 1)->value.text, q("Müller"));
    EXPECT_EQ(wb.sheets.at(0).cell(1, 2)->value.number, 2.75);
    EXPECT_EQ(wb.sheets.at(0).cell(2, 1)->value.text, q("Straße 12"));
    EXPECT_EQ(wb.sheets.at(0).cell(2, 2)->value.number, 3);
}

// A label of an empty text whose writer left out the flags byte reads as empty text; the
// cells after it are read.
TEST(XlsRead, EmptyLabelWithoutFlagsByte) {
    const QByteArray bof8 = le16Bytes(0x0600) + le16Bytes(0x0005) + QByteArray(12, '\0');
    QByteArray globals = biffRecord(0x0809, bof8) + biffRecord(0x00E0, QByteArray(20, '\0'));
    const qsizetype offsetAt = globals.size() + 4;
    globals += biffRecord(0x0085, le32Bytes(0) + '\0' + '\0' + char(1) + '\0' + "S") + biffRecord(0x000A, {});
    const QByteArray sheet =
        biffRecord(0x0809, le16Bytes(0x0600) + le16Bytes(0x0010) + QByteArray(12, '\0')) +
        biffRecord(0x0204, at(0, 0) + le16Bytes(0)) + biffRecord(0x0204, at(0, 1) + le16Bytes(0) + '\0') +
        biffRecord(0x0203, at(0, 2) + doubleBytes(4.5)) + biffRecord(0x000A, {});
    QTemporaryDir dir;
    const QString path = dir.filePath(q("empty-label.xls"));
    writeBytes(path, compoundFile(q("Workbook"), workbookStream(globals, offsetAt, sheet)));
    const Workbook wb = loadWorkbook(path);
    const Sheet& s = wb.sheets.at(0);
    for (int col : {1, 2}) {
        ASSERT_NE(s.cell(1, col), nullptr) << col;
        EXPECT_EQ(s.cell(1, col)->value.kind, CellValue::Kind::Text) << col;
        EXPECT_EQ(s.cell(1, col)->value.text, QString()) << col;
    }
    EXPECT_EQ(s.cell(1, 3)->value.number, 4.5);

    // A text of one character still needs its flags byte.
    const QByteArray cut = biffRecord(0x0809, le16Bytes(0x0600) + le16Bytes(0x0010) + QByteArray(12, '\0')) +
                           biffRecord(0x0204, at(0, 0) + le16Bytes(1)) + biffRecord(0x000A, {});
    writeBytes(path, compoundFile(q("Workbook"), workbookStream(globals, offsetAt, cut)));
    EXPECT_NE(readError(path).find("fewer than 9"), std::string::npos) << readError(path);
}

// An xlsx saved with a password is a compound file with the encrypted package in place of a
// workbook stream: the error says so, as for an .xls with a password.
TEST(XlsRead, PasswordProtectedXlsxSaysSo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("geheim.xlsx"));
    writeBytes(path, compoundFile(q("EncryptedPackage"), QByteArray(600, '\x5A')));
    const std::string error = readError(path);
    EXPECT_NE(error.find("protected with a password"), std::string::npos) << error;
    EXPECT_NE(error.find("geheim.xlsx"), std::string::npos) << error;
    // Another stream without a workbook is still a damaged file.
    writeBytes(path, compoundFile(q("Something"), QByteArray(600, '\x5A')));
    EXPECT_NE(readError(path).find("there is no workbook stream"), std::string::npos) << readError(path);
}

// A file of xlwt with two sheets and a workbook stream larger than the mini-stream limit, and the
// places in it that the damages below change.
class XlsDamage : public ::testing::Test {
protected:
    void SetUp() override {
        seed_ = dir_.filePath(q("seed.xls"));
        runPython(q(R"(
import sys, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet('Alt')
ws.write(0, 0, 'Alpha')
for i in range(1, 400):
    ws.write(i, 0, 'Wert %d' % i); ws.write(i, 1, i * 1.5)
wb.add_sheet('Neu').write(0, 0, 'x')
wb.save(sys.argv[1])
)"),
                  {seed_});
        bytes_ = fileBytes(seed_);
        ASSERT_GT(bytes_.size(), 8192);
        ASSERT_EQ(bytes_.left(8), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        const QByteArray name("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
        entry_ = bytes_.indexOf(name);
        ASSERT_GT(entry_, 0);
        ASSERT_GE(le32(bytes_, entry_ + 0x78), 4096u); // in regular sectors
        // Version 3: 512-byte sectors; the first allocation sector is named in the header.
        fat_ = (qsizetype(le32(bytes_, 0x4C)) + 1) * 512;
        start_ = le32(bytes_, entry_ + 0x74);
    }
    // The offset of the first record of that type and length whose data holds `bytes` at `at`.
    qsizetype record(quint16 type, quint16 length, int at, const QByteArray& bytes) const {
        QByteArray head(4, '\0');
        putLe16(head, 0, type);
        putLe16(head, 2, length);
        for (qsizetype r = bytes_.indexOf(head); r >= 0; r = bytes_.indexOf(head, r + 1))
            if (bytes_.mid(r + 4 + at, bytes.size()) == bytes) return r;
        return -1;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeBytes(path, bytes);
        return path;
    }

    QTemporaryDir dir_;
    QString seed_;
    QByteArray bytes_;
    qsizetype entry_ = 0;
    qsizetype fat_ = 0;
    quint32 start_ = 0;
};

TEST_F(XlsDamage, DamagedStructuresAreRefusedNamingTheFile) {
    // Sanity: the seed reads.
    const Workbook wb = loadWorkbook(seed_);
    ASSERT_EQ(wb.sheets.size(), 2);
    EXPECT_EQ(wb.sheets.at(0).cell(400, 2)->value.number, 399 * 1.5);

    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        const char* message;
    };
    // BOUNDSHEET of "Alt": offset, visible, worksheet, 3 characters of 8 bits.
    const qsizetype sheetName = record(0x0085, 11, 4,
                                       QByteArray("\x00\x00\x03\x00"
                                                  "Alt",
                                                  7));
    // The shared string table with "Alpha" first; the shared-string cell A1.
    const qsizetype sst = bytes_.indexOf(QByteArray("\x05\x00\x00"
                                                    "Alpha",
                                                    8));
    const qsizetype firstLabel = record(0x00FD, 10, 0, QByteArray("\x00\x00\x00\x00", 4));
    const qsizetype root = (qsizetype(le32(bytes_, 0x30)) + 1) * 512;
    const qsizetype secondSheet = record(0x0085, 11, 4,
                                         QByteArray("\x00\x00\x03\x00"
                                                    "Neu",
                                                    7));
    ASSERT_GT(sheetName, 0);
    ASSERT_GT(secondSheet, 0);
    ASSERT_GT(sst, 0);
    ASSERT_GT(firstLabel, 0);
    ASSERT_GT(root, 0);
    const Case cases[] = {
        // The workbook stream's chain runs outside the file, or back to its own start.
        {"chain-out.xls", [&](QByteArray& b) { putLe32(b, fat_ + 4 * start_, 0x00FFFFF0u); },
         "runs to sector"},
        {"chain-loop.xls", [&](QByteArray& b) { putLe32(b, fat_ + 4 * start_, start_); }, "runs in a loop"},
        {"fat-count.xls", [&](QByteArray& b) { putLe32(b, 0x2C, 0x7FFFFFFFu); }, "allocation sectors"},
        {"dir-start.xls", [&](QByteArray& b) { putLe32(b, 0x30, 0x00FFFFFFu); },
         "the directory runs to sector"},
        {"dir-child.xls", [&](QByteArray& b) { putLe32(b, root + 0x4C, 0x00FFFFFFu); }, "directory entry"},
        // The sheet name (BOUNDSHEET) holds 3 characters; its count says 200.
        {"sheet-name.xls", [&](QByteArray& b) { b[sheetName + 4 + 6] = char(200); }, "runs past its record"},
        // The first shared string's count far beyond the table.
        {"sst-length.xls", [&](QByteArray& b) { putLe16(b, sst, 0xFFFF); }, "runs past the table"},
        // A shared-string cell naming a string the table does not have.
        {"label-index.xls", [&](QByteArray& b) { putLe32(b, firstLabel + 4 + 6, 0x7FFFFFFFu); },
         "does not exist"},
        // A record whose length runs past the end of the stream.
        {"record-length.xls", [&](QByteArray& b) { putLe16(b, sheetName + 2, 0xFFFF); },
         "runs past the end of the stream"},
        // The second sheet named at the first one's place.
        {"sheet-twice.xls", [&](QByteArray& b) { putLe32(b, secondSheet + 4, le32(b, sheetName + 4)); },
         "overlaps another sheet"},
        // The sector size field.
        {"sector-size.xls", [&](QByteArray& b) { putLe16(b, 0x1E, 30); }, "sector size"},
    };
    for (const Case& c : cases) {
        QByteArray b = bytes_;
        c.damage(b);
        const QString path = write(QString::fromLatin1(c.name), b);
        const std::string message = readError(path);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.name), std::string::npos) << c.name << ": " << message;
    }
}

// Cuts and changed bytes all over the file: values or an EWorkbookError, nothing else.
TEST_F(XlsDamage, CutAndChangedFilesNeverReadOutsideTheirBytes) {
    const QString path = dir_.filePath(q("dmg.xls"));
    auto readOnce = [&](const QByteArray& b) {
        writeBytes(path, b);
        try {
            (void)loadWorkbook(path);
        } catch (const EWorkbookError&) {
        }
    };
    for (qsizetype cut = 8; cut < bytes_.size(); cut += 97)
        readOnce(bytes_.left(cut));
    // The header, the allocation table, the directory and the records.
    const qsizetype root = (qsizetype(le32(bytes_, 0x30)) + 1) * 512;
    const qsizetype areas[][2] = {{0, 512}, {fat_, 512}, {root, 512}, {0, bytes_.size()}};
    quint32 seed = 4711;
    for (int i = 0; i < 2000; ++i) {
        QByteArray b = bytes_;
        const auto& area = areas[i % 4];
        for (int k = 0; k < 1 + i % 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            const qsizetype at = area[0] + qsizetype((seed >> 8) % quint32(area[1]));
            seed = seed * 1103515245u + 12345u;
            b[at] = char(seed >> 16);
        }
        readOnce(b);
    }
}

TEST_F(XlsDamage, LimitsApply) {
    ReadLimits oneSheet;
    oneSheet.maxSheets = 1;
    ReadLimits smallStream;
    smallStream.maxEntrySize = 4096;
    ReadLimits smallFile;
    smallFile.maxTotalSize = 4096;
    ReadLimits fewEntries;
    fewEntries.maxEntries = 1;
    const struct {
        ReadLimits limits;
        const char* message;
    } cases[] = {
        {oneSheet, "more than 1 sheets"},
        {smallStream, "the workbook stream is larger than the limit of 4096 bytes"},
        {smallFile, "the file is larger than the limit of 4096 bytes"},
        {fewEntries, "more than the limit of 1"},
    };
    for (const auto& c : cases) {
        const std::string message = readError(seed_, c.limits);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find("seed.xls"), std::string::npos) << message;
    }
}

} // namespace
