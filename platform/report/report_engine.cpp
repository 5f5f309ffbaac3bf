/*
 * Lays out a report template and its data as pages of positioned items measured in millimetres,
 * and paints such pages through a QPainter. renderReport runs a Layout, in which printBody walks
 * the detail dataset, printBand places each band at the cursor and breaks pages, and emitBand
 * turns elements into RenderItems. The cursor, the current page and the running totals are shared
 * by the main report and its nested sub-reports, so the order of printing and accumulating
 * matters. Measuring and painting both build their fonts with reportFont.
 */
#include "platform/report/report_engine.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatting.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

namespace qz::report {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kMeasureDpi = 720;

// Indexed by Code 128 symbol value. Each digit is the width in modules of a bar or a space, in
// turn, starting with a bar. The stop entry has a seventh digit, so the symbol also ends with a
// bar.
const char* const kCode128Patterns[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
constexpr int kCode128StartB = 104;
constexpr int kCode128Stop = 106;

// Heights of wrapped text, measured at a fixed resolution independent of any screen.
double engineTextHeightMm(const QString& text, const ElementFont& font, double widthMm) {
    // Built once and shared by later calls; it is never drawn on and serves just to give the font
    // metrics their resolution. At 720 dpi a 10 point font is 100 units high, so rounding stays
    // small.
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        const int dpm = int(kMeasureDpi / kMmPerInch * 1000);
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
        return img;
    }();
    const QFontMetricsF fm(reportFont(font), &device);
    const double unitsPerMm = kMeasureDpi / kMmPerInch;
    // The 1e9 height leaves the wrapped text unbounded below, so the width alone decides the
    // number of lines.
    const QRectF r = fm.boundingRect(QRectF(0, 0, widthMm * unitsPerMm, 1e9), Qt::TextWordWrap, text);
    return r.height() / unitsPerMm;
}

struct Accumulator {
    double sum = 0;
    qint64 count = 0;
};

// One layout pass over a template. It keeps references to the template and input, which must
// outlive it, and run() moves the document out, so an instance is good for a single run.
class Layout {
public:
    Layout(const ReportTemplate& t, const RenderInput& in, int totalPages)
        : t_(t), in_(in), totalPages_(totalPages) {
        doc_.pageWidth = t.page.pageWidth();
        doc_.pageHeight = t.page.pageHeight();
        collectAccumulated(t_);
    }

    RenderedDocument run() {
        // The first page must exist before any band is printed: emitBand appends to the last page,
        // and newPage also sets the cursor and the lower limit.
        newPage();
        printBody(t_, 0, true);
        finishPage();
        return std::move(doc_);
    }

private:
    // Gathers the Sum and Count elements, nested sub-reports included, so that accumulate need not
    // search the templates for each record. The addresses also serve as keys of accum_, so the
    // template must not change during the run.
    void collectAccumulated(const ReportTemplate& t) {
        for (const Band& b : t.bands)
            for (const Element& e : b.elements) {
                if (e.kind == ElementKind::Variable &&
                    (e.variable == VariableKind::Sum || e.variable == VariableKind::Count))
                    accumulated_ << &e;
                if (e.kind == ElementKind::SubReport && e.sub) collectAccumulated(*e.sub);
            }
    }

    Pipeline* pipeline(const QString& name, const QString& where) const {
        for (Pipeline* p : in_.pipelines)
            if (p && p->name.compare(name, Qt::CaseInsensitive) == 0) return p;
        throw ETemplateError(QStringLiteral("%1: unknown pipeline \"%2\"").arg(where, name));
    }
    qz::db::Field* field(const Element& e) const {
        Pipeline* p = pipeline(e.pipeline, e.name);
        // No data is not an error: a hidden pipeline or a closed or empty dataset gives null,
        // which callers print as blank. An unknown pipeline or field name throws instead.
        if (!p->visible || !p->dataset || !p->dataset->active() || p->dataset->isEmpty()) return nullptr;
        qz::db::Field* f = p->dataset->findField(e.field);
        if (!f)
            throw ETemplateError(
                QStringLiteral("%1: pipeline \"%2\" has no field \"%3\"").arg(e.name, e.pipeline, e.field));
        return f;
    }
    QString formatted(const qz::rtl::Variant& v, const QString& format) const {
        // Tested before the formats so that a null number prints as blank and not as a formatted
        // zero.
        if (v.isEmptyOrNull()) return QString();
        if (format.isEmpty()) return v.toString();
        if (v.kind() == qz::rtl::Variant::Kind::Date) return qz::rtl::FormatDateTime(format, v.toDateTime());
        if (v.isNumeric()) return qz::rtl::FormatFloat(format, v.toDouble());
        return v.toString();
    }

    QString textOf(const Element& e) {
        switch (e.kind) {
        case ElementKind::Label:
            return e.text;
        case ElementKind::DBText:
        case ElementKind::Memo:
        case ElementKind::Barcode:
            if (e.field.isEmpty()) return e.text;
            if (qz::db::Field* f = field(e)) return formatted(f->value(), e.format);
            return QString();
        case ElementKind::Variable:
            switch (e.variable) {
            case VariableKind::Page:
                return QString::number(pageNo_);
            case VariableKind::Pages:
                // The first pass has no total yet and prints a placeholder. Its length cannot move
                // a page break, because elementHeight stretches memos alone.
                return totalPages_ > 0 ? QString::number(totalPages_) : QStringLiteral("000");
            case VariableKind::Date:
                return qz::rtl::DateToStr(qz::rtl::Now());
            case VariableKind::Parameter:
                return in_.parameters.value(e.parameter.trimmed().toLower());
            case VariableKind::Sum:
                return formatted(qz::rtl::Variant(accum_.value(&e).sum), e.format);
            case VariableKind::Count:
                return QString::number(accum_.value(&e).count);
            }
            return QString();
        default:
            return QString();
        }
    }

    // The designed height is a minimum: a stretching memo 5 mm high whose text needs 12 mm gets
    // 12, and one whose text needs 3 mm stays at 5.
    double elementHeight(const Element& e, const QString& text) const {
        if (e.kind != ElementKind::Memo || !e.stretch) return e.height;
        return std::max(e.height, engineTextHeightMm(text, e.font, e.width));
    }

    void newPage() {
        doc_.pages.append(RenderedPage());
        ++pageNo_;
        y_ = t_.page.marginTop;
        const Band* footer = t_.band(BandKind::PageFooter);
        // Room for the page footer is held back from the start. With a 297 mm page, a 10 mm bottom
        // margin and an 8 mm footer, bands may reach down to 279.
        bottom_ = doc_.pageHeight - t_.page.marginBottom - (footer ? footer->height : 0);
        if (const Band* header = t_.band(BandKind::PageHeader)) {
            // Uses place and not printBand, whose overflow check could call newPage again from
            // here.
            place(*header, t_.page.marginLeft, -1);
            y_ += header->height;
        }
    }
    // Moves the cursor to the footer's place, so newPage must follow before another band is
    // printed.
    void finishPage() {
        if (const Band* footer = t_.band(BandKind::PageFooter)) {
            y_ = doc_.pageHeight - t_.page.marginBottom - footer->height;
            place(*footer, t_.page.marginLeft, -1);
        }
    }

    // Prints a band at the cursor, starting a new page when it does not fit.
    void printBand(const Band& b, double x, int row) {
        // Texts are needed first because they decide the height: a 6 mm band with a memo at top 1
        // that stretches to 12 mm becomes 13 mm high.
        QList<QString> texts;
        double h = b.height;
        for (const Element& e : b.elements) {
            texts << textOf(e);
            h = std::max(h, e.top + elementHeight(e, texts.last()));
        }
        // With bottom_ at 279 and the cursor at 270, a 12 mm band would end at 282 and moves to a
        // new page. The second test requires something already printed below the page header;
        // without it, a band taller than a page would leave an empty page before it. The 1e-6
        // absorbs rounding in the summed heights.
        if (y_ + h > bottom_ + 1e-6 && y_ > t_.page.marginTop + pageHeaderHeight() + 1e-6) {
            finishPage();
            newPage();
        }
        emitBand(b, texts, x, row);
        y_ += h;
        // Sub-reports start below the whole band, shifted right by the element's left, and follow
        // one another in element order. Each advances the shared cursor, and its page breaks use
        // the main template's margins, header and footer.
        for (const Element& e : b.elements)
            if (e.kind == ElementKind::SubReport && e.sub) printBody(*e.sub, x + e.left, false, &e);
    }
    // Draws a band at the cursor without checking for overflow or moving the cursor; the caller
    // does the positioning.
    void place(const Band& b, double x, int row) {
        QList<QString> texts;
        for (const Element& e : b.elements)
            texts << textOf(e);
        emitBand(b, texts, x, row);
    }
    double pageHeaderHeight() const {
        const Band* header = t_.band(BandKind::PageHeader);
        return header ? header->height : 0;
    }

    // Needs texts to be parallel to b.elements. Empty texts and null images yield no item.
    void emitBand(const Band& b, const QList<QString>& texts, double x, int row) {
        RenderedPage& page = doc_.pages.last();
        for (int i = 0; i < b.elements.size(); ++i) {
            const Element& e = b.elements[i];
            RenderItem it;
            it.row = row;
            it.rect = QRectF(x + e.left, y_ + e.top, e.width, elementHeight(e, texts[i]));
            it.font = e.font;
            it.alignment = e.alignment;
            switch (e.kind) {
            case ElementKind::Label:
            case ElementKind::DBText:
            case ElementKind::Memo:
            case ElementKind::Variable:
                it.kind = RenderItem::Text;
                it.text = texts[i];
                it.wrap = e.kind == ElementKind::Memo;
                if (!it.text.isEmpty()) page.items << it;
                break;
            case ElementKind::Line:
            case ElementKind::Rectangle:
                it.kind = e.kind == ElementKind::Line ? RenderItem::Line : RenderItem::Rect;
                it.pen = e.penWidth;
                it.filled = e.filled;
                it.fill = e.fillColor;
                page.items << it;
                break;
            case ElementKind::Image: {
                if (!e.imageFile.isEmpty()) {
                    it.image = imageFile(e.imageFile);
                } else if (qz::db::Field* f = field(e)) {
                    it.image = QImage::fromData(f->asBytes());
                }
                it.kind = RenderItem::Image;
                if (!it.image.isNull()) page.items << it;
                break;
            }
            case ElementKind::Barcode:
                emitBarcode(page, it, texts[i]);
                break;
            // Nothing to draw here: printBand runs the nested template once the band is out.
            case ElementKind::SubReport:
                break;
            }
        }
    }
    QImage imageFile(const QString& path) {
        auto found = images_.constFind(path);
        if (found != images_.constEnd()) return *found;
        QImage img(path);
        // A failed load is stored too, as a null image, so an unreadable file is tried once per
        // run and not for each record.
        images_.insert(path, img);
        return img;
    }
    void emitBarcode(RenderedPage& page, const RenderItem& base, const QString& text) {
        if (text.isEmpty()) return;
        const QList<int> modules = code128Modules(text);
        int total = 0;
        for (int m : modules)
            total += m;
        // Scales the symbol to fill the element's width. The text "A" gives 46 modules (three
        // symbols of 11 and a stop of 13), so in a 46 mm box a module is 1 mm wide.
        const double w = base.rect.width() / total;
        double x = base.rect.left();
        for (int i = 0; i < modules.size(); ++i) {
            // Even positions are bars and odd ones spaces. This holds across symbols because each
            // one before the stop has six widths.
            if (i % 2 == 0) {
                RenderItem bar = base;
                bar.kind = RenderItem::Rect;
                bar.rect = QRectF(x, base.rect.top(), modules[i] * w, base.rect.height());
                bar.pen = 0;
                bar.filled = true;
                bar.fill = qRgb(0, 0, 0);
                page.items << bar;
            }
            x += modules[i] * w;
        }
    }

    // Called once per detail record, while the dataset stands on it. It feeds the matching totals
    // of the whole template tree, whichever band they sit in.
    void accumulate(const QString& pipelineName) {
        for (const Element* e : accumulated_) {
            if (e->pipeline.compare(pipelineName, Qt::CaseInsensitive) != 0) continue;
            Accumulator& a = accum_[e];
            ++a.count;
            if (e->variable == VariableKind::Sum && !e->field.isEmpty())
                if (qz::db::Field* f = field(*e)) a.sum += f->asFloat();
        }
    }
    // Clears the totals shown in a closed group footer so that the next group starts from zero.
    // Totals in other bands run on, which is how a summary shows a grand total.
    void resetShown(const Band& b) {
        for (const Element& e : b.elements)
            accum_.remove(&e);
    }

    // Title, groups and details over the detail pipeline, summary.
    void printBody(const ReportTemplate& t, double x, bool main, const Element* sub = nullptr) {
        if (const Band* title = t.band(BandKind::Title)) printBand(*title, x, -1);
        const Band* detail = t.band(BandKind::Detail);
        // Groups in the order of their headers (outermost first), each with the footer that
        // breaks on the same field.
        QList<const Band*> headers, footers;
        for (const Band& b : t.bands)
            if (b.kind == BandKind::GroupHeader) headers << &b;
        for (const Band* h : headers) {
            // Stays null when no footer matches, which keeps footers parallel to headers. If
            // several footers share the break field, the last one is used.
            const Band* footer = nullptr;
            for (const Band& b : t.bands)
                if (b.kind == BandKind::GroupFooter &&
                    b.breakField.compare(h->breakField, Qt::CaseInsensitive) == 0)
                    footer = &b;
            footers << footer;
        }
        QString pipeName = detail ? detail->pipeline : QString();
        // The pipeline set on the sub-report element takes precedence over the one in its own
        // detail band.
        if (sub && !sub->pipeline.isEmpty()) pipeName = sub->pipeline;
        if (detail && !pipeName.isEmpty()) {
            Pipeline* p = pipeline(pipeName, main ? QStringLiteral("detail band") : sub->name);
            qz::db::Dataset* ds = p->dataset;
            if (p->visible && ds && ds->active()) {
                // The record position is put back after the loop, since an outer loop or the
                // caller may depend on it.
                const int keep = ds->recNo();
                QList<qz::rtl::Variant> groupValues;
                bool first = true;
                if (!p->currentRecordOnly) ds->first();
                while (!ds->eof() && !ds->isEmpty()) {
                    // Group breaks: the outermost changed group closes every inner one.
                    int changed = first ? 0 : -1;
                    QList<qz::rtl::Variant> values;
                    for (const Band* h : headers) {
                        qz::db::Field* f = ds->findField(h->breakField);
                        values << (f ? f->value() : qz::rtl::Variant());
                    }
                    for (int i = 0; !first && i < values.size() && changed < 0; ++i)
                        if (values[i].toString() != groupValues[i].toString()) changed = i;
                    if (changed >= 0) {
                        // Footers close from the innermost outwards. This must come before
                        // accumulate, or the new record would be counted in the group that is
                        // ending.
                        if (!first)
                            for (int i = footers.size() - 1; i >= changed; --i)
                                closeGroup(footers, i, x);
                        for (int i = changed; i < headers.size(); ++i) {
                            if (headers[i]->newPage && !first) {
                                finishPage();
                                newPage();
                            }
                            printBand(*headers[i], x, -1);
                        }
                    }
                    groupValues = values;
                    first = false;
                    // After the group breaks, so the record counts towards its own group, and
                    // before the detail band, so a running total printed there includes the
                    // current record.
                    accumulate(p->name);
                    printBand(*detail, x, rows_++);
                    if (p->currentRecordOnly) break;
                    ds->next();
                }
                // The last groups have no following record to close them. If no record was
                // printed, no group was opened and nothing is closed.
                if (!first)
                    for (int i = footers.size() - 1; i >= 0; --i)
                        closeGroup(footers, i, x);
                if (!p->currentRecordOnly && keep > 0) ds->setRecNo(keep);
            }
        } else if (detail) {
            // A detail band without a pipeline is printed exactly once, as static content.
            printBand(*detail, x, rows_++);
        }
        if (const Band* summary = t.band(BandKind::Summary)) printBand(*summary, x, -1);
    }
    void closeGroup(const QList<const Band*>& footers, int i, double x) {
        if (!footers[i]) return;
        printBand(*footers[i], x, -1);
        resetShown(*footers[i]);
    }

    const ReportTemplate& t_;
    const RenderInput& in_;
    const int totalPages_;
    RenderedDocument doc_;
    // Points into the template's own elements, which are not owned here.
    QList<const Element*> accumulated_;
    QHash<const Element*, Accumulator> accum_;
    QHash<QString, QImage> images_;
    int pageNo_ = 0;
    // Numbers detail bands through the whole document, sub-reports included: if the first record
    // has a sub-report of two rows, they get 1 and 2 and the second record gets 3. Other bands
    // carry -1.
    int rows_ = 0;
    // Cursor: top of the next band, in millimetres from the top edge of the page.
    double y_ = 0;
    double bottom_ = 0;
};

bool templateShowsPages(const ReportTemplate& t) {
    for (const Band& b : t.bands)
        for (const Element& e : b.elements) {
            if (e.kind == ElementKind::Variable && e.variable == VariableKind::Pages) return true;
            if (e.kind == ElementKind::SubReport && e.sub && templateShowsPages(*e.sub)) return true;
        }
    return false;
}

} // namespace

RenderedDocument renderReport(const ReportTemplate& vtemplate, const RenderInput& vinput) {
    // The total is known only after a full layout, so a template that shows it is laid out twice,
    // reading the datasets again, with the first pass giving the page count.
    RenderedDocument doc = Layout(vtemplate, vinput, 0).run();
    if (!templateShowsPages(vtemplate)) return doc;
    return Layout(vtemplate, vinput, int(doc.pages.size())).run();
}

QFont reportFont(const ElementFont& vfont) {
    QFont f(vfont.family);
    // Falls back to 10 points for a missing size, as Qt rejects point sizes of zero or less.
    f.setPointSizeF(vfont.size > 0 ? vfont.size : 10);
    f.setBold(vfont.bold);
    f.setItalic(vfont.italic);
    f.setUnderline(vfont.underline);
    return f;
}

// The scale s is in device units per millimetre. Fonts are set in points and follow the device's
// resolution, so s has to match it, about 11.81 at 300 dpi, for text to fit its boxes.
void paintReportPage(QPainter& p, const RenderedPage& vpage, double s) {
    for (const RenderItem& it : vpage.items) {
        const QRectF r(it.rect.left() * s, it.rect.top() * s, it.rect.width() * s, it.rect.height() * s);
        switch (it.kind) {
        case RenderItem::Text: {
            p.setFont(reportFont(it.font));
            p.setPen(QColor(it.font.color));
            QTextOption o(Qt::Alignment(it.alignment) | Qt::AlignTop);
            o.setWrapMode(it.wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
            p.drawText(r, it.text, o);
            break;
        }
        case RenderItem::Line:
            p.setPen(QPen(Qt::black, it.pen * s));
            // The longer side of the box decides the direction: a vertical line along the left
            // edge or, also when the sides are equal, a horizontal one along the top.
            p.drawLine(r.topLeft(), r.height() > r.width() ? r.bottomLeft() : r.topRight());
            break;
        case RenderItem::Rect:
            // Zero width must mean no pen, because Qt draws a zero-width QPen as a hairline, which
            // would widen the bars of a barcode.
            p.setPen(it.pen > 0 ? QPen(Qt::black, it.pen * s) : QPen(Qt::NoPen));
            p.setBrush(it.filled ? QBrush(QColor(it.fill)) : QBrush(Qt::NoBrush));
            p.drawRect(r);
            p.setBrush(Qt::NoBrush);
            break;
        case RenderItem::Image:
            p.drawImage(r, it.image);
            break;
        }
    }
}

QList<int> code128Modules(const QString& vtext) {
    QList<int> codes{kCode128StartB};
    int check = kCode128StartB;
    int pos = 1;
    for (QChar c : vtext) {
        const int u = c.unicode();
        // Code set B numbers the characters from 32 upwards, so "A" (65) becomes 33. Characters
        // outside 32 to 127 are encoded as a question mark, which keeps the index within the
        // table.
        const int v = (u >= 32 && u < 128) ? u - 32 : '?' - 32;
        codes << v;
        check += v * pos++;
    }
    // The check symbol is the start value plus each value times its position, modulo 103. For "A"
    // that is 104 + 33 * 1 = 137, giving 34.
    codes << check % 103 << kCode128Stop;
    QList<int> out;
    for (int c : codes)
        for (const char* w = kCode128Patterns[c]; *w; ++w)
            out << (*w - '0');
    return out;
}

} // namespace qz::report
