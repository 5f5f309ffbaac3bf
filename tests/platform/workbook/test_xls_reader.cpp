// The old .xls reader against files python3-xlwt writes, and against such files damaged byte by
// byte: every damage ends in an EWorkbookError naming the file, never in a read outside the file
// (run under the address sanitizer to see that).
#include "platform/workbook/workbook_io.h"
#include "tests/platform/workbook/workbook_test_support.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
    ASSERT_GT(sheetName, 0);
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
