// Scripts' view of the data grid (unit "qzERP"): tqzDBgrid with its trigger settings, the cell
// record tqzdbgrid_cellprops, the export functions, GotoBookmarkPointer and the grid option
// constants. The base grid's column, column title and selected-rows classes are registered too
// (unit "DBGrids"), so that scripts can declare them and read the selected bookmarks.
//
// Bookmarks travel as byte arrays holding the record's bookmark text.
#include "trigger/adapters/adapter.h"

#include "foundation/qzDBGridUnit.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "trigger/lookup_adapter_support.h"
#include "trigger/qzerp_adapter_support.h"

#include <QFile>
#include <QProgressBar>

using qz::rtl::Variant;
using namespace qz::script;
using qz::trigger::setterValueAs;

namespace {

// The register functions below only hand callbacks to the library. The work happens later, when a
// script reads a property or calls a method: the callback gets a HostCall with the called name,
// the arguments and the target object, resolves the target to its C++ class and passes the call on
// to it.
const QString kUnit = QStringLiteral("qzERP");
const QString kGridsUnit = QStringLiteral("DBGrids");

// Every object result passes through here, so pointers to grids, columns, fields and lists all
// become the same kind of Variant. A null pointer is passed on as it is, not checked.
Variant obj(QObject* o) {
    return Variant(o);
}

// Gives the object the script call was made on. It returns a reference, so the callbacks in
// registerGrid use it without a null test of their own.
TqzDBGrid& grid(HostCall& c) {
    return requireTarget<TqzDBGrid>(c);
}

// Counterpart of bookmarkFrom. Both sides must keep to the same encoding: each Latin-1 character
// becomes one byte, so a bookmark comes back unchanged only while its text stays within Latin-1.
Variant bookmarkValue(const qz::db::Bookmark& b) {
    return Variant(b.toString().toLatin1());
}

// Takes both forms a script can hold: the byte array that Items of the bookmark list returns,
// decoded with the encoding of bookmarkValue, or any other value, whose text is taken as the
// bookmark.
qz::db::Bookmark bookmarkFrom(const Variant& v) {
    if (v.kind() == Variant::Kind::Bytes) return qz::db::Bookmark::fromString(QString::fromLatin1(v.toBytes()));
    return qz::db::Bookmark::fromString(v.toString());
}

// An optional object argument of the export functions: anything that is not an object of the
// wanted class counts as nil.
template <class T>
T* optionalArg(HostCall& c, int index) {
    // The kind is tested first, so toObject is reached only for objects. A number and an object of
    // the wrong class both end as nullptr, and the export then runs without that extra instead of
    // failing.
    const Variant& v = c.arg(index);
    return v.isObject() ? qobject_cast<T*>(v.toObject()) : nullptr;
}

// The grid argument of a script function; nil or another class is the script's error.
TqzDBGrid& gridArg(HostCall& c) {
    // The grid is argument 0 in all export functions. The error is given the called name, so the
    // message can tell which script function got the bad grid.
    TqzDBGrid* g = argAs<TqzDBGrid>(c, 0);
    if (!g) throwNilObject(c.name());
    return *g;
}

// Tells apart the script functions that share one callback, by the end of the called name.
// "ExportGrid2CSVwithProgress" matches "withProgress", "ExportGrid2CSV" does not. Case is ignored,
// so the spelling of the name does not matter.
bool calledAs(const HostCall& c, const char* variant) {
    return c.name().endsWith(QLatin1String(variant), Qt::CaseInsensitive);
}

void registerCellProps(HostLibrary& lib) {
    HostClass& p = lib.addClass(kUnit, QStringLiteral("tqzdbgrid_cellprops"), &tqzdbgrid_cellprops::staticMetaObject,
                                QStringLiteral("TObject"));
    // Captured by copy in the callbacks, which are stored and run after this function has
    // returned. A capture by reference would then point to a dead local.
    const auto props = [](HostCall& c) -> tqzdbgrid_cellprops& { return requireTarget<tqzdbgrid_cellprops>(c); };
    // Font asks only for a QObject, while Field below insists on a database field.
    p.addProperty(
        QStringLiteral("Font"), [props](HostCall& c) { return obj(props(c).Font.data()); },
        [props](HostCall& c, const Variant& v) { props(c).Font = setterValueAs<QObject>(c, v); });
    p.addProperty(
        QStringLiteral("Field"), [props](HostCall& c) { return obj(props(c).Field.data()); },
        [props](HostCall& c, const Variant& v) { props(c).Field = setterValueAs<qz::db::Field>(c, v); });
    p.addProperty(
        QStringLiteral("Background"), [props](HostCall& c) { return Variant(props(c).Background); },
        [props](HostCall& c, const Variant& v) { props(c).Background = v.toInt(); });
    p.addProperty(
        QStringLiteral("Highlight"), [props](HostCall& c) { return Variant(props(c).Highlight); },
        [props](HostCall& c, const Variant& v) { props(c).Highlight = v.toBool(); });
}

void registerGrid(HostLibrary& lib) {
    HostClass& g = lib.addClass(kUnit, QStringLiteral("tqzDBgrid"), &TqzDBGrid::staticMetaObject,
                                QStringLiteral("TObject"));
    // Argument 0 is handed to the grid's constructor as its component. The grid is made with plain
    // new and nothing in this adapter deletes it.
    g.addConstructor([](HostCall& c) { return obj(new TqzDBGrid(argAs<qz::rtl::Component>(c, 0))); });
    g.addProperty(
        QStringLiteral("Datasource"), [](HostCall& c) { return obj(grid(c).DataSource()); },
        [](HostCall& c, const Variant& v) { grid(c).setDataSource(setterValueAs<qz::db::DataSource>(c, v)); });
    // BeginUpdate and EndUpdate go straight to the grid, so pairing them is up to the script. The
    // empty Variant stands for a procedure without a result.
    g.addMethod(QStringLiteral("BeginUpdate"), [](HostCall& c) {
        grid(c).BeginUpdate();
        return Variant();
    });
    g.addMethod(QStringLiteral("EndUpdate"), [](HostCall& c) {
        grid(c).EndUpdate();
        return Variant();
    });
    g.addMethod(
        QStringLiteral("LoadFormatFromFile"),
        [](HostCall& c) {
            TqzDBGrid& self = grid(c);
            const QString file = c.argString(0);
            // A file that does not exist is skipped silently: the grid keeps its present format
            // and the script goes on without an error.
            if (QFile::exists(file)) self.loadFormatfromFile(file);
            return Variant();
        },
        1);
    // Registered without a setter. A script changes the selection through the returned list, whose
    // members are registered in registerBaseGridClasses.
    g.addProperty(QStringLiteral("SelectedRows"), [](HostCall& c) { return obj(grid(c).SelectedRows()); });
    g.addMethod(
        QStringLiteral("ColumnByName"), [](HostCall& c) { return obj(grid(c).ColumnByName(c.argString(0))); }, 1);
    // This property, qzTriggerEvents and qzTriggerParent are written through the grid's setter
    // methods, while the other trigger settings are assigned straight to its members. Keep that
    // split, or the work done in the setters is bypassed.
    g.addProperty(
        QStringLiteral("qzTrigger"), [](HostCall& c) { return obj(grid(c).qzTrigger()); },
        [](HostCall& c, const Variant& v) { grid(c).setqzTrigger(setterValueAs<QObject>(c, v)); });
    g.addProperty(
        QStringLiteral("qzTriggerModul"), [](HostCall& c) { return Variant(grid(c).qzTriggerModul); },
        [](HostCall& c, const Variant& v) { grid(c).qzTriggerModul = v.toInt(); });
    g.addProperty(
        QStringLiteral("qzTriggerEvents"), [](HostCall& c) { return Variant(grid(c).qzTrigger_events()); },
        [](HostCall& c, const Variant& v) { grid(c).setqzTrigger_events(v.toBool()); });
    using Flag = bool TqzDBGrid::*;
    // Each row ties a script name to a bool member of the grid. A further switch of this kind
    // needs only a new row.
    static const struct {
        const char* name;
        Flag flag;
    } flags[] = {{"qzEnableOnDblClick", &TqzDBGrid::qzTrigger_events_EnableOnDblClick},
                 {"qzEnableOnGetCellProps", &TqzDBGrid::qzTrigger_events_EnableOnGetCellProps},
                 {"qzEnableOnGetCellParams", &TqzDBGrid::qzTrigger_events_EnableOnGetCellParams}};
    for (const auto& f : flags) {
        // A local copy that both callbacks capture by value, so each property keeps its own member
        // pointer after the loop has ended.
        const Flag flag = f.flag;
        g.addProperty(
            QString::fromLatin1(f.name), [flag](HostCall& c) { return Variant(grid(c).*flag); },
            [flag](HostCall& c, const Variant& v) { grid(c).*flag = v.toBool(); });
    }
    g.addProperty(
        QStringLiteral("qzTriggerParent"), [](HostCall& c) { return obj(grid(c).qzTriggerParent()); },
        [](HostCall& c, const Variant& v) { grid(c).setqzTriggerParent(setterValueAs<QObject>(c, v)); });
    // The grid refers to the script's list object itself and does not copy its lines here.
    g.addProperty(
        QStringLiteral("qzTriggerParams"), [](HostCall& c) { return obj(grid(c).qzTriggerParams.data()); },
        [](HostCall& c, const Variant& v) { grid(c).qzTriggerParams = setterValueAs<ScriptStringList>(c, v); });
    // Scripts get the grid's own record, so setting Background on it takes effect there without
    // assigning the record back.
    g.addProperty(
        QStringLiteral("qzTriggerCellProps"), [](HostCall& c) { return obj(grid(c).qzTriggerCellProps); },
        [](HostCall& c, const Variant& v) { grid(c).qzTriggerCellProps = setterValueAs<tqzdbgrid_cellprops>(c, v); });
}

void registerBaseGridClasses(HostLibrary& lib) {
    // Columns and titles: their properties (FieldName, Field, Title, Width, Color, FontColor,
    // Alignment; Caption, Alignment) are the objects' own.
    lib.addClass(kGridsUnit, QStringLiteral("TColumn"), &TqzDBGridColumn::staticMetaObject, QStringLiteral("TObject"));
    lib.addClass(kGridsUnit, QStringLiteral("TColumnTitle"), &TqzDBGridColumnTitle::staticMetaObject,
                 QStringLiteral("TObject"));
    // Unlike the two classes above, this one has its members written out: Items needs an index and
    // turns each bookmark into a script value.
    HostClass& b = lib.addClass(kGridsUnit, QStringLiteral("TBookmarkList"), &TBookmarkList::staticMetaObject,
                                QStringLiteral("TObject"));
    const auto list = [](HostCall& c) -> TBookmarkList& { return requireTarget<TBookmarkList>(c); };
    b.addProperty(QStringLiteral("Count"), [list](HostCall& c) { return Variant(list(c).Count()); });
    b.addProperty(
        QStringLiteral("Items"),
        [list](HostCall& c) {
            TBookmarkList& l = list(c);
            const int i = c.argInt(0);
            // Valid indexes run from 0 to Count - 1. With three selected rows, 2 is the last good
            // one, and -1 and 3 raise the error. With an empty list every index does.
            if (i < 0 || i >= l.Count())
                throw qz::rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
            return bookmarkValue(l.Items(i));
        },
        {}, 1);
    // Lets a script index the list directly, without naming Items.
    b.setDefaultProperty(QStringLiteral("Items"));
    b.addProperty(
        QStringLiteral("CurrentRowSelected"), [list](HostCall& c) { return Variant(list(c).CurrentRowSelected()); },
        [list](HostCall& c, const Variant& v) { list(c).setCurrentRowSelected(v.toBool()); });
    b.addMethod(QStringLiteral("Clear"), [list](HostCall& c) {
        list(c).Clear();
        return Variant();
    });
    b.addMethod(QStringLiteral("Refresh"), [list](HostCall& c) {
        list(c).Refresh();
        return Variant();
    });
}

void registerFunctions(HostLibrary& lib) {
    // grid, file name, with header, only active row[, progress bar]
    const auto csv = [](HostCall& c) {
        // Resolved before anything else, so a nil grid raises its error in the script directly,
        // outside qzReportingFailure and before the export starts.
        TqzDBGrid& g = gridArg(c);
        const QString file = c.argString(1);
        const bool header = c.argBool(2), onlyActive = c.argBool(3);
        // Argument 4 belongs only to the five-argument form, so the name is tested before it is
        // read.
        QProgressBar* progress = calledAs(c, "withProgress") ? optionalArg<QProgressBar>(c, 4) : nullptr;
        // Mind the order: scripts pass onlyActive before the progress bar, the grid's method takes
        // it after.
        qzReportingFailure([&] { g.ExportGrid_to_CSV(file, header, progress, onlyActive); });
        return Variant();
    };
    lib.addFunction(kUnit, QStringLiteral("ExportGrid2CSV"), csv, 4);
    lib.addFunction(kUnit, QStringLiteral("ExportGrid2CSVwithProgress"), csv, 5);
    // grid, file name, with header, only active row[, progress bar[, sum fields]]
    const auto xls = [](HostCall& c) {
        TqzDBGrid& g = gridArg(c);
        const QString file = c.argString(1);
        const bool header = c.argBool(2), onlyActive = c.argBool(3);
        // The sum form also has the progress bar at index 4 although its name does not end in
        // "withProgress", so the flag is tested for both arguments. A nil bar there still leaves
        // the sum fields in use.
        const bool withSums = calledAs(c, "withSumfields");
        QProgressBar* progress =
            withSums || calledAs(c, "withProgress") ? optionalArg<QProgressBar>(c, 4) : nullptr;
        ScriptStringList* sums = withSums ? optionalArg<ScriptStringList>(c, 5) : nullptr;
        // A null list tells the grid that no sum fields were given. Otherwise it gets a pointer to
        // the list's own items.
        qzReportingFailure(
            [&] { g.ExportGrid_to_XLS(file, header, sums ? &sums->items : nullptr, progress, onlyActive); });
        return Variant();
    };
    // The last number is the argument count and must cover the highest index read under that name:
    // 4 covers 0 to 3, 5 adds the progress bar, 6 the sum fields.
    lib.addFunction(kUnit, QStringLiteral("ExportGrid2XLS"), xls, 4);
    lib.addFunction(kUnit, QStringLiteral("ExportGrid2XLSwithProgress"), xls, 5);
    lib.addFunction(kUnit, QStringLiteral("ExportGrid2XLSwithSumfields"), xls, 6);
    lib.addFunction(
        kUnit, QStringLiteral("GotoBookmarkPointer"),
        [](HostCall& c) {
            qz::db::DataSource* source = argAs<qz::db::DataSource>(c, 0);
            // Guarded against a nil source, because the two failures are told apart just below: no
            // data source is a nil object error, a source without a dataset a database error.
            qz::db::Dataset* ds = source ? source->dataSet() : nullptr;
            if (!source) throwNilObject(c.name());
            if (!ds) throw qz::db::EDatabaseError(QStringLiteral("GotoBookmarkPointer: the data source has no dataset"));
            // Accepts a value taken from Items of the bookmark list as well as a plain string.
            ds->gotoBookmark(bookmarkFrom(c.arg(1)));
            return Variant();
        },
        2);
}

void registerConstants(HostLibrary& lib) {
    // The position in this list is the constant's value, counted from 0: dgEditing is 0, dgTitles
    // 2, dgMultiSelect 12, dgTitleHotTrack 14. These are ordinals, not bit masks. Inserting or
    // moving a name changes the value of those after it.
    static const char* const options[] = {"dgEditing",    "dgAlwaysShowEditor", "dgTitles",
                                          "dgIndicator",  "dgColumnResize",     "dgColLines",
                                          "dgRowLines",   "dgTabs",             "dgRowSelect",
                                          "dgAlwaysShowSelection", "dgConfirmDelete", "dgCancelOnExit",
                                          "dgMultiSelect", "dgTitleClick",      "dgTitleHotTrack"};
    int ordinal = 0;
    for (const char* name : options)
        lib.addConstant(kUnit, QString::fromLatin1(name), Variant(ordinal++));
}

} // namespace

// A new group of registrations reaches scripts only when it is called from here with lib.
QZ_SCRIPT_ADAPTER(JvInterpreter_qzFSDBGRID) {
    registerCellProps(lib);
    registerGrid(lib);
    registerBaseGridClasses(lib);
    registerFunctions(lib);
    registerConstants(lib);
}
