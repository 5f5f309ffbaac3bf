// The workbook model of the spreadsheet component: sheets with cells, one shared list of cell
// formats, column widths, row heights, merged ranges, an auto filter and comments.
//
// Rows and columns count from 1, as scripts see them. A cell holds a number, a text, a Boolean,
// a date (a TDateTime, days since 1899-12-30, whatever date system the file uses) or a formula
// with the result stored in the file; there is no calculation engine, so a formula set here has
// no result until a spreadsheet program has calculated and saved the file.
//
// Formats are kept once each: addFormat() returns the index of an equal format when there is
// one, so formatting every cell of a large sheet alone never grows the list (spreadsheet
// programs refuse files with more than about 64,000 formats). Format 0 is the default format.
// Colours are RGB values (0xRRGGBB); kAutomaticColor leaves the colour to the program.
#pragma once

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <QHash>
#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qz::workbook {

using qz::rtl::TDateTime;

// Errors of the spreadsheet component; the message names the file, sheet or cell.
class EWorkbookError : public qz::rtl::EInOutError {
public:
    using EInOutError::EInOutError;
    QString className() const override { return QStringLiteral("EWorkbookError"); }
};

constexpr quint32 kAutomaticColor = 0xFFFFFFFFu;
// Windows colour values (0x00BBGGRR) as RGB; system and "none" colours become automatic.
quint32 rgbFromWindowsColor(qint64 color);
qint64 windowsColorFromRgb(quint32 rgb);

enum class DateSystem { Date1900, Date1904 };
// A serial number of the file's date system as a TDateTime and back. In the 1900 system serial
// 60 is the 29 February 1900 that never was; it reads as the 28th.
TDateTime dateFromSerial(double serial, DateSystem system);
double serialFromDate(TDateTime date, DateSystem system);

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Bottom, Top, Center };
enum class Underline { None, Single, Double };

struct CellFormat {
    QString fontName = QStringLiteral("Calibri");
    int fontSize = 220; // twentieths of a point
    quint32 fontColor = kAutomaticColor;
    bool bold = false;
    bool italic = false;
    bool strikeOut = false;
    bool superscript = false;
    Underline underline = Underline::None;
    bool solidFill = false;
    quint32 fillForeground = kAutomaticColor;
    quint32 fillBackground = kAutomaticColor;
    HAlign hAlign = HAlign::General;
    VAlign vAlign = VAlign::Bottom;
    bool wrapText = false;
    QString numberFormat; // empty: "General"

    bool operator==(const CellFormat&) const = default;
};
size_t qHash(const CellFormat& f, size_t seed = 0);

// How a number format shows a serial number: as a number, as a date (with or without a time of
// day), or as a time alone (hours, minutes or seconds, and no day, month or year). "m" is the
// minute after an hour or before a second ("hh:mm", "mm:ss"), else the month; "AM/PM" and "A/P"
// are no letters of a date.
enum class SerialShown : quint8 { Number, Date, Time };
SerialShown serialShownBy(const QString& numberFormat);
// True when a number format shows a date or time (d, m, y, h, s outside quotes and brackets).
inline bool isDateFormat(const QString& numberFormat) {
    return serialShownBy(numberFormat) != SerialShown::Number;
}

struct CellValue {
    enum class Kind : quint8 { Empty, Number, Text, Boolean, Date, Error };
    // The kind last: a Cell keeps its format in the bytes after it (sheets hold millions).
    double number = 0; // Number, Date; Boolean as 0/1
    QString text;      // Text, Error ("#DIV/0!")
    Kind kind = Kind::Empty;

    static CellValue ofNumber(double d) { return {d, {}, Kind::Number}; }
    static CellValue ofText(const QString& t) { return {0, t, Kind::Text}; }
    static CellValue ofBoolean(bool b) { return {b ? 1.0 : 0.0, {}, Kind::Boolean}; }
    static CellValue ofDate(TDateTime d) { return {d, {}, Kind::Date}; }
    static CellValue ofError(const QString& t) { return {0, t, Kind::Error}; }
    bool isEmpty() const { return kind == Kind::Empty; }
};

// The value of a cell that stores the serial number `serial` under a format that shows it so: a
// number, or a date of the file's date system. A time alone of less than a day is that time of
// day on TDateTime day 0 in both date systems: the 1904 system moves the days, not the hours.
CellValue cellOfSerial(double serial, SerialShown shown, DateSystem system);

struct Cell {
    [[no_unique_address]] CellValue value; // the value, or a formula's stored result (Empty: none)
    int format = 0;                        // index into the workbook's formats
    QString formula;                       // without the leading "="; empty: not a formula
    bool isFormula() const { return !formula.isEmpty(); }
    bool isBlank() const { return value.isEmpty() && formula.isEmpty(); }
};
static_assert(sizeof(Cell) <= 64, "a cell's format shares the last bytes of its value");

struct Range {
    int firstRow = 1, firstCol = 1, lastRow = 1, lastCol = 1;
    bool contains(int row, int col) const {
        return row >= firstRow && row <= lastRow && col >= firstCol && col <= lastCol;
    }
    bool overlaps(const Range& o) const {
        return firstRow <= o.lastRow && o.firstRow <= lastRow && firstCol <= o.lastCol &&
               o.firstCol <= lastCol;
    }
    bool operator==(const Range&) const = default;
};

struct RowInfo {
    int height = -1;        // twentieths of a point; -1: the default
    bool autoHeight = true; // false: the height is fixed
};

// Where the nodes of a sheet's row map live: blocks of many nodes instead of an allocation each
// (a large sheet has a node per row), reused once freed and returned with the last map using
// them. A pool serves one node size; other sizes go to the heap.
class RowNodePool {
public:
    RowNodePool() = default;
    RowNodePool(const RowNodePool&) = delete;
    RowNodePool& operator=(const RowNodePool&) = delete;
    void* allocate(size_t bytes, size_t alignment);
    void deallocate(void* p, size_t bytes, size_t alignment) noexcept;

private:
    struct FreeNode {
        FreeNode* next;
    };
    size_t size_ = 0;
    FreeNode* free_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t blockNodes_ = 32;
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// The allocator of a row map. Copies and rebinds share the pool; a copied map gets a pool of
// its own. A moved allocator keeps sharing too, so a moved-from map stays usable.
template <class T> class RowNodeAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    RowNodeAllocator() : pool_(std::make_shared<RowNodePool>()) {}
    template <class U> RowNodeAllocator(const RowNodeAllocator<U>& other) noexcept : pool_(other.pool_) {}
    RowNodeAllocator(const RowNodeAllocator&) noexcept = default;
    RowNodeAllocator(RowNodeAllocator&& other) noexcept : pool_(other.pool_) {}
    RowNodeAllocator& operator=(const RowNodeAllocator&) noexcept = default;
    RowNodeAllocator& operator=(RowNodeAllocator&& other) noexcept {
        pool_ = other.pool_;
        return *this;
    }
    RowNodeAllocator select_on_container_copy_construction() const { return RowNodeAllocator(); }

    T* allocate(size_t n) { return static_cast<T*>(pool_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) noexcept { pool_->deallocate(p, n * sizeof(T), alignof(T)); }
    template <class U> bool operator==(const RowNodeAllocator<U>& other) const noexcept {
        return pool_ == other.pool_;
    }

private:
    template <class U> friend class RowNodeAllocator;
    std::shared_ptr<RowNodePool> pool_;
};

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

class Sheet {
public:
    explicit Sheet(const QString& name);

    QString name;
    QString codeName;
    QString guid; // "{XXXXXXXX-XXXX-...}", made with the sheet
    int zoom = 100;

    // nullptr when the cell has nothing stored.
    const Cell* cell(int row, int col) const;
    // The cell, created empty when missing. Raises EWorkbookError outside the sheet's bounds.
    Cell& cellRef(int row, int col);
    void clearCell(int row, int col);
    // Rows in order, each with its cells in column order.
    using Row = std::vector<std::pair<int, Cell>>;
    using RowMap = std::map<int, Row, std::less<int>, RowNodeAllocator<std::pair<const int, Row>>>;
    const RowMap& rows() const { return rows_; }
    // The last row with a cell or a fixed height (0 for an empty sheet).
    int rowCount() const;
    int lastColumn() const;

    std::map<int, int> columnWidths; // column -> width in 1/256 of a character
    std::map<int, RowInfo> rowInfo;
    QList<Range> merged;
    std::optional<Range> autoFilter;
    std::map<std::pair<int, int>, QString> comments; // (row, col) -> text

    // Merges the range; ranges it overlaps become part of it.
    void merge(const Range& range);
    // Removes the merged range that starts exactly there; false when none.
    bool unmerge(const Range& range);
    // Removes every merged range that lies wholly inside.
    void unmergeInside(const Range& range);

    // A copy under another name with a new GUID.
    Sheet copy(const QString& newName) const;

private:
    // The row written last: reading and writing go row by row. A copied sheet starts without.
    struct RowCache {
        int row = 0;
        Row* cells = nullptr;
        RowCache() = default;
        RowCache(const RowCache&) {}
        RowCache& operator=(const RowCache&) {
            row = 0;
            cells = nullptr;
            return *this;
        }
    };
    RowMap rows_;
    RowCache last_;
};

class Workbook {
public:
    // One sheet "Sheet1" and the default format.
    Workbook();

    QList<Sheet> sheets;
    DateSystem dateSystem = DateSystem::Date1900;

    // The format's index, added when no equal one is there yet.
    int addFormat(const CellFormat& format);
    const CellFormat& format(int index) const; // the default format for an unknown index
    int formatCount() const { return int(formats_.size()); }
    // Replaces the default format (index 0) for a new file.
    void setDefaultFormat(const CellFormat& format);

    int sheetIndex(const QString& name) const; // 0-based, -1 when none (name without case)
    // "Sheet<n>" with the lowest n not taken.
    QString freeSheetName() const;
    // A name not taken yet: base, else "base (2)", "base (3)" ...
    QString freeSheetName(const QString& base) const;

private:
    std::vector<CellFormat> formats_;
    QHash<CellFormat, int> formatIndex_;
};

} // namespace qz::workbook
