/*
 * Sheets keep their cells sparsely, as rows by number with cells sorted by column, and the
 * workbook keeps a table of distinct formats that cells refer to by index. Reading and writing
 * cells, the last column and the search for a cell all rely on that sorting. A cache of the last
 * row used makes filling a sheet in order cheap, and must be dropped when a row is removed. The
 * other functions convert colours and date serials, and tell from a number format whether a serial
 * is a number, a date or a time.
 */
#include "platform/workbook/workbook.h"

#include <QUuid>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qz::workbook {

namespace {

// Serial 1 of the 1900 system is 1900-01-01, TDateTime 2; from serial 61 (1900-03-01) on the
// two count alike because the system counts a 29 February 1900.
constexpr double kFirstTrueSerial1900 = 61;
constexpr double kFakeLeapDay1900 = 60;
constexpr double kEpochOffset1904 = 1462; // 1904-01-01 as a TDateTime

QString newGuid() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

bool cellColLess(const std::pair<int, Cell>& a, int col) {
    return a.first < col;
}

} // namespace

// Windows keeps red in the lowest byte, RGB in the highest of the three, so the outer bytes change
// places: 0x0000FF becomes 0xFF0000. Green stays where it is.
quint32 rgbFromWindowsColor(qint64 color) {
    // System colours (0xFF00000n), clNone and clDefault have bits above the 24 colour bits.
    if (color < 0 || (color & ~qint64(0xFFFFFF)) != 0) return kAutomaticColor;
    const quint32 c = quint32(color);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

qint64 windowsColorFromRgb(quint32 rgb) {
    // This value has bits above the 24 colour bits, so rgbFromWindowsColor turns it back into the
    // automatic colour.
    if (rgb == kAutomaticColor) return 0x1FFFFFFF; // clNone
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// In the 1900 system serial 1 becomes 2 and 59 becomes 60, while 60, 61 and later ones stay.
// Serials below 1 are times of day and stay too.
TDateTime dateFromSerial(double serial, DateSystem system) {
    if (system == DateSystem::Date1904) return serial + kEpochOffset1904;
    if (serial >= kFirstTrueSerial1900 || serial < 1) return serial;
    if (serial >= kFakeLeapDay1900) return serial; // the 29th reads as the 28th (TDateTime 60)
    return serial + 1;
}

// The way back from dateFromSerial: 2 gives 1, 60 gives 59 and 61 gives 61. Serial 60 does not
// come back, since it shares its TDateTime with 59.
double serialFromDate(TDateTime date, DateSystem system) {
    if (system == DateSystem::Date1904) return date - kEpochOffset1904;
    if (date >= kFirstTrueSerial1900 || date < 1) return date;
    return date - 1;
}

// Formats that compare equal must hash alike, or addFormat would not find them; a field that
// equality ignores must not go in here.
size_t qHash(const CellFormat& f, size_t seed) {
    return ::qHashMulti(seed, f.fontName, f.fontSize, f.fontColor, f.bold, f.italic, f.strikeOut,
                        f.superscript, int(f.underline), f.solidFill, f.fillForeground, f.fillBackground,
                        int(f.hAlign), int(f.vAlign), f.wrapText, f.numberFormat);
}

// First the date and time letters are collected without quoted, bracketed and escaped text, then
// the letter m is judged by its neighbours. "hh:mm:ss" gives h, m, s and so Time; "dd.mm.yyyy"
// gives Date; "0.00" has no such letter and gives Number.
SerialShown serialShownBy(const QString& numberFormat) {
    // The date and time letters in order, a run of one letter as one ([h], [mm], [ss]: elapsed
    // time, as h, m, s).
    QVarLengthArray<char, 16> letters;
    const auto add = [&](char l) {
        // Runs must collapse for the neighbour test below: in "hh:mm" the second m would otherwise
        // follow an m and pass for a month.
        if (letters.isEmpty() || letters.back() != l) letters.append(l);
    };
    bool inQuotes = false;
    bool inBrackets = false;
    const qsizetype n = numberFormat.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = numberFormat.at(i);
        if (inQuotes) {
            inQuotes = ch != u'"';
            continue;
        }
        if (inBrackets) {
            // [Red], [$-407]: not a date part.
            if (ch == u']') inBrackets = false;
            continue;
        }
        const QChar l = ch.toLower();
        if (ch == u'"') {
            inQuotes = true;
        } else if (ch == u'[') {
            // The character after the bracket decides whether it is elapsed time; the rest up to
            // the closing bracket is skipped, so the d of [Red] does not count.
            const QChar next = i + 1 < n ? numberFormat.at(i + 1).toLower() : QChar();
            if (next == u'h' || next == u'm' || next == u's') add(char(next.unicode()));
            inBrackets = true;
        } else if (ch == u'\\' || ch == u'_' || ch == u'*') {
            ++i; // the next character is literal
        } else if (l == u'a' &&
                   QStringView(numberFormat).mid(i, 5).compare(u"am/pm", Qt::CaseInsensitive) == 0) {
            // With the loop's own step this passes all five characters; the m of am/pm would
            // otherwise be taken for a month or minute.
            i += 4;
        } else if (l == u'a' &&
                   QStringView(numberFormat).mid(i, 3).compare(u"a/p", Qt::CaseInsensitive) == 0) {
            i += 2;
        } else if (l == u'd' || l == u'm' || l == u'y' || l == u'h' || l == u's') {
            add(char(l.unicode()));
        }
    }
    if (letters.isEmpty()) return SerialShown::Number;
    for (qsizetype k = 0; k < letters.size(); ++k) {
        const char l = letters[k];
        // An m means minutes right after h or right before s, as in "h:mm" and "mm:ss"; elsewhere
        // it is a month.
        const bool minute = l == 'm' && ((k > 0 && letters[k - 1] == 'h') ||
                                         (k + 1 < letters.size() && letters[k + 1] == 's'));
        if (l == 'd' || l == 'y' || (l == 'm' && !minute)) return SerialShown::Date;
    }
    return SerialShown::Time;
}

CellValue cellOfSerial(double serial, SerialShown shown, DateSystem system) {
    if (shown == SerialShown::Number) return CellValue::ofNumber(serial);
    // A time of day has no date to convert: in the 1904 system 0.25 would otherwise become
    // 1462.25.
    if (shown == SerialShown::Time && serial >= 0 && serial < 1) return CellValue::ofDate(serial);
    return CellValue::ofDate(dateFromSerial(serial, system));
}

// Nodes of one size come from the list of freed nodes or are cut from larger blocks; requests of
// other sizes or stricter alignment go to operator new. A first size too small to hold a FreeNode
// sets size_ to SIZE_MAX, which turns pooling off.
void* RowNodePool::allocate(size_t bytes, size_t alignment) {
    if (size_ == 0) size_ = bytes >= sizeof(FreeNode) ? bytes : SIZE_MAX; // the first size is pooled
    if (bytes != size_ || alignment > alignof(std::max_align_t)) return ::operator new(bytes);
    if (free_) {
        FreeNode* n = free_;
        free_ = n->next;
        return n;
    }
    if (next_ == end_) {
        // Node sizes are multiples of their alignment, and new[] aligns for any fundamental type.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_ * blockNodes_));
        next_ = blocks_.back().get();
        end_ = next_ + size_ * blockNodes_;
        // Blocks double in size up to 4096 nodes, so small sheets stay small and large ones need
        // few allocations.
        blockNodes_ = std::min<size_t>(blockNodes_ * 2, 4096);
    }
    void* p = next_;
    next_ += size_;
    return p;
}

void RowNodePool::deallocate(void* p, size_t bytes, size_t alignment) noexcept {
    // This test must match the one in allocate, or a pooled node would reach operator delete.
    if (bytes != size_ || alignment > alignof(std::max_align_t)) return ::operator delete(p);
    // The freed node's own memory holds the link, and the next allocate hands out this node first.
    FreeNode* n = static_cast<FreeNode*>(p);
    n->next = free_;
    free_ = n;
}

Sheet::Sheet(const QString& vname) : name(vname), guid(newGuid()) {}

const Cell* Sheet::cell(int row, int col) const {
    const auto r = rows_.find(row);
    if (r == rows_.end()) return nullptr;
    const auto it = std::lower_bound(r->second.begin(), r->second.end(), col, cellColLess);
    return it != r->second.end() && it->first == col ? &it->second : nullptr;
}

// Returns the cell and creates it if missing. A later insertion into the same row may move its
// cells, so the reference should not be kept across another call.
Cell& Sheet::cellRef(int row, int col) {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxColumns)
        throw EWorkbookError(
            QStringLiteral("Cell (%1, %2) is outside the sheet '%3'").arg(row).arg(col).arg(name));
    if (last_.row != row || !last_.cells) {
        const size_t hint = last_.cells ? last_.cells->size() : 0; // rows tend to be alike
        // Rows come in order when a file is read or a sheet filled: a new last row needs no search.
        last_.cells = !rows_.empty() && rows_.rbegin()->first < row
                          ? &rows_.emplace_hint(rows_.end(), row, Row())->second
                          : &rows_[row];
        last_.row = row;
        // A new row reserves as many places as the previous row has cells, which saves regrowing
        // it step by step.
        if (last_.cells->empty()) last_.cells->reserve(hint);
    }
    Row& r = *last_.cells;
    if (r.empty() || r.back().first < col) return r.emplace_back(col, Cell()).second; // the usual order
    const auto it = std::lower_bound(r.begin(), r.end(), col, cellColLess);
    if (it != r.end() && it->first == col) return it->second;
    // Inserting at the place found keeps the row sorted by column, which the binary searches need.
    return r.emplace(it, col, Cell())->second;
}

void Sheet::clearCell(int row, int col) {
    const auto r = rows_.find(row);
    if (r == rows_.end()) return;
    const auto it = std::lower_bound(r->second.begin(), r->second.end(), col, cellColLess);
    if (it != r->second.end() && it->first == col) r->second.erase(it);
    if (!r->second.empty()) return;
    // An empty row must not stay, as rowCount takes the last row number in the map.
    rows_.erase(r);
    // The cache may point to the row just erased.
    last_ = RowCache();
}

// The larger of the last row with cells and the last row with a fixed height: cells down to row
// 10, a fixed row 15 and an automatic row 20 give 15.
int Sheet::rowCount() const {
    int last = rows_.empty() ? 0 : rows_.rbegin()->first;
    for (auto it = rowInfo.rbegin(); it != rowInfo.rend(); ++it)
        if (!it->second.autoHeight) {
            last = std::max(last, it->first);
            break;
        }
    return last;
}

int Sheet::lastColumn() const {
    int last = 0;
    // Cells are sorted by column, so the last one in a row has its highest column.
    for (const auto& [row, cells] : rows_)
        if (!cells.empty()) last = std::max(last, cells.back().first);
    return last;
}

// Merged ranges must not overlap, so the new one absorbs those it touches. As it grows it can
// reach ranges passed before, hence the new search after each. Rows 2-3, columns 2-3 absorb rows
// 1-2, columns 1-2, and the result, rows 1-3, columns 1-3, then reaches row 1, columns 3-5.
void Sheet::merge(const Range& range) {
    Range r = range;
    bool grown = true;
    while (grown) {
        grown = false;
        for (qsizetype i = 0; i < merged.size(); ++i) {
            const Range& m = merged.at(i);
            if (!m.overlaps(r)) continue;
            r = {std::min(r.firstRow, m.firstRow), std::min(r.firstCol, m.firstCol),
                 std::max(r.lastRow, m.lastRow), std::max(r.lastCol, m.lastCol)};
            // Removed after its bounds are taken over, because m refers into the list.
            merged.removeAt(i);
            grown = true;
            break;
        }
    }
    merged.append(r);
}

bool Sheet::unmerge(const Range& range) {
    for (qsizetype i = 0; i < merged.size(); ++i)
        if (merged.at(i).firstRow == range.firstRow && merged.at(i).firstCol == range.firstCol) {
            merged.removeAt(i);
            return true;
        }
    return false;
}

// With both corners inside, the whole merged range is inside.
void Sheet::unmergeInside(const Range& range) {
    merged.removeIf([&](const Range& m) {
        return range.contains(m.firstRow, m.firstCol) && range.contains(m.lastRow, m.lastCol);
    });
}

// The new name is taken as given; the caller has to pass a free one, as from freeSheetName.
Sheet Sheet::copy(const QString& newName) const {
    Sheet s = *this;
    s.name = newName;
    s.codeName.clear(); // code names are unique in a workbook
    s.guid = newGuid();
    return s;
}

// Format 0 and one sheet exist from the start; format() relies on the first when it falls back to
// the default.
Workbook::Workbook() {
    formats_.push_back(CellFormat());
    formatIndex_.insert(formats_.front(), 0);
    sheets.append(Sheet(QStringLiteral("Sheet1")));
}

// Equal formats share one index, and entries are not removed, so an index held by a cell stays
// valid.
int Workbook::addFormat(const CellFormat& f) {
    const auto it = formatIndex_.constFind(f);
    if (it != formatIndex_.constEnd()) return it.value();
    formats_.push_back(f);
    const int index = int(formats_.size()) - 1;
    formatIndex_.insert(f, index);
    return index;
}

const CellFormat& Workbook::format(int index) const {
    if (index < 0 || index >= int(formats_.size())) return formats_.front();
    return formats_[size_t(index)];
}

void Workbook::setDefaultFormat(const CellFormat& f) {
    // The old default must leave the lookup, or adding it later would return 0 and so the new
    // default. Cells with format 0 take on the new one.
    formatIndex_.remove(formats_.front());
    formats_.front() = f;
    // An equal format added before keeps its own index; lookups find the first one.
    formatIndex_.insert(f, 0);
}

int Workbook::sheetIndex(const QString& vname) const {
    for (qsizetype i = 0; i < sheets.size(); ++i)
        if (sheets.at(i).name.compare(vname, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Gaps are filled: with Sheet1 and Sheet3 present the result is Sheet2.
QString Workbook::freeSheetName() const {
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("Sheet%1").arg(n);
        if (sheetIndex(candidate) < 0) return candidate;
    }
}

// The number is added to the whole base name, so a taken "Data (2)" gives "Data (2) (2)".
QString Workbook::freeSheetName(const QString& base) const {
    if (sheetIndex(base) < 0) return base;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (sheetIndex(candidate) < 0) return candidate;
    }
}

} // namespace qz::workbook
