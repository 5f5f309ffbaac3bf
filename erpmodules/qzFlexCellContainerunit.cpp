/*
 * Holds the format being edited and the workbook it goes to, and changes one attribute of a cell
 * per call. SetFormat reads the cell's present format from the workbook, alters the field the
 * keyword picks, has the workbook turn the record into an index and gives that index to the cell.
 * Since the format is read afresh on each call, calls for one cell add up: font, then color, keeps
 * both.
 */
#include "erpmodules/qzFlexCellContainerunit.h"

using qz::workbook::CellFormat;
using qz::workbook::ExcelFile;

namespace {

// A "-" flag wins over its "+" flag; without either the style stays.
void applyStyleFlag(bool& style, const QString& flags, const char* on, const char* off) {
    if (flags.contains(QLatin1String(off)))
        style = false;
    else if (flags.contains(QLatin1String(on)))
        style = true;
}

// Flags are found anywhere in the text in either case, so "+B-i" needs no separator: bold goes on,
// italic off.
void applyFontStyle(CellFormat& f, const QString& value) {
    const QString flags = value.toLower();
    applyStyleFlag(f.bold, flags, "+b", "-b");
    applyStyleFlag(f.italic, flags, "+i", "-i");
    applyStyleFlag(f.strikeOut, flags, "+so", "-so");
    applyStyleFlag(f.superscript, flags, "+ss", "-ss");
    // Of the underline flags the last in this order wins.
    if (flags.contains(QLatin1String("-u"))) f.underline = qz::workbook::Underline::None;
    // Later tests overwrite earlier ones: "-u+us" ends as Single, "+us+ud" as Double.
    if (flags.contains(QLatin1String("+us"))) f.underline = qz::workbook::Underline::Single;
    if (flags.contains(QLatin1String("+ud"))) f.underline = qz::workbook::Underline::Double;
}

// Clamping before the cast keeps a 64-bit index from wrapping in int: -5 becomes 0, and the top
// value 1073741824 still fits.
int clampedIndex(qint64 v) {
    return int(std::clamp<qint64>(v, 0, qint64(1) << 30));
}

} // namespace

tqzFlexCell_Container::tqzFlexCell_Container(qz::rtl::Component* AOwner) : Component(AOwner) {}

tqzFlexCell_Container::~tqzFlexCell_Container() {
    // The QPointer is null if the file object was destroyed elsewhere, and deleting null does
    // nothing.
    delete fXLS.data();
}

ExcelFile* tqzFlexCell_Container::releaseXLS() {
    ExcelFile* x = fXLS.data();
    // Clearing the pointer keeps the destructor from deleting the object, which now belongs to the
    // caller.
    fXLS = nullptr;
    return x;
}

void tqzFlexCell_Container::SetFormat(qint64 vrow, qint64 vcol, const QString& vtype,
                                      const qz::rtl::Variant& vValue) {
    ExcelFile* xls = fXLS.data();
    if (!xls) return;
    const int row = clampedIndex(vrow);
    const int col = clampedIndex(vcol);
    try {
        // A cell whose format cannot be read starts from the workbook's default instead of failing
        // the call.
        fXFormat = xls->format(xls->cellFormat(row, col));
    } catch (const qz::workbook::EWorkbookError&) {
        fXFormat = xls->defaultFormat();
    }
    if (vtype == QLatin1String("font")) {
        fXFormat.fontName = vValue.toString();
    } else if (vtype == QLatin1String("color")) {
        fXFormat.fontColor = qz::workbook::rgbFromWindowsColor(vValue.toInt64());
    } else if (vtype == QLatin1String("fontsize")) {
        // Stored in twentieths, rounded: 10.5 becomes 210.
        fXFormat.fontSize = int(std::lround(vValue.toDouble() * 20));
    } else if (vtype == QLatin1String("fillbg")) {
        fXFormat.solidFill = true;
        fXFormat.fillForeground = fXFormat.fillBackground =
            qz::workbook::rgbFromWindowsColor(vValue.toInt64());
    } else if (vtype == QLatin1String("wraptext")) {
        // The value is ignored: this keyword can turn wrapping on but not off.
        fXFormat.wrapText = true;
    } else if (vtype == QLatin1String("halign")) {
        const QString a = vValue.toString().toLower().trimmed();
        if (a == QLatin1String("left"))
            fXFormat.hAlign = qz::workbook::HAlign::Left;
        else if (a == QLatin1String("center"))
            fXFormat.hAlign = qz::workbook::HAlign::Center;
        else if (a == QLatin1String("right"))
            fXFormat.hAlign = qz::workbook::HAlign::Right;
    } else if (vtype == QLatin1String("valign")) {
        const QString a = vValue.toString().toLower().trimmed();
        if (a == QLatin1String("top"))
            fXFormat.vAlign = qz::workbook::VAlign::Top;
        else if (a == QLatin1String("center"))
            fXFormat.vAlign = qz::workbook::VAlign::Center;
        else if (a == QLatin1String("bottom"))
            fXFormat.vAlign = qz::workbook::VAlign::Bottom;
    } else if (vtype == QLatin1String("format")) {
        fXFormat.numberFormat = vValue.toString();
    } else if (vtype == QLatin1String("fontstyle")) {
        applyFontStyle(fXFormat, vValue.toString());
    }
    fXF = xls->addFormat(fXFormat);
    xls->setCellFormat(row, col, int(fXF));
}
