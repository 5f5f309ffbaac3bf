// The band engine: lays a template out over its pipelines into pages of positioned items.
//
// Pipelines are named, switchable data sources over datasets; a detail band runs over the
// records of its pipeline, a sub-report's detail band over its own (a detail dataset linked to
// its master moves with it: master/detail). Group headers and footers break on a field of the
// detail pipeline; a band that no longer fits starts a new page (page header and footer on every
// page, title on the first, summary after the last record). Stretching memos grow their band.
// When a template shows the page count the layout runs twice, the second time with the count.
#pragma once

#include "platform/report/report_template.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>

class QFont;
class QPainter;

namespace qz::db {
class Dataset;
}

namespace qz::report {

struct Pipeline {
    QString name;
    QPointer<qz::db::Dataset> dataset;
    bool visible = true;            // an invisible pipeline gives no records and empty fields
    bool currentRecordOnly = false; // one record: the dataset's current one
};

struct RenderItem {
    enum Kind { Text, Line, Rect, Image };
    Kind kind = Text;
    QRectF rect; // mm on the page
    QString text;
    ElementFont font;
    int alignment = 0x0001;
    bool wrap = false;
    double pen = 0.3;
    bool filled = false;
    QRgb fill = qRgb(255, 255, 255);
    QImage image;
    int row = -1; // detail rows (from 0): the printed detail record the item belongs to, else -1
};

struct RenderedPage {
    QList<RenderItem> items;
};

struct RenderedDocument {
    double pageWidth = 210, pageHeight = 297;
    QList<RenderedPage> pages;
};

// Pipelines by name (compared without case) and parameters by lower-cased name.
struct RenderInput {
    QList<Pipeline*> pipelines;
    QHash<QString, QString> parameters;
};

// Raises ETemplateError for a band or element that names an unknown pipeline or field.
RenderedDocument renderReport(const ReportTemplate& vtemplate, const RenderInput& vinput);

// The font of an element at its point size.
QFont reportFont(const ElementFont& vfont);
// Draws a page scaled to vunitsPerMm device units per millimetre (the painter's device reports
// its resolution, so point sizes come out right).
void paintReportPage(QPainter& vpainter, const RenderedPage& vpage, double vunitsPerMm);
// Code 128 (set B) modules: bar widths alternating bar/space, in modules, start to stop.
QList<int> code128Modules(const QString& vtext);

} // namespace qz::report
