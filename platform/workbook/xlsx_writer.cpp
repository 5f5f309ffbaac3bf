// saveWorkbook: the model through libxlsxwriter into a temporary file beside the target, then a
// rename. libxlsxwriter writes only the 1900 date system; dates are TDateTimes in the model, so
// a workbook read in the 1904 system keeps its dates.
#include "platform/workbook/workbook_io.h"
#include "platform/workbook/xlsx_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace qz::workbook {

namespace {

SaveFaultHook& faultHook() {
    static SaveFaultHook hook;
    return hook;
}

// libxlsxwriter reads colour 0 as "not set": black has a value of its own.
lxw_color_t lxwColor(quint32 rgb) {
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
}

// libxlsxwriter turns a width in characters into whole pixels of the default font (7 pixels a
// digit and 5 of padding); this gives the width whose pixels come nearest to the stored width.
constexpr double kDigitPixels = 7;
constexpr double kPaddingPixels = 5;
double lxwColumnWidth(int width256) {
    const double pixels = std::round(width256 / 256.0 * kDigitPixels);
    if (pixels < kDigitPixels + kPaddingPixels) return pixels / (kDigitPixels + kPaddingPixels);
    return (pixels - kPaddingPixels) / kDigitPixels;
}

// The formats a date gets in a cell whose format shows no date: a day, a day with its time, or a
// time of day alone (a value below one day, as a time read from a script or a dataset).
enum DateShape { WholeDay, DayAndTime, TimeOfDay, kDateShapes };
DateShape dateShape(double date) {
    if (date == std::floor(date)) return WholeDay;
    return date > 0 && date < 1 ? TimeOfDay : DayAndTime;
}
QString dateNumberFormat(DateShape shape) {
    switch (shape) {
    case WholeDay:
        return QStringLiteral("dd.mm.yyyy");
    case TimeOfDay:
        return QStringLiteral("hh:mm:ss");
    default:
        return QStringLiteral("dd.mm.yyyy hh:mm:ss");
    }
}

QByteArray xlsxText(const QString& text) {
    return detail::escapeXlsxText(text).toUtf8();
}

// libxlsxwriter always writes a formula's result, 0 when none is given, and the office programs
// show a stored result instead of calculating. A formula without a result is written with this
// stand-in, which no finite result prints as, and the stand-in is taken out of the sheet after
// the file is written, leaving "<f>...</f>" alone.
const double kNoResult = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kNoResultXml = "</f><v>NAN</v>";

class XlsxWriter {
public:
    XlsxWriter(const Workbook& wb, const QString& target) : wb_(wb), target_(target) {}
    ~XlsxWriter() {
        if (book_) workbook_close(book_); // only after an error: frees what was built
    }

    void write(const QString& path) {
        lxw_workbook_options options{};
        qint64 cells = 0;
        for (const Sheet& s : wb_.sheets)
            for (const auto& [r, row] : s.rows())
                cells += qint64(row.size());
        constexpr qint64 kZip64Cells = 2000000; // sheets of several GB need zip64 records
        options.use_zip64 = cells > kZip64Cells;
        const QByteArray p = QFile::encodeName(path);
        book_ = workbook_new_opt(p.constData(), &options);
        if (!book_) fail(QStringLiteral("cannot create the workbook"));
        formats_.assign(size_t(wb_.formatCount()), nullptr);
        made_.assign(formats_.size(), 0);
        dateFormats_.assign(formats_.size() * kDateShapes, nullptr);
        dateMade_.assign(formats_.size() * kDateShapes, 0);
        for (const Sheet& s : wb_.sheets)
            writeSheet(s);
        lxw_workbook* book = book_;
        book_ = nullptr;
        const lxw_error e = workbook_close(book);
        if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
        dropNoResults(path);
    }

private:
    [[noreturn]] void fail(const QString& why) const {
        throw EWorkbookError(QStringLiteral("Cannot write spreadsheet '%1': %2").arg(target_, why));
    }
    void check(lxw_error e, const Sheet& s, int row, int col) const {
        if (e == LXW_NO_ERROR) return;
        fail(QStringLiteral("sheet '%1', cell (%2, %3): %4")
                 .arg(s.name)
                 .arg(row)
                 .arg(col)
                 .arg(QString::fromUtf8(lxw_strerror(e))));
    }

    lxw_format* makeFormat(const CellFormat& f) {
        if (f == CellFormat()) return nullptr; // libxlsxwriter's own default
        lxw_format* x = workbook_add_format(book_);
        format_set_font_name(x, f.fontName.toUtf8().constData());
        format_set_font_size(x, f.fontSize / 20.0);
        if (f.fontColor != kAutomaticColor) format_set_font_color(x, lxwColor(f.fontColor));
        if (f.bold) format_set_bold(x);
        if (f.italic) format_set_italic(x);
        if (f.strikeOut) format_set_font_strikeout(x);
        if (f.superscript) format_set_font_script(x, LXW_FONT_SUPERSCRIPT);
        if (f.underline == Underline::Single) format_set_underline(x, LXW_UNDERLINE_SINGLE);
        if (f.underline == Underline::Double) format_set_underline(x, LXW_UNDERLINE_DOUBLE);
        if (f.solidFill) {
            format_set_pattern(x, LXW_PATTERN_SOLID);
            if (f.fillForeground != kAutomaticColor) format_set_fg_color(x, lxwColor(f.fillForeground));
            if (f.fillBackground != kAutomaticColor) format_set_bg_color(x, lxwColor(f.fillBackground));
        }
        static constexpr uint8_t hAligns[] = {LXW_ALIGN_NONE, LXW_ALIGN_LEFT, LXW_ALIGN_CENTER,
                                              LXW_ALIGN_RIGHT};
        if (f.hAlign != HAlign::General) format_set_align(x, hAligns[int(f.hAlign)]);
        if (f.vAlign == VAlign::Top) format_set_align(x, LXW_ALIGN_VERTICAL_TOP);
        if (f.vAlign == VAlign::Center) format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
        if (f.wrapText) format_set_text_wrap(x);
        if (!f.numberFormat.isEmpty()) format_set_num_format(x, f.numberFormat.toUtf8().constData());
        return x;
    }
    lxw_format* format(int index) {
        if (index <= 0 || index >= int(formats_.size())) index = 0;
        if (!made_[size_t(index)]) {
            formats_[size_t(index)] = makeFormat(wb_.format(index));
            made_[size_t(index)] = 1;
        }
        return formats_[size_t(index)];
    }
    // A date in a cell whose format shows no date gets a date format of its own.
    lxw_format* dateFormat(int index, double date) {
        if (index < 0 || index >= int(formats_.size())) index = 0;
        const DateShape shape = dateShape(date);
        const size_t slot = size_t(index) * kDateShapes + shape;
        if (dateMade_[slot]) return dateFormats_[slot];
        const CellFormat& f = wb_.format(index);
        CellFormat withDate = f;
        if (!isDateFormat(f.numberFormat)) withDate.numberFormat = dateNumberFormat(shape);
        dateFormats_[slot] = isDateFormat(f.numberFormat) ? format(index) : makeFormat(withDate);
        dateMade_[slot] = 1;
        return dateFormats_[slot];
    }

    void writeCell(lxw_worksheet* ws, const Sheet& s, int row, int col, const Cell& c) {
        const lxw_row_t r = lxw_row_t(row - 1);
        const lxw_col_t k = lxw_col_t(col - 1);
        const CellValue& v = c.value;
        if (c.isFormula()) {
            const QByteArray f = c.formula.toUtf8();
            switch (v.kind) {
            case CellValue::Kind::Text:
            case CellValue::Kind::Error:
                return check(worksheet_write_formula_str(ws, r, k, f.constData(), format(c.format),
                                                         xlsxText(v.text).constData()),
                             s, row, col);
            case CellValue::Kind::Date:
                return writeFormulaNumber(ws, s, row, col, f, dateFormat(c.format, v.number),
                                          serialFromDate(v.number, DateSystem::Date1900));
            case CellValue::Kind::Empty:
                return writeFormulaNumber(ws, s, row, col, f, format(c.format), kNoResult);
            default:
                return writeFormulaNumber(ws, s, row, col, f, format(c.format), v.number);
            }
        }
        switch (v.kind) {
        case CellValue::Kind::Empty:
            if (c.format > 0) check(worksheet_write_blank(ws, r, k, format(c.format)), s, row, col);
            return;
        case CellValue::Kind::Number:
            return check(worksheet_write_number(ws, r, k, v.number, format(c.format)), s, row, col);
        case CellValue::Kind::Boolean:
            return check(worksheet_write_boolean(ws, r, k, v.number != 0, format(c.format)), s, row, col);
        case CellValue::Kind::Date:
            return check(worksheet_write_number(ws, r, k, serialFromDate(v.number, DateSystem::Date1900),
                                                dateFormat(c.format, v.number)),
                         s, row, col);
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            if (v.text.isEmpty()) {
                if (c.format > 0) check(worksheet_write_blank(ws, r, k, format(c.format)), s, row, col);
                return;
            }
            return check(worksheet_write_string(ws, r, k, xlsxText(v.text).constData(), format(c.format)), s,
                         row, col);
        }
    }

    // A formula with a number as its result; a result that is no finite number is none.
    void writeFormulaNumber(lxw_worksheet* ws, const Sheet& s, int row, int col, const QByteArray& formula,
                            lxw_format* f, double result) {
        if (!std::isfinite(result)) {
            result = kNoResult;
            noResultSheets_.insert(sheetNumber_);
        }
        check(worksheet_write_formula_num(ws, lxw_row_t(row - 1), lxw_col_t(col - 1), formula.constData(), f,
                                          result),
              s, row, col);
    }

    // Takes the stand-in results out of the sheets that have them.
    void dropNoResults(const QString& path) const {
        if (noResultSheets_.empty()) return;
        int error = 0;
        zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, &error);
        if (!z) fail(QStringLiteral("cannot reopen the written file (libzip error %1)").arg(error));
        std::vector<std::string> sheets; // the new bytes, kept until the archive is closed
        sheets.reserve(noResultSheets_.size());
        for (const int n : noResultSheets_) {
            const std::string part = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
            std::string xml;
            if (!readEntry(z, part, xml)) {
                zip_discard(z);
                fail(QStringLiteral("cannot read back %1").arg(QString::fromStdString(part)));
            }
            std::string out;
            out.reserve(xml.size());
            size_t from = 0;
            for (size_t at = xml.find(kNoResultXml); at != std::string::npos;
                 at = xml.find(kNoResultXml, at + kNoResultXml.size())) {
                if (!numberCellAt(xml, at)) continue; // a text result "NAN"
                out.append(xml, from, at - from).append("</f>");
                from = at + kNoResultXml.size();
            }
            out.append(xml, from, std::string::npos);
            sheets.push_back(std::move(out));
            zip_source_t* src = zip_source_buffer(z, sheets.back().data(), sheets.back().size(), 0);
            if (!src || zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
                if (src) zip_source_free(src);
                const QString why = QString::fromUtf8(zip_strerror(z));
                zip_discard(z);
                fail(why);
            }
        }
        if (zip_close(z) != 0) {
            const QString why = QString::fromUtf8(zip_strerror(z));
            zip_discard(z);
            fail(why);
        }
    }
    // True when the cell around `at` holds a number: its start tag has no type (a text result
    // has t="str"). Start tags hold no text of the file's user.
    static bool numberCellAt(const std::string& xml, size_t at) {
        const size_t start = xml.rfind("<c ", at);
        if (start == std::string::npos) return false;
        const size_t end = xml.find('>', start);
        return end != std::string::npos && end < at &&
               std::string_view(xml).substr(start, end - start).find(" t=\"") == std::string_view::npos;
    }
    static bool readEntry(zip_t* z, const std::string& part, std::string& out) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(z, part.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
        zip_file_t* f = zip_fopen(z, part.c_str(), 0);
        if (!f) return false;
        out.resize(size_t(st.size));
        const zip_int64_t n = zip_fread(f, out.data(), st.size);
        zip_fclose(f);
        return n == zip_int64_t(st.size);
    }

    void writeSheet(const Sheet& s) {
        ++sheetNumber_;
        lxw_worksheet* ws = workbook_add_worksheet(book_, s.name.toUtf8().constData());
        if (!ws) fail(QStringLiteral("the sheet name '%1' is not allowed or taken twice").arg(s.name));
        if (!s.codeName.isEmpty()) worksheet_set_vba_name(ws, s.codeName.toUtf8().constData());
        if (s.zoom != 100) worksheet_set_zoom(ws, uint16_t(std::clamp(s.zoom, 10, 400)));
        for (const auto& [col, width] : s.columnWidths)
            check(worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), lxwColumnWidth(width),
                                       nullptr),
                  s, 0, col);
        for (const auto& [row, info] : s.rowInfo)
            if (!info.autoHeight)
                check(worksheet_set_row(ws, lxw_row_t(row - 1), (info.height < 0 ? 300 : info.height) / 20.0,
                                        nullptr),
                      s, row, 0);
        // Merging blanks the range; the cells written afterwards keep their values.
        for (const Range& m : s.merged)
            check(worksheet_merge_range(ws, lxw_row_t(m.firstRow - 1), lxw_col_t(m.firstCol - 1),
                                        lxw_row_t(m.lastRow - 1), lxw_col_t(m.lastCol - 1), "", nullptr),
                  s, m.firstRow, m.firstCol);
        for (const auto& [row, cells] : s.rows())
            for (const auto& [col, c] : cells)
                writeCell(ws, s, row, col, c);
        if (s.autoFilter) {
            const Range& f = *s.autoFilter;
            check(worksheet_autofilter(ws, lxw_row_t(f.firstRow - 1), lxw_col_t(f.firstCol - 1),
                                       lxw_row_t(std::max(f.lastRow, s.rowCount()) - 1),
                                       lxw_col_t(f.lastCol - 1)),
                  s, f.firstRow, f.firstCol);
        }
        for (const auto& [at, text] : s.comments)
            check(worksheet_write_comment(ws, lxw_row_t(at.first - 1), lxw_col_t(at.second - 1),
                                          xlsxText(text).constData()),
                  s, at.first, at.second);
    }

    const Workbook& wb_;
    QString target_;
    lxw_workbook* book_ = nullptr;
    std::vector<lxw_format*> formats_; // by format index, made on first use
    std::vector<char> made_;
    std::vector<lxw_format*> dateFormats_; // by format index * kDateShapes + DateShape
    std::vector<char> dateMade_;
    int sheetNumber_ = 0;          // of the sheet being written, from 1 as libxlsxwriter names them
    std::set<int> noResultSheets_; // sheets with a formula that has no result
};

void syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

SaveFaultHook setSaveFaultHook(SaveFaultHook hook) {
    SaveFaultHook old = std::move(faultHook());
    faultHook() = std::move(hook);
    return old;
}

void saveWorkbook(const Workbook& workbook, const QString& fileName, const SaveOptions& options) {
    const QFileInfo info(fileName);
    const QString target = info.absoluteFilePath();
    if (fileName.trimmed().isEmpty())
        throw EWorkbookError(QStringLiteral("No file name to save the spreadsheet"));
    if (!options.allowOverwrite && info.exists())
        throw EWorkbookError(QStringLiteral("Cannot write spreadsheet '%1': the file exists").arg(target));
    QTemporaryFile temporary(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                             QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw EWorkbookError(
            QStringLiteral("Cannot write spreadsheet '%1': %2").arg(target, temporary.errorString()));
    temporary.close();
    const QString tempPath = temporary.fileName();
    XlsxWriter(workbook, target).write(tempPath);
    if (faultHook()) faultHook()(SaveStage::TemporaryWritten, tempPath);
    syncFile(tempPath);
    // The new file gets the old one's mode, or the mode a newly created file would get.
    if (QFileInfo::exists(target)) {
        QFile::setPermissions(tempPath, QFile::permissions(target));
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(QFile::encodeName(tempPath).constData(), 0666 & ~mask);
    }
    if (faultHook()) faultHook()(SaveStage::BeforeRename, tempPath);
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(target).constData()) != 0)
        throw EWorkbookError(QStringLiteral("Cannot write spreadsheet '%1': %2")
                                 .arg(target, QString::fromLocal8Bit(strerror(errno))),
                             errno);
    temporary.setAutoRemove(false);
}

} // namespace qz::workbook
