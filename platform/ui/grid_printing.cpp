#include "platform/ui/grid_printing.h"

#include "platform/ui/message_dialog.h"

#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace qz::ui {

namespace {

PrintPreviewHook& previewHookSlot() {
    static PrintPreviewHook hook;
    return hook;
}

constexpr int kPrintIndentPerLevel = 12; // points

} // namespace

ReportLink::ReportLink(GridTableView* view) : view_(view) {}

ReportLink::ReportLink(PivotGrid* pivot) : pivot_(pivot) {}

QList<ReportLine> ReportLink::lines() const {
    QList<ReportLine> out;
    if (pivot_) {
        const PivotGrid::Table t = pivot_->table();
        for (int i = 0; i < t.cells.size(); ++i) {
            ReportLine l;
            l.cells = t.cells[i];
            switch (t.kinds[i]) {
            case PivotGrid::RowKind::Header:
                l.kind = ReportLine::Kind::Caption;
                break;
            case PivotGrid::RowKind::Data:
                l.kind = ReportLine::Kind::Data;
                break;
            case PivotGrid::RowKind::Total:
                l.kind = ReportLine::Kind::Total;
                break;
            case PivotGrid::RowKind::GrandTotal:
                if (!settings.showGrandTotals) continue;
                l.kind = ReportLine::Kind::Total;
                break;
            }
            out << l;
        }
        return out;
    }
    if (!view_) return out;
    const std::vector<GridViewColumn*> cols = view_->visibleColumns();
    if (settings.showCaptions) {
        ReportLine caps{ReportLine::Kind::Caption, 0, {}};
        for (const GridViewColumn* c : cols)
            caps.cells << c->caption;
        out << caps;
    }
    const std::vector<GridViewColumn*> grouped = view_->groupedColumns();
    for (const GridTableView::Row& r : view_->rows()) {
        if (r.group) {
            if (!settings.showGroups) continue;
            const GridTableView::Group& g = view_->groups()[size_t(r.index)];
            const GridViewColumn* gc = grouped[size_t(g.level)];
            QString text = gc->caption + QStringLiteral(": ") + view_->valueText(g.value, gc->field());
            for (const auto& [item, value] : view_->groupSummaryValues(r.index))
                text += QStringLiteral("  ") + item->fieldName + QStringLiteral(" ") +
                        formatSummary(value, item->format);
            out << ReportLine{ReportLine::Kind::Group, g.level, {text}};
            continue;
        }
        ReportLine l{ReportLine::Kind::Data, r.level, {}};
        for (const GridViewColumn* c : cols)
            l.cells << view_->displayText(r.index, view_->fieldIndex(c->fieldName));
        out << l;
    }
    if (settings.showFooter && view_->hasFooterSummaries()) {
        ReportLine f{ReportLine::Kind::Footer, 0, {}};
        for (const GridViewColumn* c : cols)
            f.cells << view_->footerText(c);
        out << f;
    }
    return out;
}

int ReportLink::paint(QPrinter& printer) const {
    QPainter p;
    if (!p.begin(&printer)) return 0;
    const QList<ReportLine> all = lines();
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QFontMetricsF fm(p.font());
    const qreal lineH = fm.height() * 1.3;
    const qreal indentPx = kPrintIndentPerLevel * printer.resolution() / 72.0;
    int columns = 1;
    for (const ReportLine& l : all)
        columns = std::max(columns, int(l.cells.size()));
    const qreal colW = (page.width()) / columns;
    const ReportLine* captions =
        !all.isEmpty() && all.first().kind == ReportLine::Kind::Caption ? &all.first() : nullptr;
    int pages = 1;
    qreal y = 0;
    const auto drawLine = [&](const ReportLine& l) {
        QFont f = p.font();
        f.setBold(l.kind != ReportLine::Kind::Data);
        p.setFont(f);
        if (l.kind == ReportLine::Kind::Group) {
            p.drawText(QPointF(l.level * indentPx, y + fm.ascent()), l.cells.value(0));
        } else {
            for (int c = 0; c < l.cells.size(); ++c)
                p.drawText(QRectF(c * colW, y, colW - 2, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                           l.cells[c]);
        }
        y += lineH;
    };
    if (!settings.title.isEmpty()) {
        QFont f = p.font();
        f.setPointSizeF(f.pointSizeF() * 1.4);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QPointF(0, y + QFontMetricsF(f).ascent()), settings.title);
        y += QFontMetricsF(f).height() * 1.5;
        f.setPointSizeF(f.pointSizeF() / 1.4);
        p.setFont(f);
    }
    for (const ReportLine& l : all) {
        if (y + lineH > page.height()) {
            printer.newPage();
            ++pages;
            y = 0;
            if (captions && &l != captions) drawLine(*captions);
        }
        drawLine(l);
    }
    p.end();
    return pages;
}

PrintPreviewHook setPrintPreviewHook(PrintPreviewHook hook) {
    PrintPreviewHook old = std::move(previewHookSlot());
    previewHookSlot() = std::move(hook);
    return old;
}

void showPrintPreview(QPrinter& printer, ReportLink& link) {
    PrintPreviewRequest request{printer, link, [&link](QPrinter& pr) { return link.paint(pr); }};
    if (const PrintPreviewHook& hook = previewHookSlot()) {
        hook(request);
        return;
    }
    if (!canAskUser()) return;
    QPrintPreviewDialog dialog(&printer);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&link](QPrinter* pr) { link.paint(*pr); });
    dialog.exec();
}

} // namespace qz::ui
