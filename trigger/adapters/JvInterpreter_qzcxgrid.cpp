// Scripts' view of the grid and the pivot grid (unit "qzERP"): grids with levels and table
// views, columns, records, filter lists, pivot grids and their fields; grid and view creation
// with fixed defaults, column formatting, layout files, print previews, the spreadsheet export
// functions, the drag-and-drop bridge and the constants of the members.
//
// Indexes of views, columns and records out of range raise EListError naming index and count.
#include "trigger/adapters/adapter.h"

#include "foundation/ztools_strings.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/form_component.h"
#include "platform/ui/grid_view_widget.h"
#include "trigger/lookup_adapter_support.h"
#include "trigger/qzcxgrid_export.h"
#include "trigger/qzcxgrid_support.h"
#include "trigger/qzerp_adapter_support.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QWidget>

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;
using qz::trigger::setterValueAs;
using namespace qz::ui;

namespace {

// Exposes the native grid, view, column, record, filter and pivot objects to scripts as classes
// whose lambdas first resolve the call's target and then read or write it. The grid class mainly
// forwards to its views: some members use view 0, others take the view number as their first
// index. Options are often plain data members, so their setters write the member and then tell the
// view, column or pivot grid about it. createGrid and createView assemble level and view and share
// setupView for the defaults. The register functions bind the members, and registerConstants
// supplies the numbers scripts pass to them.
const QString kUnit = QStringLiteral("qzERP");
// In this pattern mm is the month, so the minutes are written nn.
const QString kFilterDateTimeFormat = QStringLiteral("dd.mm.yyyy hh:nn:ss");

Variant obj(QObject* o) {
    return Variant(o);
}

// Never returns, so callers can index straight after their check. For index 2 of two selected
// records the text reads "Selected record index out of bounds (2, count 2)".
[[noreturn]] void indexError(const char* what, int index, int count) {
    throw qz::rtl::EListError(QStringLiteral("%1 index out of bounds (%2, count %3)")
                                  .arg(QLatin1String(what))
                                  .arg(index)
                                  .arg(count));
}

// The parent widget of a control: a widget, or the form a component stands for.
QWidget* parentArg(HostCall& c, int index) {
    // Nil, a value that is no object and an object of a foreign class all give a null parent
    // without an error; the creators then make the grid without a widget. The widget test comes
    // first, so a widget is used directly and just a plain component is replaced by its form.
    const Variant& v = c.arg(index);
    if (!v.isObject() || !v.toObject()) return nullptr;
    QObject* o = v.toObject();
    if (auto* w = qobject_cast<QWidget*>(o)) return w;
    if (auto* comp = qobject_cast<Component*>(o)) return formOf(comp);
    return nullptr;
}

// These accessors return references, so the handlers use the target without a null check of their
// own.
GridControl& grid(HostCall& c) {
    return requireTarget<GridControl>(c);
}
GridTableView& view(HostCall& c) {
    return requireTarget<GridTableView>(c);
}
GridViewColumn& column(HostCall& c) {
    return requireTarget<GridViewColumn>(c);
}
PivotGrid& pivot(HostCall& c) {
    return requireTarget<PivotGrid>(c);
}
PivotGridField& pivotField(HostCall& c) {
    return requireTarget<PivotGridField>(c);
}

// The view number is normally argument 0, which makes it the first index of an indexed property.
// The result is dereferenced at once, so this relies on view() raising for a bad number instead of
// returning null.
GridTableView& viewN(HostCall& c, int argIndex = 0) {
    return *grid(c).view(c.argInt(argIndex));
}

// Step 4 and 5 of grid creation: the options, the data source, the filter settings, the columns.
void setupView(GridTableView& v, qz::db::DataSource* source) {
    // Both ways of creating a view end here, so a default changed in this function reaches grids
    // made by the constructor and views made by qzCreateView alike.
    v.cellMultiSelect = false;
    v.cellSelect = false;
    v.copyRecordsToClipboard = false;
    v.setDataSource(source);
    v.filterDateTimeFormat = kFilterDateTimeFormat;
    v.filterCaseInsensitive = true;
    // Comes last, so that the columns are made with the data source already in place.
    v.createAllItems();
}

GridControl* createGrid(Component* owner, QWidget* parent, const QString& name, qz::db::DataSource* source) {
    auto* g = new GridControl(owner);
    // Each name is made unique for the owner. With the name "orders", and none of the names taken
    // yet, the grid asks for "orders", its level for "orders_dblevel" and its view for
    // "orders_dbview".
    g->setName(qzUniqueComponentName(owner, name));
    GridLevel* level = g->addLevel(nullptr, qzUniqueComponentName(owner, name + QStringLiteral("_dblevel")));
    // Without an owner the view is given to the grid, so it always has one.
    auto* v = new GridTableView(owner ? owner : g);
    v->setName(qzUniqueComponentName(owner, name + QStringLiteral("_dbview")));
    // The view is attached to its level before setupView gives it data, the same order as in
    // createView.
    level->setView(v);
    setupView(*v, source);
    // Without a parent the grid, its level and its view exist in full, just without a widget
    // showing them.
    if (parent) new GridControlWidget(g, parent);
    return g;
}

GridTableView* createView(GridControl& g, const QString& name, qz::db::DataSource* source, int levelNumber) {
    Component* owner = g.owner();
    const QList<GridLevel*> levels = g.allLevels();
    GridLevel* parentLevel = nullptr;
    // The upper limit is the number of the last level in the list, or -1 for a grid without
    // levels, which rules out any parent.
    const int last = levels.isEmpty() ? -1 : levels.last()->number();
    // Finds the level to nest under. With levels numbered 1 and 2, the number 2 puts the new level
    // below level 2, while -1 or 5 leaves the parent null, as createGrid does for its first level.
    // A number up to the limit that no level carries also leaves it null.
    if (levelNumber != -1 && levelNumber <= last)
        for (GridLevel* l : levels)
            if (l->number() == levelNumber) parentLevel = l;
    GridLevel* level =
        g.addLevel(parentLevel, qzUniqueComponentName(owner, name + QStringLiteral("_dblevel")));
    auto* v = new GridTableView(owner ? owner : &g);
    // Here the view gets the plain name the script passed; createGrid gives that name to the grid
    // and appends "_dbview" for the view.
    v->setName(qzUniqueComponentName(owner, name));
    // These three focus options are set for added views only; the first view from createGrid keeps
    // the defaults of its class.
    v->focusCellOnCycle = true;
    v->focusCellOnTab = true;
    v->focusFirstCellOnNewRecord = true;
    level->setView(v);
    setupView(*v, source);
    // A grid that already has a widget must be told of the new view; without a widget there is
    // nothing to refresh yet.
    if (g.widget) Q_EMIT v->layoutChanged();
    return v;
}

// Column formatting of CreateAllItems: per view the columns anew, then display formats and
// currency editors by the field types.
void formatAllColumns(GridControl& g) {
    // Each view is handled on its own. A view without a dataset still has its columns rebuilt but
    // gets no formats.
    for (GridTableView* v : g.views()) {
        // Must be matched by endUpdate on both ways out: the catch block below calls it before
        // rethrowing, the normal path after the loop. Otherwise an error would leave the view in
        // its update state.
        v->beginUpdate();
        try {
            // Discards the existing columns, so widths, colours or formats a script set on them
            // earlier are gone; scripts should set those after this call.
            v->clearItems();
            v->createAllItems();
            qz::db::Dataset* ds = v->dataset();
            if (ds)
                for (const qz::db::Field* f : ds->fields()) {
                    // One try per field, so a failure costs just that column its format and the
                    // loop goes on with the next field.
                    try {
                        GridViewColumn* c = v->columnByFieldName(f->fieldName());
                        if (!c) continue;
                        const qz::db::FieldType t = f->dataType();
                        const bool isFloat =
                            t == qz::db::FieldType::Currency || t == qz::db::FieldType::Float;
                        // Picks the format by type first, then by name. A date and time shows just
                        // its date; a float field "Eurkurs" becomes "EURKURS" for the test and
                        // gets six decimals; a float field "Summe" gets two. Other types, such as
                        // whole numbers, keep the format they have.
                        if (t == qz::db::FieldType::Date || t == qz::db::FieldType::DateTime)
                            c->displayFormat = QStringLiteral("dd.mm.yyyy");
                        else if (isFloat && f->fieldName().toUpper().contains(QLatin1String("KURS")))
                            c->displayFormat = QStringLiteral("0.000000");
                        else if (isFloat)
                            c->displayFormat = QStringLiteral("0.00");
                        // Both float cases get the currency editor, those with six decimals
                        // included.
                        if (isFloat) {
                            c->hasProperties = true;
                            c->currencyEdit = true;
                        }
                    } catch (const std::exception&) {
                        // A field that cannot be formatted keeps its column as made.
                    }
                }
        } catch (...) {
            v->endUpdate();
            throw;
        }
        v->endUpdate();
    }
}

// A bool option of view n ("indexed").
using ViewFlag = bool GridTableView::*;
// The member pointer is captured by value, so one pair of lambdas serves each bool option. With
// the index 1, a script reads or writes the option of view 1.
void addIndexedFlag(HostClass& cls, const char* name, ViewFlag flag) {
    cls.addProperty(
        QString::fromLatin1(name), [flag](HostCall& c) { return Variant(viewN(c).*flag); },
        [flag](HostCall& c, const Variant& v) {
            viewN(c).*flag = v.toBool();
            // The option is a plain member whose change nobody would notice, so the view is told
            // explicitly.
            Q_EMIT viewN(c).layoutChanged();
        },
        1);
}

using ViewText = QString GridTableView::*;
// Text counterpart of addIndexedFlag; after a write it calls invalidate() on the view where the
// flags emit layoutChanged.
void addIndexedText(HostClass& cls, const char* name, ViewText text) {
    cls.addProperty(
        QString::fromLatin1(name), [text](HostCall& c) { return Variant(viewN(c).*text); },
        [text](HostCall& c, const Variant& v) {
            viewN(c).*text = v.toString();
            viewN(c).invalidate();
        },
        1);
}

void registerGrid(HostLibrary& lib) {
    // Both class names stand for the same native class and get identical members, so a member
    // added in this loop is available under either name.
    for (const char* className : {"tqzcxgrid", "tcxgrid"}) {
        HostClass& g = lib.addClass(kUnit, QString::fromLatin1(className), &GridControl::staticMetaObject,
                                    QStringLiteral("TComponent"));
        g.addConstructor(
            [](HostCall& c) {
                // Arguments: owner, parent, name and data source. The parent may be a widget or a
                // component, as parentArg resolves it.
                return obj(createGrid(qzComponentArg(c, 0), parentArg(c, 1), c.argString(2),
                                      argAs<qz::db::DataSource>(c, 3)));
            },
            4);
        g.addProperty(QStringLiteral("qzView"), [](HostCall& c) { return obj(grid(c).view(0)); });
        g.addProperty(
            QStringLiteral("qzViewEx"), [](HostCall& c) { return obj(&viewN(c)); }, {}, 1);
        // Arguments: name, data source and the number of the level to nest under, where -1 asks
        // for none.
        g.addMethod(
            QStringLiteral("qzCreateView"),
            [](HostCall& c) {
                // Uses targetAs instead of grid(), so a call without a usable grid returns nil to
                // the script instead of raising.
                GridControl* self = targetAs<GridControl>(c);
                if (!self) return Variant(static_cast<QObject*>(nullptr));
                return obj(createView(*self, c.argString(0), argAs<qz::db::DataSource>(c, 1), c.argInt(2)));
            },
            3);
        g.addProperty(
            QStringLiteral("ViewFooter"), [](HostCall& c) { return Variant(grid(c).view(0)->footer); },
            [](HostCall& c, const Variant& v) {
                grid(c).view(0)->footer = v.toBool();
                Q_EMIT grid(c).view(0)->layoutChanged();
            });
        g.addProperty(
            QStringLiteral("Gridmode"), [](HostCall& c) { return Variant(grid(c).view(0)->gridMode); },
            [](HostCall& c, const Variant& v) { grid(c).view(0)->gridMode = v.toBool(); });
        g.addProperty(
            QStringLiteral("Groupbybox"), [](HostCall& c) { return Variant(grid(c).view(0)->groupByBox); },
            [](HostCall& c, const Variant& v) {
                grid(c).view(0)->groupByBox = v.toBool();
                Q_EMIT grid(c).view(0)->layoutChanged();
            });
        g.addProperty(
            QStringLiteral("Datasource"), [](HostCall& c) { return obj(grid(c).view(0)->dataSource()); },
            [](HostCall& c, const Variant& v) {
                grid(c).view(0)->setDataSource(setterValueAs<qz::db::DataSource>(c, v));
            });
        // Rebuilds and formats the columns of all views. The view class has a member of the same
        // name that just creates the columns, without formats.
        g.addMethod(QStringLiteral("CreateAllItems"), [](HostCall& c) {
            formatAllColumns(grid(c));
            return Variant();
        });
        // The layout file concerns view 0 alone; further views of the grid are neither loaded here
        // nor written by SaveToFile.
        g.addMethod(
            QStringLiteral("LoadFromFile"),
            [](HostCall& c) {
                qz::trigger::qzcxLoadLayout(c.argString(0), *grid(c).view(0));
                return Variant();
            },
            1);
        g.addMethod(
            QStringLiteral("SaveToFile"),
            [](HostCall& c) {
                qz::trigger::qzcxSaveLayout(c.argString(0), *grid(c).view(0));
                return Variant();
            },
            1);
        g.addMethod(QStringLiteral("PrintPreview"), [](HostCall& c) {
            qz::trigger::qzcxgridPrintPreview(grid(c));
            return Variant();
        });
        g.addMethod(
            QStringLiteral("CellMaxLineCount"),
            [](HostCall& c) {
                GridTableView& v = *grid(c).view(0);
                const int n = c.argInt(0);
                // Numbers below 1 become 1: 0 and -5 both give one line, 3 stays 3.
                v.cellMaxLineCount = n > 0 ? n : 1;
                // Calling this also switches automatic row height on, even for a single line.
                v.cellAutoHeight = true;
                Q_EMIT v.layoutChanged();
                return Variant();
            },
            1);
        // Pairs script names with members of the view. A further bool option needs just a new row,
        // since the loop below registers getter, setter and view index for it.
        static const struct {
            const char* name;
            ViewFlag flag;
        } flags[] = {{"MultiSelect", &GridTableView::multiSelect},
                     {"CellSelect", &GridTableView::cellSelect},
                     {"CellMultiSelect", &GridTableView::cellMultiSelect},
                     {"HideSelection", &GridTableView::hideSelection},
                     {"InvertSelect", &GridTableView::invertSelect},
                     {"UnselectFocusedRecordOnExit", &GridTableView::unselectFocusedRecordOnExit},
                     {"HideFocusRectOnExit", &GridTableView::hideFocusRectOnExit},
                     {"FocusCellOnCycle", &GridTableView::focusCellOnCycle},
                     {"FocusCellOnTab", &GridTableView::focusCellOnTab},
                     {"FocusFirstCellOnNewRecord", &GridTableView::focusFirstCellOnNewRecord}};
        for (const auto& f : flags)
            addIndexedFlag(g, f.name, f.flag);
        // Like CollapseView, takes the number of the view as its only argument.
        g.addMethod(
            QStringLiteral("ExpandView"),
            [](HostCall& c) {
                viewN(c).expandAll(true);
                return Variant();
            },
            1);
        g.addMethod(
            QStringLiteral("CollapseView"),
            [](HostCall& c) {
                viewN(c).collapseAll();
                return Variant();
            },
            1);
        // Registered for scripts that call them; they keep no layout.
        for (const char* name : {"SaveViewLayout", "LoadViewLayout"})
            g.addMethod(
                QString::fromLatin1(name), [](HostCall&) { return Variant(); }, 2);
        // Reading and writing differ in reach: the getter reports view 0, the setter changes all
        // views of the grid.
        g.addProperty(
            QStringLiteral("CopyRecordsToClipboard"),
            [](HostCall& c) { return Variant(grid(c).view(0)->copyRecordsToClipboard); },
            [](HostCall& c, const Variant& v) {
                for (GridTableView* view : grid(c).views())
                    view->copyRecordsToClipboard = v.toBool();
            });
        addIndexedText(g, "DetailKeyFieldNames", &GridTableView::detailKeyFieldNames);
        addIndexedText(g, "KeyFieldNames", &GridTableView::keyFieldNames);
        addIndexedText(g, "MasterKeyFieldNames", &GridTableView::masterKeyFieldNames);
        g.addProperty(
            QStringLiteral("FocusedRecordIndex"),
            [](HostCall& c) { return Variant(viewN(c).focusedRecordIndex()); },
            [](HostCall& c, const Variant& v) { viewN(c).setFocusedRecordIndex(v.toInt()); }, 1);
        g.addProperty(
            QStringLiteral("SelectedRecordCount"),
            [](HostCall& c) { return Variant(viewN(c).selectedRecordCount()); }, {}, 1);
        // Takes two indexes, the view and the position within its selection. The position is not a
        // row number: with rows 4 and 7 selected, position 1 gives the record of row 7.
        g.addProperty(
            QStringLiteral("SelectedRecords"),
            [](HostCall& c) {
                GridTableView& v = viewN(c);
                const std::vector<int> rows = v.selectedRows();
                const int i = c.argInt(1);
                // Checked here because operator[] of a vector does no check. With nothing selected
                // every position raises.
                if (i < 0 || i >= int(rows.size())) indexError("Selected record", i, int(rows.size()));
                return obj(v.recordOfRow(rows[size_t(i)]));
            },
            {}, 2);
        g.addProperty(
            QStringLiteral("FocusedRecord"), [](HostCall& c) { return obj(viewN(c).focusedRecord()); }, {},
            1);
    }
    // Registered without members, so scripts can name the class but read or set nothing on it
    // through this unit.
    lib.addClass(kUnit, QStringLiteral("tcxgridlevel"), &GridLevel::staticMetaObject,
                 QStringLiteral("TComponent"));
}

void registerView(HostLibrary& lib) {
    HostClass& v = lib.addClass(kUnit, QStringLiteral("tcxgriddbtableview"), &GridTableView::staticMetaObject,
                                QStringLiteral("TComponent"));
    // Declared with one index that the getter does not read, since the view is already the target.
    // The flags, the key field texts and cellmaxlinecount below are declared the same way.
    v.addProperty(
        QStringLiteral("FocusedRecord"), [](HostCall& c) { return obj(view(c).focusedRecord()); }, {}, 1);
    static const struct {
        const char* name;
        ViewFlag flag;
    } flags[] = {{"NavigatorVisible", &GridTableView::navigatorVisible},
                 {"NavigatorInfoPanelVisible", &GridTableView::navigatorInfoPanelVisible},
                 {"DataDeleting", &GridTableView::dataDeleting},
                 {"DataEditing", &GridTableView::dataEditing},
                 {"DataInserting", &GridTableView::dataInserting},
                 {"cellautoheight", &GridTableView::cellAutoHeight},
                 {"groupbybox", &GridTableView::groupByBox},
                 {"gridmode", &GridTableView::gridMode},
                 {"detailinsqlmode", &GridTableView::detailInSQLMode},
                 {"syncmode", &GridTableView::syncMode},
                 {"smartrefresh", &GridTableView::smartRefresh}};
    for (const auto& f : flags) {
        // Copies the member pointer out of the table row, so the lambdas hold their own value and
        // need nothing from the loop.
        const ViewFlag flag = f.flag;
        v.addProperty(
            QString::fromLatin1(f.name), [flag](HostCall& c) { return Variant(view(c).*flag); },
            [flag](HostCall& c, const Variant& value) {
                view(c).*flag = value.toBool();
                Q_EMIT view(c).layoutChanged();
            },
            1);
    }
    static const struct {
        const char* name;
        ViewText text;
    } texts[] = {{"DetailKeyFieldNames", &GridTableView::detailKeyFieldNames},
                 {"KeyFieldNames", &GridTableView::keyFieldNames},
                 {"MasterKeyFieldNames", &GridTableView::masterKeyFieldNames}};
    for (const auto& t : texts) {
        const ViewText text = t.text;
        v.addProperty(
            QString::fromLatin1(t.name), [text](HostCall& c) { return Variant(view(c).*text); },
            [text](HostCall& c, const Variant& value) {
                view(c).*text = value.toString();
                // A change of key fields is followed by invalidate(), as in addIndexedText for the
                // grid's indexed form of these texts.
                view(c).invalidate();
            },
            1);
    }
    v.addProperty(
        QStringLiteral("cellmaxlinecount"), [](HostCall& c) { return Variant(view(c).cellMaxLineCount); },
        [](HostCall& c, const Variant& value) {
            // Stores the number as given and leaves cellAutoHeight alone, whereas the grid's
            // CellMaxLineCount raises small numbers to 1 and turns automatic height on.
            view(c).cellMaxLineCount = value.toInt();
            Q_EMIT view(c).layoutChanged();
        },
        1);
    // Takes no index, as the view is the target; the grid's property of the same name needs the
    // view number.
    v.addProperty(QStringLiteral("SelectedRecordCount"),
                  [](HostCall& c) { return Variant(view(c).selectedRecordCount()); });
    // The index is a position in the selection, as in the grid's SelectedRecords, but without the
    // view number in front.
    v.addProperty(
        QStringLiteral("SelectedRecords"),
        [](HostCall& c) {
            GridTableView& self = view(c);
            const std::vector<int> rows = self.selectedRows();
            const int i = c.argInt(0);
            if (i < 0 || i >= int(rows.size())) indexError("Selected record", i, int(rows.size()));
            return obj(self.recordOfRow(rows[size_t(i)]));
        },
        {}, 1);
    v.addProperty(
        QStringLiteral("Columns"), [](HostCall& c) { return obj(view(c).column(c.argInt(0))); }, {}, 1);
    // For a field without a column the lookup gives null, which reaches the script as nil.
    v.addMethod(
        QStringLiteral("ColumnByFieldname"),
        [](HostCall& c) { return obj(view(c).columnByFieldName(c.argString(0))); }, 1);
    v.addMethod(
        QStringLiteral("SetColumnsWidth"),
        [](HostCall& c) {
            GridTableView& self = view(c);
            QStringList entries;
            // A missing list leaves the entries empty, so no width changes, though the layout
            // signal is still sent.
            if (auto* list = argAs<ScriptStringList>(c, 0)) entries = list->items;
            for (int i = 0; i < entries.size(); ++i) {
                bool ok = false;
                const int w = entries[i].trimmed().toInt(&ok);
                // Entry i belongs to column i. Entries that are no whole number are skipped but
                // keep their place: "80", "", "120" sets columns 0 and 2 and leaves column 1
                // alone. Entries beyond the last column are ignored.
                if (!ok || i >= self.columnCount()) continue;
                self.column(i)->width = w;
            }
            // Sent once after the loop, so that setting many widths triggers one refresh instead
            // of one per column.
            Q_EMIT self.layoutChanged();
            return Variant();
        },
        1);
    v.addMethod(
        QStringLiteral("EnableDragDrop"),
        [](HostCall& c) {
            GridTableView& self = view(c);
            // A view that has a drag or drop handler is left as it is, so a repeated call neither
            // adds a second wrapper nor switches to another event.
            if (self.onDragDrop || self.onDragOver) return Variant();
            self.dragMode = 1;
            const QString event = c.argString(2);
            // The wrapper gets two event names, the second derived from the first: "move" comes
            // with "move_accept".
            new Tqzcxgrid_DragDrop_EventWrapper(&self, argAs<tqzERPTriggerSystem>(c, 0), c.argInt(1), event,
                                                event + QStringLiteral("_accept"));
            return Variant();
        },
        3);
    v.addMethod(QStringLiteral("ClearItems"), [](HostCall& c) {
        view(c).clearItems();
        return Variant();
    });
    // Takes one argument that it does not read, and applies no formats, unlike the grid's method
    // of this name.
    v.addMethod(
        QStringLiteral("CreateAllItems"),
        [](HostCall& c) {
            view(c).createAllItems();
            return Variant();
        },
        1);
    // The script has to call EndUpdate as often as BeginUpdate, also when its own code fails in
    // between; nothing here closes an open update.
    v.addMethod(QStringLiteral("BeginUpdate"), [](HostCall& c) {
        view(c).beginUpdate();
        return Variant();
    });
    v.addMethod(QStringLiteral("EndUpdate"), [](HostCall& c) {
        view(c).endUpdate();
        return Variant();
    });
    v.addMethod(
        QStringLiteral("FilterActive"),
        [](HostCall& c) {
            view(c).setFilterActive(c.argBool(0));
            return Variant();
        },
        1);
    // A separate pair from BeginUpdate and EndUpdate, for changes to the filter alone; the script
    // has to balance it in the same way.
    v.addMethod(QStringLiteral("FilterBeginUpdate"), [](HostCall& c) {
        view(c).filterBeginUpdate();
        return Variant();
    });
    v.addMethod(QStringLiteral("FilterEndUpdate"), [](HostCall& c) {
        view(c).filterEndUpdate();
        return Variant();
    });
    v.addMethod(QStringLiteral("FilterRootClear"), [](HostCall& c) {
        view(c).filterRoot()->clear();
        return Variant();
    });
    // Reading this property changes the filter: each read adds a new group below the root and
    // returns it, so a script should keep the result in a variable when it wants to add several
    // conditions to one group.
    v.addProperty(
        QStringLiteral("FilterAddList"),
        [](HostCall& c) {
            const int op = c.argInt(0);
            // The range is checked before the cast and matches the constants fboAnd (0) to
            // fboNotOr (3); 4 raises "4 is not a filter group operator".
            if (op < 0 || op > 3)
                throw qz::rtl::EConvertError(QStringLiteral("%1 is not a filter group operator").arg(op));
            return obj(view(c).filterRoot()->addList(FilterBoolOperator(op)));
        },
        {}, 1);
}

void registerFilterAndRecord(HostLibrary& lib) {
    // Both names refer to the same native filter list, the class of the groups that FilterAddList
    // returns.
    for (const char* className : {"TcxFilterCriteriaItemList", "tqzcxgridviewfiltergroup"}) {
        HostClass& f = lib.addClass(kUnit, QString::fromLatin1(className), &GridFilterList::staticMetaObject,
                                    QStringLiteral("TObject"));
        f.addMethod(
            QStringLiteral("AddFilter"),
            [](HostCall& c) {
                GridFilterList& list = requireTarget<GridFilterList>(c);
                GridViewColumn* col = argAs<GridViewColumn>(c, 1);
                // The column is needed for its field name, so nil raises before anything is added
                // to the list.
                if (!col) throwNilObject(c.name());
                const QString value = c.argString(2);
                // The operator number comes from the fo* constants, for example 0 for foEqual. The
                // value is taken as text and passed both as a Variant and as a plain string.
                list.addItem(FilterOperator(c.argInt(0)), col->fieldName, Variant(value), value);
                return Variant();
            },
            3);
    }
    HostClass& r = lib.addClass(kUnit, QStringLiteral("tcxCustomGridRecord"), &GridRecord::staticMetaObject,
                                QStringLiteral("TObject"));
    // The lambdas below capture this helper by value, because it is a local that ends with this
    // function while they live on in the library.
    const auto rec = [](HostCall& c) -> GridRecord& { return requireTarget<GridRecord>(c); };
    // Reads by field name and returns the value with its own type; the two properties after it
    // give the same field as display text and as a whole number.
    r.addProperty(
        QStringLiteral("Value"), [rec](HostCall& c) { return rec(c).value(c.argString(0)); }, {}, 1);
    r.addProperty(
        QStringLiteral("ValueAsString"),
        [rec](HostCall& c) { return Variant(rec(c).displayText(c.argString(0))); }, {}, 1);
    r.addProperty(
        QStringLiteral("ValueAsInteger"),
        [rec](HostCall& c) {
            const Variant v = rec(c).value(c.argString(0));
            // An empty or null value gives 0 instead of being converted, so a script cannot tell
            // it from a stored 0 here and has to read Value for that.
            return Variant(v.isEmptyOrNull() ? 0 : v.toInt());
        },
        {}, 1);
}

void registerColumn(HostLibrary& lib) {
    // Two names for one native class with the same members, as with the grid.
    for (const char* className : {"tcxgriddbcolumn", "TcxCustomGridTableItem"}) {
        HostClass& k = lib.addClass(kUnit, QString::fromLatin1(className), &GridViewColumn::staticMetaObject,
                                    QStringLiteral("TObject"));
        k.addProperty(
            QStringLiteral("Color"), [](HostCall& c) { return Variant(column(c).color); },
            [](HostCall& c, const Variant& v) {
                // A colour belongs to the column's content style, so the setter marks the column
                // as having one. Color and TextColor share this mark. changed() follows when both
                // members are set.
                column(c).hasContentStyle = true;
                column(c).color = v.toInt();
                column(c).changed();
            });
        k.addProperty(
            QStringLiteral("TextColor"), [](HostCall& c) { return Variant(column(c).textColor); },
            [](HostCall& c, const Variant& v) {
                column(c).hasContentStyle = true;
                column(c).textColor = v.toInt();
                column(c).changed();
            });
        // GroupIndex, SortIndex and Index go through setters of the column, so unlike the colours
        // they need no changed() here.
        k.addProperty(
            QStringLiteral("GroupIndex"), [](HostCall& c) { return Variant(column(c).groupIndex()); },
            [](HostCall& c, const Variant& v) { column(c).setGroupIndex(v.toInt()); });
        k.addProperty(
            QStringLiteral("SortOrder"), [](HostCall& c) { return Variant(int(column(c).sortOrder())); },
            [](HostCall& c, const Variant& v) {
                const int o = v.toInt();
                // Checked before the cast so that no number outside the enum gets in: 0, 1 and 2
                // pass, 3 raises "3 is not a sort order".
                if (o < 0 || o > 2)
                    throw qz::rtl::EConvertError(QStringLiteral("%1 is not a sort order").arg(o));
                column(c).setSortOrder(GridSortOrder(o));
            });
        k.addProperty(
            QStringLiteral("SortIndex"), [](HostCall& c) { return Variant(column(c).sortIndex()); },
            [](HostCall& c, const Variant& v) { column(c).setSortIndex(v.toInt()); });
        k.addProperty(
            QStringLiteral("Index"), [](HostCall& c) { return Variant(column(c).index()); },
            [](HostCall& c, const Variant& v) { column(c).setIndex(v.toInt()); });
        k.addProperty(
            QStringLiteral("ReadOnly"), [](HostCall& c) { return Variant(column(c).readOnly); },
            [](HostCall& c, const Variant& v) {
                column(c).hasProperties = true; // text-edit properties when it had none
                column(c).readOnly = v.toBool();
            });
        // Reading has effects: it marks the column as having properties and on first use creates a
        // stand-alone object to represent them. Later reads find that object by its name and
        // return the same one.
        k.addProperty(QStringLiteral("Properties"), [](HostCall& c) {
            GridViewColumn& col = column(c);
            col.hasProperties = true;
            // Searches direct children only, so an object of the same name further down the tree
            // is not taken by mistake.
            QObject* p = col.findChild<QObject*>(QStringLiteral("Properties"), Qt::FindDirectChildrenOnly);
            if (!p) {
                // As a child of the column it is deleted together with it, so a script must not go
                // on using it after the column is gone.
                p = new QObject(&col);
                p->setObjectName(QStringLiteral("Properties"));
            }
            return obj(p);
        });
        k.addProperty(
            QStringLiteral("FooterFormat"), [](HostCall& c) { return Variant(column(c).footerFormat); },
            [](HostCall& c, const Variant& v) {
                column(c).footerFormat = v.toString();
                column(c).changed();
            });
        k.addProperty(
            QStringLiteral("FooterKind"), [](HostCall& c) { return Variant(int(column(c).footerKind)); },
            [](HostCall& c, const Variant& v) {
                const int kind = v.toInt();
                // Accepts skNone (0) to skAverage (5). These numbers differ from those of a pivot
                // field's SummaryType: a count is 4 here but 0 there.
                if (kind < 0 || kind > 5)
                    throw qz::rtl::EConvertError(QStringLiteral("%1 is not a summary kind").arg(kind));
                column(c).footerKind = SummaryKind(kind);
                column(c).changed();
            });
        // The Value properties of a column read its data field, not a grid record. A column whose
        // field cannot be found raises an error naming that field, so the getters below can use
        // the reference without a check.
        const auto fieldOf = [](HostCall& c) -> qz::db::Field& {
            GridViewColumn& col = column(c);
            qz::db::Field* f = col.field();
            if (!f) throw qz::db::EDatabaseError(QStringLiteral("Field '%1' not found").arg(col.fieldName));
            return *f;
        };
        k.addProperty(QStringLiteral("Value"), [fieldOf](HostCall& c) { return fieldOf(c).value(); });
        k.addProperty(QStringLiteral("ValueAsString"),
                      [fieldOf](HostCall& c) { return Variant(fieldOf(c).asString()); });
        k.addProperty(QStringLiteral("ValueAsInteger"),
                      [fieldOf](HostCall& c) { return Variant(fieldOf(c).asInteger()); });
        // Built with fromDate, so the script receives a date and not a bare number.
        k.addProperty(QStringLiteral("ValueAsDate"),
                      [fieldOf](HostCall& c) { return Variant::fromDate(fieldOf(c).asDateTime()); });
        k.addProperty(QStringLiteral("ValueAsFloat"),
                      [fieldOf](HostCall& c) { return Variant(fieldOf(c).asFloat()); });
    }
    // Style classes: declarable by scripts; the colours are the column's own properties.
    for (const char* name :
         {"tcxgridcolumnstyles", "TcxCustomGridTableItemStyles", "TcxCustomGridStyles", "TcxStyles"})
        lib.addClass(kUnit, QString::fromLatin1(name), nullptr, QStringLiteral("TObject"));
}

void registerPivot(HostLibrary& lib) {
    HostClass& p = lib.addClass(kUnit, QStringLiteral("TqzDBPivotGrid"), &PivotGrid::staticMetaObject,
                                QStringLiteral("TComponent"));
    // Takes owner, parent, name and data source in the same order as the grid's constructor, so
    // only the name and source sit at other places than in qzCreateView.
    p.addConstructor(
        [](HostCall& c) {
            Component* owner = qzComponentArg(c, 0);
            auto* g = new PivotGrid(owner);
            g->setName(qzUniqueComponentName(owner, c.argString(2)));
            g->setDataSource(argAs<qz::db::DataSource>(c, 3));
            // As with the grid, the widget is made just when a parent was found; the pivot grid
            // itself is returned either way. The constructor does not call createAllFields, so
            // scripts do that themselves.
            if (QWidget* parent = parentArg(c, 1)) new PivotGridWidget(g, parent);
            return obj(g);
        },
        4);
    p.addMethod(QStringLiteral("PrintPreview"), [](HostCall& c) {
        qz::trigger::qzcxpivotPrintPreview(pivot(c));
        return Variant();
    });
    // Has to be balanced by EndUpdate in the script, as with the table view.
    p.addMethod(QStringLiteral("BeginUpdate"), [](HostCall& c) {
        pivot(c).beginUpdate();
        return Variant();
    });
    p.addMethod(QStringLiteral("EndUpdate"), [](HostCall& c) {
        pivot(c).endUpdate();
        return Variant();
    });
    p.addMethod(QStringLiteral("DeleteAllFields"), [](HostCall& c) {
        pivot(c).deleteAllFields();
        return Variant();
    });
    p.addMethod(QStringLiteral("CreateAllFields"), [](HostCall& c) {
        pivot(c).createAllFields();
        return Variant();
    });
    // Reads the layout into the existing pivot grid, the counterpart of StoreToIniFile, which
    // takes the file name in the same place.
    p.addMethod(
        QStringLiteral("RestoreFromIniFile"),
        [](HostCall& c) {
            qz::trigger::qzcxLoadPivotLayout(c.argString(0), pivot(c));
            return Variant();
        },
        1);
    p.addMethod(
        QStringLiteral("StoreToIniFile"),
        [](HostCall& c) {
            qz::trigger::qzcxSavePivotLayout(c.argString(0), pivot(c));
            return Variant();
        },
        1);
    p.addProperty(
        QStringLiteral("DataSource"), [](HostCall& c) { return obj(pivot(c).dataSource()); },
        [](HostCall& c, const Variant& v) {
            pivot(c).setDataSource(setterValueAs<qz::db::DataSource>(c, v));
        });
    p.addMethod(
        QStringLiteral("GetItemByFieldName"),
        [](HostCall& c) { return obj(pivot(c).fieldByFieldName(c.argString(0))); }, 1);
    using Flag = bool PivotGrid::*;
    // Same table technique as for the views, with members of PivotGrid and no index. The tables
    // for numbers and texts below follow it too.
    static const struct {
        const char* name;
        Flag flag;
    } flags[] = {{"GrandTotalsForSingleValues", &PivotGrid::grandTotalsForSingleValues},
                 {"TotalsForSingleValues", &PivotGrid::totalsForSingleValues},
                 {"ColumnTotals", &PivotGrid::columnTotals},
                 {"ColumnFields", &PivotGrid::columnFields},
                 {"ColumnGrandTotals", &PivotGrid::columnGrandTotals},
                 {"RowTotals", &PivotGrid::rowTotals},
                 {"RowFields", &PivotGrid::rowFields},
                 {"RowGrandTotals", &PivotGrid::rowGrandTotals}};
    for (const auto& f : flags) {
        const Flag flag = f.flag;
        p.addProperty(
            QString::fromLatin1(f.name), [flag](HostCall& c) { return Variant(pivot(c).*flag); },
            [flag](HostCall& c, const Variant& v) {
                pivot(c).*flag = v.toBool();
                // The pivot grid's own signal, emitted after the write so that listeners already
                // see the new value.
                Q_EMIT pivot(c).changed();
            });
    }
    using Int = int PivotGrid::*;
    static const struct {
        const char* name;
        Int value;
    } ints[] = {{"TotalsLocation", &PivotGrid::totalsLocation},
                {"ColumnTotalsLocation", &PivotGrid::columnTotalsLocation},
                {"ColumnGrandTotalWidth", &PivotGrid::columnGrandTotalWidth},
                {"RowTotalsLocation", &PivotGrid::rowTotalsLocation},
                {"RowGrandTotalWidth", &PivotGrid::rowGrandTotalWidth}};
    for (const auto& i : ints) {
        const Int value = i.value;
        p.addProperty(
            QString::fromLatin1(i.name), [value](HostCall& c) { return Variant(pivot(c).*value); },
            [value](HostCall& c, const Variant& v) {
                // Location codes and widths share this setter; the number is stored as given.
                pivot(c).*value = v.toInt();
                Q_EMIT pivot(c).changed();
            });
    }
    using Text = QString PivotGrid::*;
    static const struct {
        const char* name;
        Text text;
    } texts[] = {{"ColumnGrandTotalText", &PivotGrid::columnGrandTotalText},
                 {"RowGrandTotalText", &PivotGrid::rowGrandTotalText}};
    for (const auto& t : texts) {
        const Text text = t.text;
        p.addProperty(
            QString::fromLatin1(t.name), [text](HostCall& c) { return Variant(pivot(c).*text); },
            [text](HostCall& c, const Variant& v) {
                pivot(c).*text = v.toString();
                Q_EMIT pivot(c).changed();
            });
    }
    // Finalising a live pivot grid in place would leave it unusable: nothing to do here.
    p.addMethod(QStringLiteral("CleanupInstance"), [](HostCall&) { return Variant(); });

    // Registered twice, as the unit does (the second registration is the one that stays).
    for (int i = 0; i < 2; ++i) {
        HostClass& f = lib.addClass(kUnit, QStringLiteral("TqzDBPivotGridField"),
                                    &PivotGridField::staticMetaObject, QStringLiteral("TObject"));
        // Area has a setter of its own, so nothing is signalled here; scripts use faColumn (0) to
        // faData (3) for the four areas.
        f.addProperty(
            QStringLiteral("Area"), [](HostCall& c) { return Variant(pivotField(c).area()); },
            [](HostCall& c, const Variant& v) { pivotField(c).setArea(v.toInt()); });
        f.addProperty(
            QStringLiteral("AreaIndex"), [](HostCall& c) { return Variant(pivotField(c).areaIndex); },
            [](HostCall& c, const Variant& v) {
                pivotField(c).areaIndex = v.toInt();
                // A field has no signal used here; the change is announced by the pivot grid it
                // belongs to, which grid() returns. The other plain members of the field do the
                // same.
                Q_EMIT pivotField(c).grid()->changed();
            });
        f.addProperty(
            QStringLiteral("Caption"), [](HostCall& c) { return Variant(pivotField(c).caption); },
            [](HostCall& c, const Variant& v) {
                pivotField(c).caption = v.toString();
                Q_EMIT pivotField(c).grid()->changed();
            });
        f.addProperty(
            QStringLiteral("SortOrder"), [](HostCall& c) { return Variant(int(pivotField(c).sortOrder)); },
            [](HostCall& c, const Variant& v) {
                const int o = v.toInt();
                // Same range as for a grid column, and nothing is written or signalled when the
                // number is refused.
                if (o < 0 || o > 2)
                    throw qz::rtl::EConvertError(QStringLiteral("%1 is not a sort order").arg(o));
                pivotField(c).sortOrder = GridSortOrder(o);
                Q_EMIT pivotField(c).grid()->changed();
            });
        f.addProperty(
            QStringLiteral("Visible"), [](HostCall& c) { return Variant(pivotField(c).visible); },
            [](HostCall& c, const Variant& v) {
                pivotField(c).visible = v.toBool();
                Q_EMIT pivotField(c).grid()->changed();
            });
        f.addProperty(
            QStringLiteral("SummaryType"),
            [](HostCall& c) { return Variant(int(pivotField(c).summaryType)); },
            [](HostCall& c, const Variant& v) {
                const int t = v.toInt();
                // Accepts stCount (0) to stAverage (4); 5 raises "5 is not a summary type". The
                // sk* constants are not interchangeable with these, since skSum and stSum are both
                // 1 but skMin and stMin are followed by different counts.
                if (t < 0 || t > 4)
                    throw qz::rtl::EConvertError(QStringLiteral("%1 is not a summary type").arg(t));
                pivotField(c).summaryType = PivotSummaryType(t);
                Q_EMIT pivotField(c).grid()->changed();
            });
        f.addMethod(QStringLiteral("ApplyBestFit"), [](HostCall& c) {
            pivotField(c).applyBestFit();
            return Variant();
        });
        f.addMethod(QStringLiteral("CollapseAll"), [](HostCall& c) {
            pivotField(c).collapseAll();
            return Variant();
        });
        f.addMethod(QStringLiteral("ExpandAll"), [](HostCall& c) {
            pivotField(c).expandAll();
            return Variant();
        });
    }
    for (const char* name : {"TqzDBPivotGridFieldDataBinding", "TqzDBPivotGridDataController"})
        lib.addClass(kUnit, QString::fromLatin1(name), nullptr, QStringLiteral("TObject"));
}

void registerFunctions(HostLibrary& lib) {
    // view, file name, with header, only focused row[, sum fields[, title text]]
    const auto xls = [](HostCall& c) {
        // Fetched without raising, so that a missing view is reported further down together with
        // the failures of the export itself.
        GridTableView* v = argAs<GridTableView>(c, 0);
        const QString file = c.argString(1);
        const bool header = c.argBool(2), onlyFocused = c.argBool(3);
        // One lambda serves three functions and tells them apart by the end of the called name, in
        // any case of letters. A new variant needs a distinct ending as well as a registration.
        const bool withSums = c.name().endsWith(QLatin1String("withSumfields"), Qt::CaseInsensitive);
        const bool withTitle = c.name().endsWith(QLatin1String("withTitleText"), Qt::CaseInsensitive);
        // The sum list is read for both longer forms, since the form with a title has it at the
        // same place and the title after it. For the short form it stays null, which means no sum
        // fields.
        ScriptStringList* sums = withSums || withTitle ? argAs<ScriptStringList>(c, 4) : nullptr;
        const QString title = withTitle ? c.argString(5) : QString();
        // The nil check sits inside the reported block, so a missing view takes the same path as
        // an error during the export.
        qzReportingFailure([&] {
            if (!v) throw qz::rtl::EInvalidCast(QStringLiteral("%1: the table view is nil").arg(c.name()));
            // The order differs from the script's: onlyFocused is argument 3 there but comes last
            // here, after title and sum fields.
            qz::trigger::qzcxgridExport(*v, file, header, title, sums ? &sums->items : nullptr, onlyFocused);
        });
        // The result is empty whether or not the export worked, so scripts cannot test it for
        // success.
        return Variant();
    };
    // The counts 4, 5 and 6 match the highest argument each form reads, so they must change
    // together with the lambda.
    lib.addFunction(kUnit, QStringLiteral("ExportcxGrid2XLS"), xls, 4);
    lib.addFunction(kUnit, QStringLiteral("ExportcxGrid2XLSwithSumfields"), xls, 5);
    lib.addFunction(kUnit, QStringLiteral("ExportcxGrid2XLSwithTitleText"), xls, 6);
}

void registerConstants(HostLibrary& lib) {
    // The values restart at 0 in each group, told apart by the prefix, and the setters above check
    // against them: fboAnd to fboNotOr for FilterAddList, skNone to skAverage for FooterKind,
    // stCount to stAverage for SummaryType.
    static const struct {
        const char* name;
        int value;
    } constants[] = {
        {"ctlFar", 0},   {"ctlNear", 1},   {"stCount", 0},   {"stSum", 1},     {"stMin", 2},
        {"stMax", 3},    {"stAverage", 4}, {"tlFar", 0},     {"tlNear", 1},    {"tlCustom", 2},
        {"rtlFar", 0},   {"rtlNear", 1},   {"rtlTree", 2},   {"faColumn", 0},  {"faRow", 1},
        {"faFilter", 2}, {"faData", 3},    {"skNone", 0},    {"skSum", 1},     {"skMin", 2},
        {"skMax", 3},    {"skCount", 4},   {"skAverage", 5}, {"svtFloat", 0},  {"svtCurrency", 1},
        {"svtDate", 2},  {"fboAnd", 0},    {"fboOr", 1},     {"fboNotAnd", 2}, {"fboNotOr", 3},
    };
    for (const auto& k : constants)
        lib.addConstant(kUnit, QString::fromLatin1(k.name), Variant(k.value));
    // The position in this list is the value of the constant: foEqual is 0, foLike 6, foToday 13
    // and foInFuture 33. Inserting or moving a name shifts the numbers of those after it, and
    // AddFilter casts such a number to FilterOperator.
    static const char* const filterOperators[] = {
        "foEqual",        "foNotEqual",   "foLess",      "foLessEqual",  "foGreater",    "foGreaterEqual",
        "foLike",         "foNotLike",    "foBetween",   "foNotBetween", "foInList",     "foNotInList",
        "foYesterday",    "foToday",      "foTomorrow",  "foLast7Days",  "foLastWeek",   "foLast14Days",
        "foLastTwoWeeks", "foLast30Days", "foLastMonth", "foLastYear",   "foInPast",     "foThisWeek",
        "foThisMonth",    "foThisYear",   "foNext7Days", "foNextWeek",   "foNext14Days", "foNextTwoWeeks",
        "foNext30Days",   "foNextMonth",  "foNextYear",  "foInFuture"};
    // Counts on across the loop, so each name gets the next number without gaps.
    int ordinal = 0;
    for (const char* name : filterOperators)
        lib.addConstant(kUnit, QString::fromLatin1(name), Variant(ordinal++));
}

} // namespace

// The parts share just the library and the unit name, and none reads what another one registered.
QZ_SCRIPT_ADAPTER(JvInterpreter_qzcxgrid) {
    registerGrid(lib);
    registerView(lib);
    registerFilterAndRecord(lib);
    registerColumn(lib);
    registerPivot(lib);
    registerFunctions(lib);
    registerConstants(lib);
}
