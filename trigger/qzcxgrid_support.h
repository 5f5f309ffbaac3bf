// What the grid adapter (unit "qzERP") adds to the grid and pivot grid: the drag-and-drop bridge
// that turns drag events of a table view into trigger runs, the print previews with their
// settings kept in the registry and beside the program, and the layout files.
//
// Print preview settings: the report link's settings under HKEY_CURRENT_USER
// "\Software\Norquell\Norquell ERP\triggersystem\qzcxgridprintpreview\<view name>" (pivot grids:
// "...\qzcxpivotprintpreview\<name>"), the printer's state in "<name>.qzgridprinter" (pivot:
// ".qzpivotprinter") in the program's folder, an INI file; both in our own format. Reading and
// writing them ignores every error, so a first preview starts from defaults.
//
// Layout files are INI files of our own (layouts written by the Windows programs are not read);
// saving writes a temporary file beside the target and renames it, so a failed save leaves the
// old file.
#pragma once

#include "platform/rtl/component.h"
#include "platform/ui/grid_view_model.h"
#include "platform/ui/pivot_grid_model.h"

#include <QPointer>

class tqzERPTriggerSystem;

// The bridge between a table view's drag events and the trigger system. It lives as a
// component of the view's owner (named after the view + "_qzDragDropController") and holds the
// view by a guarded pointer; its own trigger system lives and dies with it.
class Tqzcxgrid_DragDrop_EventWrapper : public qz::rtl::Component {
public:
    Tqzcxgrid_DragDrop_EventWrapper(qz::ui::GridTableView* vview, tqzERPTriggerSystem* vtrigger, int vmodul,
                                    const QString& vcallfunction, const QString& vcallfunctiontest);
    ~Tqzcxgrid_DragDrop_EventWrapper() override;

    QPointer<qz::ui::GridTableView> view;
    QPointer<tqzERPTriggerSystem> trigger; // owned
    int modul = 0;
    QString callfunction;
    QString callfunctiontest;

    void DragDrop(QObject* Sender, QObject* Source, int X, int Y);
    // Never raises: any failure leaves Accept false.
    void DragOver(QObject* Sender, QObject* Source, int X, int Y, int State, bool& Accept);

protected:
    void notification(qz::rtl::Component* AComponent, qz::rtl::Operation Operation) override;
};

namespace qz::trigger {

// The registry keys and printer files of the previews.
QString qzcxgridPreviewKey(const QString& viewName);
QString qzcxpivotPreviewKey(const QString& pivotName);
QString qzcxgridPrinterFile(const QString& viewName);
QString qzcxpivotPrinterFile(const QString& pivotName);

// The preview of the grid's active view (errors of the preview pass to the caller) and of a
// pivot grid (errors of the preview are ignored too).
void qzcxgridPrintPreview(qz::ui::GridControl& grid);
void qzcxpivotPrintPreview(qz::ui::PivotGrid& pivot);

// Layouts: reading a missing file does nothing; errors name the file.
void qzcxLoadLayout(const QString& fileName, qz::ui::GridTableView& view);
void qzcxSaveLayout(const QString& fileName, const qz::ui::GridTableView& view);
void qzcxLoadPivotLayout(const QString& fileName, qz::ui::PivotGrid& pivot);
void qzcxSavePivotLayout(const QString& fileName, const qz::ui::PivotGrid& pivot);

} // namespace qz::trigger
