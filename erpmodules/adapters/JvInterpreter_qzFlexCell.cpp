// Spreadsheet files for scripts: the class tExcelFile over the workbook layer, with cells
// reached by the column titles of a field-names row, typed reading and writing, and formats by
// keyword through tqzFlexCell_Container.
//
// Each file object keeps its own field-names map (a child object of the file), so two open
// files never read each other's titles. Titles keep their letters and digits in every script
// (umlauts too) and the characters " _-()[]/\."; a looked-up title is reduced the same way.
#include "trigger/adapters/adapter.h"

#include "erpmodules/qzFlexCellContainerunit.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <QFileInfo>
#include <cmath>

using qz::rtl::Variant;
using qz::workbook::CellValue;
using qz::workbook::ExcelFile;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");
// Returned as the result, not raised, when a GetFieldValue call names a title that is not in the
// map. The typed variants return this text too, so a script has to compare with it before it uses
// the result as a number or date.
const QString kNotFound = QStringLiteral("**not**found**");
// Titles are looked for in columns 1 to 255 of the field-names row; a title further right is not
// found.
constexpr int kFieldNameColumns = 255;
// Script widths are in fifteenths of the file's unit (1/256 of a character).
constexpr double kColWidthFactor = 15.0;

// The field-names map of one file object.
class FieldNames : public QObject {
public:
    using QObject::QObject;
    int row = 1;
    // An empty map means not built yet: the next lookup in fieldColumn fills it from the row
    // above.
    QHash<QString, int> columns; // reduced title -> column
};

// Searches the file's children for the map and makes one on first use, with the file as parent, so
// Qt deletes both together. The class has no Q_OBJECT macro and so no type information of its own
// for qobject_cast, hence the dynamic_cast.
FieldNames& fieldNamesOf(ExcelFile& x) {
    for (QObject* c : x.children())
        if (auto* f = dynamic_cast<FieldNames*>(c)) return *f;
    return *new FieldNames(&x);
}

// Has to follow each change of the workbook behind the object (construction, open, newFile).
// Otherwise titles of the previous workbook would still give their old column numbers.
void resetFieldNames(ExcelFile& x) {
    FieldNames& f = fieldNamesOf(x);
    f.row = 1;
    f.columns.clear();
}

// Titles in cells and titles asked for both pass through here, so they meet in one spelling: "
// Menge (kg)*:" becomes "menge (kg)".
QString reduceTitle(const QString& title) {
    static const QString kKept = QStringLiteral(" _-()[]/\\.");
    QString out;
    for (const QChar ch : title.toLower().trimmed())
        if (ch.isLetterOrNumber() || kKept.contains(ch)) out.append(ch);
    // The second trim is needed because a dropped character can leave a blank at the end: "Preis
    // *" is "preis " after the loop and "preis" here.
    return out.trimmed();
}

void buildFieldNames(ExcelFile& x, FieldNames& f) {
    f.columns.clear();
    for (int col = 1; col <= kFieldNameColumns; ++col) {
        const qz::workbook::Cell* c = x.cell(f.row, col);
        if (!c || c->value.isEmpty()) continue;
        const QString key = reduceTitle(x.cellValue(f.row, col).toString());
        // A title made up only of dropped characters, such as "***", reduces to nothing and gets
        // no entry.
        if (!key.isEmpty()) f.columns.insert(key, col); // a later column replaces an earlier one
    }
}

// The column under the title, 0 when the title is not in the map.
int fieldColumn(ExcelFile& x, const QString& title) {
    FieldNames& f = fieldNamesOf(x);
    // The map is built on the first lookup and then kept; later writes to the title row do not
    // change it until SetFieldNamesRow, Open or NewFile runs. A row without titles leaves it
    // empty, so the row is read again at the next lookup.
    if (f.columns.isEmpty()) buildFieldNames(x, f);
    return f.columns.value(reduceTitle(title), 0);
}

ExcelFile& file(HostCall& c) {
    return requireTarget<ExcelFile>(c);
}

// The part of the called name after the prefix, lower case ("asnumber", or empty).
QString suffixOf(const HostCall& c, qsizetype prefixLength) {
    // Lets one handler serve a family of names: "GetCellValueasNumber" with a prefix length of 12
    // gives "asnumber", and the plain "GetCellValue" gives an empty text.
    return c.name().mid(prefixLength).toLower();
}

// Without a suffix the kind of the cell decides the type of the result; with a typed suffix the
// suffix does, and an empty cell becomes the default of that type (empty text, 0.0, false, date
// 0).
Variant readBySuffix(const ExcelFile& x, int row, int col, const QString& suffix) {
    const qz::workbook::Cell* cell = x.cell(row, col);
    const Variant value = x.cellValue(row, col);
    const bool empty = value.isEmpty();
    if (suffix.isEmpty()) {
        if (!cell || empty) return value;
        // The formula test comes before the date test, so a formula that yields a date gives the
        // text of its value and does not pass through the dd.mm.yyyy format.
        if (cell->isFormula()) return Variant(value.toString());
        if (cell->value.kind == CellValue::Kind::Date)
            return Variant(qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), cell->value.number));
        return value;
    }
    if (suffix == QLatin1String("asstring")) return empty ? Variant(QString()) : Variant(value.toString());
    if (suffix == QLatin1String("asnumber")) return empty ? Variant(0.0) : Variant(value.toDouble());
    if (suffix == QLatin1String("asboolean")) return empty ? Variant(false) : Variant(value.toBool());
    if (suffix == QLatin1String("asdatetime")) return Variant::fromDate(empty ? 0.0 : value.toDateTime());
    // Reached by asvariant, which hands out the value untouched, so dates and formulas are not
    // turned into text as in the plain call.
    return value;
}

// Gives the value the type the suffix names before it is stored. The plain name keeps the kind the
// script passed, with integers widened to 64 bits; asinteger has no conversion of its own and
// passes the value on as it came.
Variant writeBySuffix(const Variant& v, const QString& suffix) {
    if (suffix == QLatin1String("asstring")) return Variant(v.toString());
    if (suffix == QLatin1String("asnumber")) return Variant(v.toDouble());
    if (suffix == QLatin1String("asboolean")) return Variant(v.toBool());
    if (suffix == QLatin1String("asdatetime")) return Variant::fromDate(v.toDateTime());
    if (!suffix.isEmpty()) return v;
    if (v.isInteger()) return Variant(qint64(v.toInt64()));
    if (v.isFloat()) return Variant(v.toDouble());
    return v;
}

Variant none() {
    return Variant();
}

void addFileMembers(HostClass& k) {
    k.addConstructor(
        [](HostCall&) {
            auto* x = new ExcelFile();
            resetFieldNames(*x);
            return Variant(static_cast<QObject*>(x));
        },
        0);
    // Opens the file; the flag allows saving over existing files.
    k.addMethod(
        QStringLiteral("CreateFromFile"),
        [](HostCall& c) {
            // Held by the unique_ptr until everything has succeeded: if open raises, the new file
            // is deleted and the error goes on to the script, unlike the Open method, which shows
            // it and returns false.
            auto x = std::make_unique<ExcelFile>();
            x->open(c.argString(0));
            x->setAllowOverwritingFiles(c.argBool(1));
            resetFieldNames(*x);
            return Variant(static_cast<QObject*>(x.release()));
        },
        2);
    k.addMethod(QStringLiteral("GetDefaultFormat"), [](HostCall&) { return none(); });
    k.addMethod(
        QStringLiteral("NewFile"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            // The format number is forced into 0 to 4, the range of the constants registered with
            // the class: 7 becomes 4, xls2016.
            x.newFile(c.argInt(0), qz::workbook::FileFormat(std::clamp(c.argInt(1), 0, 4)));
            resetFieldNames(x);
            return none();
        },
        2);
    k.addMethod(
        QStringLiteral("Save"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            // A qz::rtl::Exception is shown and becomes the result false, so the script goes on
            // and has to check the result; other exception types pass through.
            try {
                x.save(c.argString(0));
                return Variant(true);
            } catch (const qz::rtl::Exception& e) {
                qz::ui::showError(QStringLiteral("Error on Save qzFlexFile: ") + e.message());
                return Variant(false);
            }
        },
        1);
    k.addMethod(
        QStringLiteral("Open"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            const QString name = c.argString(0);
            // A missing file raises an error in the script, since the test stands outside the try
            // block; a qz::rtl::Exception from reading an existing one gives the message and
            // false. isFile is false for a directory too.
            if (!QFileInfo(name).isFile())
                throw qz::rtl::Exception(QStringLiteral("File not found: ") + name);
            try {
                x.open(name);
                resetFieldNames(x);
                return Variant(true);
            } catch (const qz::rtl::Exception& e) {
                qz::ui::showError(QStringLiteral("Error on Open: ") + name + u'\r' + e.message());
                return Variant(false);
            }
        },
        1);
    k.addMethod(
        QStringLiteral("AddFormat"), [](HostCall&) { return none(); }, 1);
    k.addMethod(QStringLiteral("GetRowCount"),
                [](HostCall& c) { return Variant(file(c).sheet().rowCount()); });

    const auto getField = [](HostCall& c) {
        ExcelFile& x = file(c);
        const int col = fieldColumn(x, c.argString(1));
        if (col == 0) return Variant(kNotFound);
        return readBySuffix(x, c.argInt(0), col, suffixOf(c, qsizetype(sizeof("getfieldvalue") - 1)));
    };
    const auto getCell = [](HostCall& c) {
        return readBySuffix(file(c), c.argInt(0), c.argInt(1),
                            suffixOf(c, qsizetype(sizeof("getcellvalue") - 1)));
    };
    // The spelling of the suffixes counts only for the names offered to scripts, as suffixOf
    // lowers the case before the comparison: asDatetime here and asDateTime in the write list both
    // end up as asdatetime.
    for (const char* suffix : {"", "asString", "asNumber", "asBoolean", "asDatetime", "asVariant"}) {
        k.addMethod(QStringLiteral("GetFieldValue") + QLatin1String(suffix), getField, 2);
        k.addMethod(QStringLiteral("GetCellValue") + QLatin1String(suffix), getCell, 2);
    }
    k.addMethod(
        QStringLiteral("SetFieldNamesRow"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            FieldNames& f = fieldNamesOf(x);
            f.row = c.argInt(0);
            buildFieldNames(x, f);
            return none();
        },
        1);
    const auto setField = [](HostCall& c) {
        ExcelFile& x = file(c);
        const int col = fieldColumn(x, c.argString(1));
        // An unknown title leaves the sheet unchanged and reports nothing to the script;
        // SetFieldFormula does the same.
        if (col == 0) return none();
        x.setCellValue(c.argInt(0), col,
                       writeBySuffix(c.arg(2), suffixOf(c, qsizetype(sizeof("setfieldvalue") - 1))));
        return none();
    };
    for (const char* suffix : {"", "asString", "asBoolean", "asDateTime", "asNumber", "asInteger"})
        k.addMethod(QStringLiteral("SetFieldValue") + QLatin1String(suffix), setField, 3);
    k.addMethod(
        QStringLiteral("SetFieldFormula"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            const int col = fieldColumn(x, c.argString(1));
            if (col != 0) x.setCellFormula(c.argInt(0), col, c.argString(2));
            return none();
        },
        3);
    k.addMethod(
        QStringLiteral("SetCellValue"),
        [](HostCall& c) {
            file(c).setCellFromString(c.argInt(0), c.argInt(1), c.argString(2));
            return none();
        },
        3);
    k.addMethod(
        QStringLiteral("SetCellValueDouble"),
        [](HostCall& c) {
            file(c).setCellValue(c.argInt(0), c.argInt(1), CellValue::ofNumber(c.argDouble(2)));
            return none();
        },
        3);
    k.addMethod(
        QStringLiteral("SetCellValueInteger"),
        [](HostCall& c) {
            // The number is stored as a double, so an integer is certain to be exact only up to 2
            // to the power of 53.
            file(c).setCellValue(c.argInt(0), c.argInt(1), CellValue::ofNumber(double(c.arg(2).toInt64())));
            return none();
        },
        3);
    k.addMethod(
        QStringLiteral("SetCellValueXF"), [](HostCall&) { return none(); }, 4);
    k.addMethod(
        QStringLiteral("SetColWidth"),
        [](HostCall& c) {
            // Example: a width of 10.5 gives 157.5, which lround turns into 158.
            file(c).setColWidth(c.argInt(0), int(std::lround(c.argDouble(1) * kColWidthFactor)));
            return none();
        },
        2);
    k.addMethod(
        QStringLiteral("SetCellFormat"),
        [](HostCall& c) {
            ExcelFile& x = file(c);
            tqzFlexCell_Container holder;
            // The holder only borrows the file and has to give it back on both ways out, after
            // success and after an error.
            holder.setXLS(&x);
            try {
                holder.SetFormat(c.arg(1).toInt64(), c.arg(2).toInt64(), c.argString(0), c.arg(3));
            } catch (...) {
                holder.releaseXLS(); // the script's file object outlives the temporary holder
                throw;
            }
            holder.releaseXLS();
            // Read after the release, so XF() has to come from the holder itself and not from the
            // file.
            return Variant(qint64(holder.XF()));
        },
        4);
    k.addMethod(
        QStringLiteral("SetCellFormula"),
        [](HostCall& c) {
            file(c).setCellFormula(c.argInt(0), c.argInt(1), c.argString(2));
            return none();
        },
        3);
    k.addMethod(
        QStringLiteral("SetRowHeight"),
        [](HostCall& c) {
            file(c).setRowHeight(c.argInt(0), c.argInt(1));
            return none();
        },
        2);
    k.addMethod(
        QStringLiteral("SetAutoRowHeight"),
        [](HostCall& c) {
            file(c).setAutoRowHeight(c.argInt(0), c.argBool(1));
            return none();
        },
        2);
    k.addMethod(
        QStringLiteral("MergeCells"),
        [](HostCall& c) {
            file(c).mergeCells(c.argInt(0), c.argInt(1), c.argInt(2), c.argInt(3));
            return none();
        },
        4);
    k.addMethod(
        QStringLiteral("UnMergeCells"),
        [](HostCall& c) {
            file(c).unMergeCells(c.argInt(0), c.argInt(1), c.argInt(2), c.argInt(3));
            return none();
        },
        4);
    k.addMethod(
        QStringLiteral("UnMergeAllCellsInRange"),
        [](HostCall& c) {
            file(c).unMergeAllCellsInRange(c.argInt(0), c.argInt(1), c.argInt(2), c.argInt(3));
            return none();
        },
        4);
    k.addMethod(
        QStringLiteral("SetAutoFilter"),
        [](HostCall& c) {
            file(c).setAutoFilter(c.argInt(0), c.argInt(1), c.argInt(2));
            return none();
        },
        3);
    k.addMethod(QStringLiteral("RemoveAutoFilter"), [](HostCall& c) {
        file(c).removeAutoFilter();
        return none();
    });
    k.addProperty(QStringLiteral("SheetCount"), [](HostCall& c) { return Variant(file(c).sheetCount()); });
    k.addProperty(
        QStringLiteral("SheetName"), [](HostCall& c) { return Variant(file(c).sheet().name); },
        [](HostCall& c, const Variant& v) { file(c).setSheetName(v.toString()); });
    k.addMethod(
        QStringLiteral("InsertAndCopySheets"),
        [](HostCall& c) {
            file(c).insertAndCopySheets(c.argInt(0), c.argInt(1), c.argInt(2));
            return none();
        },
        3);
    k.addMethod(QStringLiteral("AddSheet"), [](HostCall& c) {
        file(c).addSheet();
        return none();
    });
    k.addMethod(
        QStringLiteral("DeleteSheet"),
        [](HostCall& c) {
            file(c).deleteSheet(c.argInt(0));
            return none();
        },
        1);
    k.addProperty(QStringLiteral("SheetID"), [](HostCall& c) { return Variant(file(c).sheet().guid); });
    k.addProperty(
        QStringLiteral("SheetCodeName"), [](HostCall& c) { return Variant(file(c).sheet().codeName); },
        [](HostCall& c, const Variant& v) { file(c).sheet().codeName = v.toString(); });
    k.addProperty(
        QStringLiteral("ActiveSheet"), [](HostCall& c) { return Variant(file(c).activeSheet()); },
        [](HostCall& c, const Variant& v) { file(c).setActiveSheet(v.toInt()); });
    k.addProperty(
        QStringLiteral("ActiveSheetByName"), [](HostCall& c) { return Variant(file(c).activeSheetByName()); },
        [](HostCall& c, const Variant& v) { file(c).setActiveSheetByName(v.toString()); });
    // Values outside 10 to 400 are pulled to the nearer limit: 5 is stored as 10, 1000 as 400.
    k.addProperty(
        QStringLiteral("SheetZoom"), [](HostCall& c) { return Variant(file(c).sheet().zoom); },
        [](HostCall& c, const Variant& v) { file(c).sheet().zoom = std::clamp(v.toInt(), 10, 400); });
    k.addMethod(
        QStringLiteral("SetComment"),
        [](HostCall& c) {
            file(c).setComment(c.argInt(0), c.argInt(1), c.argString(2));
            return none();
        },
        3);
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzFlexCell) {
    // The position in this list is the value of the constant and the format number NewFile
    // expects, so the order must not change, and the clamp in NewFile has to follow a longer list.
    const char* const formats[] = {"xls2003", "xls2007", "xls2010", "xls2013", "xls2016"};
    for (int i = 0; i < 5; ++i)
        lib.addConstant(kUnit, QLatin1String(formats[i]), Variant(i));
    HostClass& k = lib.addClass(kUnit, QStringLiteral("tExcelFile"), &ExcelFile::staticMetaObject,
                                QStringLiteral("TObject"));
    addFileMembers(k);
}
