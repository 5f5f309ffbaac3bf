// Printing of grid views and pivot grids: a report link pages the rows onto a QPrinter (a title,
// the column captions on every page, group rows, data rows, the footer; for a pivot grid its
// table with headers, totals and grand totals) and the print preview shows it.
//
// The preview goes through a replaceable hook: the default shows a QPrintPreviewDialog when a
// person can be asked (canAskUser()) and does nothing otherwise, so unattended runs never wait
// on a window. A hook may change the printer and the link's settings, as a person would in the
// preview; the caller stores them afterwards.
#pragma once

#include "platform/ui/grid_view_model.h"
#include "platform/ui/pivot_grid_model.h"

#include <QPointer>
#include <functional>

class QPainter;
class QPrinter;

namespace qz::ui {

// The report link's settings (what the preview's page setup changes).
struct ReportLinkSettings {
    QString title;               // printed on top of the first page; empty: none
    bool showCaptions = true;    // column captions on every page
    bool showGroups = true;      // group rows
    bool showFooter = true;      // the footer summaries
    bool showGrandTotals = true; // pivot grand totals
    int marginMm = 10;
};

// One printable line: its texts by column and its kind.
struct ReportLine {
    enum class Kind { Caption, Data, Group, Footer, Total };
    Kind kind = Kind::Data;
    int level = 0;
    QStringList cells;
};

class ReportLink {
public:
    // A link over a view or a pivot grid (not owned; guarded).
    explicit ReportLink(GridTableView* view);
    explicit ReportLink(PivotGrid* pivot);

    ReportLinkSettings settings;
    // The lines as they will be printed (captions first).
    QList<ReportLine> lines() const;
    // Paints every page; returns the number of pages.
    int paint(QPrinter& printer) const;

private:
    QPointer<GridTableView> view_;
    QPointer<PivotGrid> pivot_;
};

struct PrintPreviewRequest {
    QPrinter& printer;
    ReportLink& link;
    // Paints the pages onto a printer (the preview's, or the request's printer for a hook).
    std::function<int(QPrinter&)> paint;
};
using PrintPreviewHook = std::function<void(PrintPreviewRequest&)>;
// Installs the hook for the process (empty: the default); returns the previous one.
PrintPreviewHook setPrintPreviewHook(PrintPreviewHook hook);
void showPrintPreview(QPrinter& printer, ReportLink& link);

} // namespace qz::ui
