/*
 * An editor window for report templates: a canvas drawn in millimetres, a property panel and
 * menus, all working on the template that current_ points to. The selection is a pair of indexes,
 * band_ and element_, with -1 for none; the canvas sets it through select(), which also fills the
 * panel. Edits follow one order: remember() stores a snapshot for undo(), the template changes,
 * modified_ is set and the canvas is redrawn. Opening and saving are left to callbacks.
 * showModalLoop() blocks its caller until closeEvent() accepts the close and emits closed().
 */
#include "platform/report/report_designer.h"

#include "platform/inifile/ini_file.h"
#include "platform/report/report.h"
#include "platform/report/report_preview.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

namespace qz::report {

namespace {
// Pixels per millimetre at 96 dpi, about 3.78. Painting multiplies by it and the mouse handlers
// divide by it, so both must use the same factor.
constexpr double kDesignerPxPerMm = 96 / 25.4;
constexpr double kDesignerBandGap = 5;   // mm: the strip naming a band
constexpr double kDesignerArrowStep = 1; // mm
const QString kDesignerIniSection = QStringLiteral("Designer");
} // namespace

// The page drawn to scale: each band as a strip with its name, then its area with its elements.
class DesignerCanvas : public QWidget {
public:
    // Key events reach the canvas only while it has the focus; StrongFocus allows it by click and
    // by Tab.
    explicit DesignerCanvas(ReportDesigner* d) : QWidget(d), d_(d) { setFocusPolicy(Qt::StrongFocus); }

    // Top of band b's area in mm, below its own name strip. With band heights 10 and 20,
    // bandTop(0) is 5 and bandTop(1) is 5 + 10 + 5 = 20. Passing the band count is allowed and
    // gives 45, which is the end of the last band at 40 plus one spare strip; sizeHint() relies on
    // that.
    double bandTop(int b) const {
        double y = 0;
        const ReportTemplate* t = d_->currentTemplate();
        for (int i = 0; i < b && i < t->bands.size(); ++i)
            y += kDesignerBandGap + t->bands[i].height;
        return y + kDesignerBandGap;
    }
    QSize sizeHint() const override {
        const ReportTemplate* t = d_->currentTemplate();
        return QSize(int(t->page.pageWidth() * kDesignerPxPerMm) + 2,
                     int(bandTop(int(t->bands.size())) * kDesignerPxPerMm) + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const ReportTemplate* t = d_->currentTemplate();
        const double s = kDesignerPxPerMm;
        for (int b = 0; b < t->bands.size(); ++b) {
            const Band& band = t->bands[b];
            const double top = bandTop(b);
            p.fillRect(QRectF(0, (top - kDesignerBandGap) * s, width(), kDesignerBandGap * s),
                       QColor(220, 220, 220));
            p.setPen(Qt::black);
            p.setFont(QFont(QStringLiteral("Liberation Sans"), 8));
            // The strip reads kind, then pipeline, then break field, and leaves out the parts that
            // are empty: "<kind>: Orders (Customer)".
            QString title = bandKindName(band.kind);
            if (!band.pipeline.isEmpty()) title += QStringLiteral(": ") + band.pipeline;
            if (!band.breakField.isEmpty())
                title += QStringLiteral(" (") + band.breakField + QLatin1Char(')');
            p.drawText(QRectF(2, (top - kDesignerBandGap) * s, width(), kDesignerBandGap * s),
                       Qt::AlignVCenter, title);
            for (int e = 0; e < band.elements.size(); ++e) {
                const Element& el = band.elements[e];
                // Elements are placed relative to the left page margin and to the top of their
                // band's area, not to the page. mousePressEvent() builds the same rectangle in mm,
                // so a change here has to be made there as well.
                const QRectF r((t->page.marginLeft + el.left) * s, (top + el.top) * s, el.width * s,
                               el.height * s);
                const bool sel = b == d_->selectedBand() && e == d_->selectedElement();
                p.setPen(QPen(sel ? Qt::blue : Qt::gray, sel ? 2 : 1, sel ? Qt::SolidLine : Qt::DotLine));
                p.drawRect(r);
                QString text = el.text;
                // Data-bound elements show where their value comes from, for example
                // "Orders.Number", because no data is read while designing.
                if (el.kind == ElementKind::DBText || el.kind == ElementKind::Memo)
                    text = el.pipeline + QLatin1Char('.') + el.field;
                // An element without text would be an empty frame, so its kind name stands in.
                // Variables get the kind name in front of their text, which sets them apart from
                // labels.
                if (text.isEmpty() || el.kind == ElementKind::Variable)
                    text = elementKindName(el.kind) + QLatin1Char(' ') + text;
                QFont f(el.font.family);
                f.setPointSizeF(el.font.size);
                f.setBold(el.font.bold);
                p.setFont(f);
                p.setPen(Qt::black);
                p.drawText(r, Qt::Alignment(el.alignment) | Qt::AlignVCenter, text);
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        setFocus();
        const ReportTemplate* t = d_->currentTemplate();
        const QPointF mm = e->position() / kDesignerPxPerMm;
        for (int b = 0; b < t->bands.size(); ++b) {
            const double top = bandTop(b);
            // The name strip counts as part of its band, so a click on it selects the band. A
            // click below the last band matches nothing and leaves the selection as it is.
            if (mm.y() < top - kDesignerBandGap || mm.y() > top + t->bands[b].height) continue;
            // Searched from last to first because painting draws later elements over earlier ones;
            // the click has to hit the one on top.
            for (int i = int(t->bands[b].elements.size()) - 1; i >= 0; --i) {
                const Element& el = t->bands[b].elements[i];
                if (QRectF(t->page.marginLeft + el.left, top + el.top, el.width, el.height).contains(mm)) {
                    d_->select(b, i);
                    const QRectF r(t->page.marginLeft + el.left, top + el.top, el.width, el.height);
                    // Within 2 mm of the bottom right corner, horizontal and vertical distance
                    // added up, the drag resizes; elsewhere it moves. A press 1.5 mm left of and
                    // 0.4 mm above the corner gives 1.9 and resizes, while 1.5 and 0.6 give 2.1
                    // and move.
                    resizing_ = (r.bottomRight() - mm).manhattanLength() < 2;
                    last_ = mm;
                    dragging_ = true;
                    // The snapshot is taken once at the press and not in mouseMoveEvent(), so one
                    // undo() takes back the whole drag instead of its last small movement.
                    d_->remember();
                    return;
                }
            }
            d_->select(b, -1);
            return;
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        const QPointF mm = e->position() / kDesignerPxPerMm;
        // Movement is measured from the previous mouse event, so last_ has to advance on every
        // event or the distance already covered would be added again.
        const QPointF delta = mm - last_;
        last_ = mm;
        Element* el = selectedElement();
        if (!el) return;
        if (resizing_) {
            // The same limits as in resizeSelected() and moveSelected(): at least 1 mm wide and
            // high, and never left of the margin or above the band's area.
            el->width = std::max(1.0, el->width + delta.x());
            el->height = std::max(1.0, el->height + delta.y());
        } else {
            el->left = std::max(0.0, el->left + delta.x());
            el->top = std::max(0.0, el->top + delta.y());
        }
        d_->setModified(true);
        d_->refresh();
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void keyPressEvent(QKeyEvent* e) override {
        double dx = 0, dy = 0;
        switch (e->key()) {
        case Qt::Key_Left:
            dx = -kDesignerArrowStep;
            break;
        case Qt::Key_Right:
            dx = kDesignerArrowStep;
            break;
        case Qt::Key_Up:
            dy = -kDesignerArrowStep;
            break;
        case Qt::Key_Down:
            dy = kDesignerArrowStep;
            break;
        case Qt::Key_Delete:
            d_->deleteSelected();
            return;
        default:
            // Other keys go to the base class, which ignores them so that they can reach the
            // parent widget.
            QWidget::keyPressEvent(e);
            return;
        }
        // Each key press goes through a designer method that takes its own snapshot, so undo()
        // takes back one arrow step, not a series of them.
        if (e->modifiers() & Qt::ShiftModifier)
            d_->resizeSelected(dx, dy);
        else
            d_->moveSelected(dx, dy);
    }

private:
    // The pointer is looked up from the indexes for each event and not kept, because adding or
    // deleting elements can move them in memory. Indexes out of range give nullptr.
    Element* selectedElement() {
        ReportTemplate* t = d_->currentTemplate();
        const int b = d_->selectedBand(), i = d_->selectedElement();
        if (b < 0 || b >= t->bands.size() || i < 0 || i >= t->bands[b].elements.size()) return nullptr;
        return &t->bands[b].elements[i];
    }
    ReportDesigner* d_;
    QPointF last_;
    bool dragging_ = false;
    bool resizing_ = false;
};

// vreport must not be null and has to outlive the designer: current_ points into it from the
// start, and the canvas reads current_ as soon as it is asked for its size.
ReportDesigner::ReportDesigner(Report* vreport, QWidget* parent)
    : QMainWindow(parent), report_(vreport), current_(&vreport->Template()) {
    setObjectName(QStringLiteral("ppDesigner"));
    // The object survives closing, so whoever called showModalLoop() can still use it afterwards
    // and stays responsible for deleting it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    canvas_ = new DesignerCanvas(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(canvas_);
    scroll->setBackgroundRole(QPalette::Dark);
    setCentralWidget(scroll);

    // Creates a menu entry whose object name is the key for action(). Renaming one breaks lookups
    // by that name, while the visible text can change freely.
    auto named = [this](QMenu* m, const QString& name, const QString& text, auto slot) {
        QAction* a = m->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&Datei"));
    fileMenu_->setObjectName(QStringLiteral("mnuFile"));
    named(fileMenu_, QStringLiteral("Open"), QStringLiteral("Öffnen ..."), [this] {
        if (OnOpen) OnOpen();
    });
    named(fileMenu_, QStringLiteral("Save"), QStringLiteral("Speichern"), [this] {
        if (OnSave) OnSave();
    });
    named(fileMenu_, QStringLiteral("SaveAs"), QStringLiteral("Speichern unter ..."), [this] {
        if (OnSaveAs) OnSaveAs();
    });
    fileMenu_->addSeparator();
    named(fileMenu_, QStringLiteral("LoadSubreport"), QStringLiteral("Unterbericht laden ..."), [this] {
        if (OnLoadSubreport) OnLoadSubreport();
    });
    named(fileMenu_, QStringLiteral("SaveSubreport"), QStringLiteral("Unterbericht speichern ..."), [this] {
        if (OnSaveSubreport) OnSaveSubreport();
    });
    fileMenu_->addSeparator();
    named(fileMenu_, QStringLiteral("Close"), QStringLiteral("Schließen"), [this] { close(); });
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] {
        if (OnFilemenuPopup) OnFilemenuPopup();
    });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Bearbeiten"));
    named(edit, QStringLiteral("Undo"), QStringLiteral("Rückgängig"), [this] {
        undo();
    })->setShortcut(QKeySequence::Undo);
    named(edit, QStringLiteral("Delete"), QStringLiteral("Löschen"), [this] { deleteSelected(); });
    QMenu* add = menuBar()->addMenu(QStringLiteral("&Einfügen"));
    const struct {
        ElementKind kind;
        const char* text;
    } elements[] = {{ElementKind::Label, "Text"},
                    {ElementKind::DBText, "Datenfeld"},
                    {ElementKind::Memo, "Memo"},
                    {ElementKind::Variable, "Variable"},
                    {ElementKind::Image, "Bild"},
                    {ElementKind::Line, "Linie"},
                    {ElementKind::Rectangle, "Rechteck"},
                    {ElementKind::Barcode, "Code 128"},
                    {ElementKind::SubReport, "Unterbericht"}};
    for (const auto& e : elements) {
        // Copied by value into the lambda: the table is local to the constructor and gone by the
        // time the entry is clicked.
        const ElementKind k = e.kind;
        named(add, QStringLiteral("Add") + elementKindName(k), QString::fromUtf8(e.text),
              [this, k] { addElement(k); });
    }
    add->addSeparator();
    const struct {
        BandKind kind;
        const char* text;
    } bands[] = {{BandKind::Title, "Titel"},
                 {BandKind::PageHeader, "Seitenkopf"},
                 {BandKind::GroupHeader, "Gruppenkopf"},
                 {BandKind::Detail, "Detail"},
                 {BandKind::GroupFooter, "Gruppenfuß"},
                 {BandKind::Summary, "Zusammenfassung"},
                 {BandKind::PageFooter, "Seitenfuß"}};
    for (const auto& b : bands) {
        const BandKind k = b.kind;
        named(add, QStringLiteral("AddBand") + bandKindName(k),
              QStringLiteral("Band: ") + QString::fromUtf8(b.text), [this, k] { addBand(k); });
    }
    QMenu* rep = menuBar()->addMenu(QStringLiteral("&Bericht"));
    named(rep, QStringLiteral("PageSetup"), QStringLiteral("Seite einrichten ..."), [this] {
        QDialog dlg(this);
        dlg.setWindowTitle(QStringLiteral("Seite einrichten"));
        auto* form = new QFormLayout(&dlg);
        // The dialog edits a copy through the values pointers, so Cancel leaves the template
        // untouched and OK becomes a single undo step in setPageSetup(). The boxes, values and
        // labels arrays run in parallel and must keep the same order.
        PageSetup p = current_->page;
        QDoubleSpinBox* boxes[6];
        double* values[6] = {&p.width,     &p.height,      &p.marginLeft,
                             &p.marginTop, &p.marginRight, &p.marginBottom};
        const char* labels[6] = {"Breite (mm)", "Höhe (mm)",   "Rand links",
                                 "Rand oben",   "Rand rechts", "Rand unten"};
        for (int i = 0; i < 6; ++i) {
            boxes[i] = new QDoubleSpinBox(&dlg);
            boxes[i]->setRange(0, 2000);
            boxes[i]->setValue(*values[i]);
            form->addRow(QString::fromUtf8(labels[i]), boxes[i]);
        }
        auto* landscape = new QCheckBox(QStringLiteral("Querformat"), &dlg);
        landscape->setChecked(p.landscape);
        form->addRow(landscape);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        if (dlg.exec() != QDialog::Accepted) return;
        for (int i = 0; i < 6; ++i)
            *values[i] = boxes[i]->value();
        p.landscape = landscape->isChecked();
        setPageSetup(p);
    });
    named(rep, QStringLiteral("Preview"), QStringLiteral("Vorschau"), [this] { preview(); });
    helpMenu_ = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    helpMenu_->setObjectName(QStringLiteral("mnuHelp"));
    named(helpMenu_, QStringLiteral("About"), QStringLiteral("Über den Designer"), [] {});
    buildProperties();
    resize(1200, 900);
    refresh();
}

ReportDesigner::~ReportDesigner() = default;

// Searches all descendants, since the actions belong to their menus and not to the window itself.
// An unknown name gives nullptr.
QAction* ReportDesigner::action(const QString& vname) const {
    return findChild<QAction*>(vname);
}

void ReportDesigner::buildProperties() {
    auto* dock = new QDockWidget(QStringLiteral("Eigenschaften"), this);
    dock->setObjectName(QStringLiteral("Properties"));
    auto* w = new QWidget(dock);
    auto* form = new QFormLayout(w);
    auto line = [&](const char* label) {
        auto* e = new QLineEdit(w);
        form->addRow(QString::fromUtf8(label), e);
        // Text fields apply when editing ends, with Enter or on leaving the field, whereas the
        // number fields below apply on every change of value.
        connect(e, &QLineEdit::editingFinished, this, [this] { applyProperties(); });
        return e;
    };
    auto number = [&](const char* label, double max) {
        auto* e = new QDoubleSpinBox(w);
        e->setRange(0, max);
        e->setDecimals(1);
        form->addRow(QString::fromUtf8(label), e);
        connect(e, &QDoubleSpinBox::valueChanged, this, [this] { applyProperties(); });
        return e;
    };
    pText_ = line("Text");
    pPipeline_ = line("Pipeline");
    pField_ = line("Feld");
    pFont_ = line("Schrift");
    pFontSize_ = number("Größe (pt)", 200);
    pBold_ = new QCheckBox(QStringLiteral("fett"), w);
    form->addRow(pBold_);
    connect(pBold_, &QCheckBox::toggled, this, [this] { applyProperties(); });
    pAlign_ = new QComboBox(w);
    pAlign_->addItems({QStringLiteral("links"), QStringLiteral("rechts"), QStringLiteral("zentriert")});
    form->addRow(QStringLiteral("Ausrichtung"), pAlign_);
    // Connected after addItems(), which moves the index from -1 to 0; connected earlier, that
    // change would call applyProperties() before the fields further down exist.
    connect(pAlign_, &QComboBox::currentIndexChanged, this, [this] { applyProperties(); });
    pFormat_ = line("Format");
    pLeft_ = number("Links (mm)", 2000);
    pTop_ = number("Oben (mm)", 2000);
    pWidth_ = number("Breite (mm)", 2000);
    pHeight_ = number("Höhe (mm)", 2000);
    pBandHeight_ = number("Bandhöhe (mm)", 2000);
    pGroupField_ = line("Gruppenfeld");
    dock->setWidget(w);
    addDockWidget(Qt::RightDockWidgetArea, dock);
}

// Turns the two indexes into a pointer, or nullptr when they name no element, as when only a band
// is selected. Use the result before the element list changes.
Element* ReportDesigner::selected() {
    if (band_ < 0 || band_ >= current_->bands.size()) return nullptr;
    Band& b = current_->bands[band_];
    return element_ >= 0 && element_ < b.elements.size() ? &b.elements[element_] : nullptr;
}

void ReportDesigner::showProperties() {
    // Filling the number, check and combo fields emits their change signals. Without this flag the
    // first one would call applyProperties() and write a half-filled panel back into the template.
    updating_ = true;
    const Element* e = selected();
    // With no element selected, a default element supplies the values, so the panel does not go on
    // showing the previous one.
    const Element none;
    const Element& el = e ? *e : none;
    pText_->setText(el.text);
    pPipeline_->setText(el.pipeline);
    pField_->setText(el.field);
    pFont_->setText(el.font.family);
    pFontSize_->setValue(el.font.size);
    pBold_->setChecked(el.font.bold);
    // Maps the alignment bits to the list entries: 0x0002 is right, 0x0004 is centred, anything
    // else shows as left. applyProperties() maps back through its aligns table, so the order of
    // the entries has to match in both.
    pAlign_->setCurrentIndex((el.alignment & 0x0002) ? 1 : (el.alignment & 0x0004) ? 2 : 0);
    pFormat_->setText(el.format);
    pLeft_->setValue(el.left);
    pTop_->setValue(el.top);
    pWidth_->setValue(el.width);
    pHeight_->setValue(el.height);
    const bool band = band_ >= 0 && band_ < current_->bands.size();
    pBandHeight_->setValue(band ? current_->bands[band_].height : 0);
    pGroupField_->setText(band ? current_->bands[band_].breakField : QString());
    updating_ = false;
}

// Writes every field of the panel, not only the one that changed, so the panel has to show the
// current selection when this runs. With only a band selected, just its height and group field are
// written.
void ReportDesigner::applyProperties() {
    if (updating_ || band_ < 0 || band_ >= current_->bands.size()) return;
    remember();
    Band& b = current_->bands[band_];
    b.height = pBandHeight_->value();
    b.breakField = pGroupField_->text().trimmed();
    if (Element* e = selected()) {
        e->text = pText_->text();
        e->pipeline = pPipeline_->text().trimmed();
        e->field = pField_->text().trimmed();
        e->font.family = pFont_->text().trimmed();
        e->font.size = pFontSize_->value();
        e->font.bold = pBold_->isChecked();
        const int aligns[] = {0x0001, 0x0002, 0x0004};
        // An empty combo selection has index -1 and is clamped to 0, which means left.
        e->alignment = aligns[std::clamp(pAlign_->currentIndex(), 0, 2)];
        e->format = pFormat_->text();
        e->left = pLeft_->value();
        e->top = pTop_->value();
        e->width = pWidth_->value();
        e->height = pHeight_->value();
    }
    modified_ = true;
    canvas_->update();
}

// Switches editing to another template, such as a subreport; null goes back to the report's own.
// The template is not owned and must stay alive while it is current. The snapshot is dropped
// because it belongs to the previous template, and undo() would otherwise write it into the new
// one.
void ReportDesigner::setCurrentTemplate(ReportTemplate* vtemplate) {
    current_ = vtemplate ? vtemplate : &report_->Template();
    band_ = element_ = -1;
    undo_.clear();
    refresh();
}

bool ReportDesigner::editingMainReport() const {
    return current_ == &report_->Template();
}

// Indexes are stored unchecked; selected() and the editing methods test the range when they use
// them. Pass -1 as velement to select the band alone.
void ReportDesigner::select(int vband, int velement) {
    band_ = vband;
    element_ = velement;
    showProperties();
    canvas_->update();
}

// Holds a single step: each call overwrites the snapshot before. Call it before changing the
// template, or undo() would restore the state after the change.
void ReportDesigner::remember() {
    undo_ = current_->toBytes();
}

bool ReportDesigner::undo() {
    if (undo_.isEmpty()) return false;
    // The whole template is overwritten from the snapshot, so the name is carried over by hand and
    // an undo never changes it.
    const QString name = current_->name;
    *current_ = ReportTemplate::fromBytes(undo_, QStringLiteral("undo"));
    current_->name = name;
    // Clearing the snapshot makes a second undo() return false; there is no redo. The selection
    // goes too, since its indexes may not fit the restored bands.
    undo_.clear();
    select(-1, -1);
    refresh();
    return true;
}

void ReportDesigner::moveSelected(double vdx, double vdy) {
    Element* e = selected();
    if (!e) return;
    remember();
    // Stops at 0 and does not refuse the move: from 0.4 mm, a step of -1 ends at 0.
    e->left = std::max(0.0, e->left + vdx);
    e->top = std::max(0.0, e->top + vdy);
    modified_ = true;
    showProperties();
    refresh();
}

void ReportDesigner::resizeSelected(double vdw, double vdh) {
    Element* e = selected();
    if (!e) return;
    remember();
    // An element keeps at least 1 mm each way, so it remains large enough to see and to grab: 1.5
    // mm less 1 gives 1, not 0.5.
    e->width = std::max(1.0, e->width + vdw);
    e->height = std::max(1.0, e->height + vdh);
    modified_ = true;
    showProperties();
    refresh();
}

void ReportDesigner::addElement(ElementKind vkind) {
    // An element needs a band to live in, so an empty template gets a detail band first. Without a
    // valid selection the element goes into the first band.
    if (current_->bands.isEmpty()) addBand(BandKind::Detail);
    if (band_ < 0 || band_ >= current_->bands.size()) band_ = 0;
    remember();
    Element e;
    e.kind = vkind;
    // The number is the band's element count plus one, so the third element of a band ends in 3.
    e.name = elementKindName(vkind) + QString::number(current_->bands[band_].elements.size() + 1);
    if (vkind == ElementKind::Label) e.text = QStringLiteral("Text");
    // A subreport element starts with an empty template of its own, so there is something to edit
    // at once.
    if (vkind == ElementKind::SubReport) e.sub = std::make_shared<ReportTemplate>();
    current_->bands[band_].elements << e;
    modified_ = true;
    select(band_, int(current_->bands[band_].elements.size()) - 1);
    refresh();
}

void ReportDesigner::addBand(BandKind vkind) {
    remember();
    Band b;
    b.kind = vkind;
    // Bands in the order they print.
    int at = 0;
    // Relies on the bands already being sorted by kind. Equal kinds are stepped over, so a new
    // band goes behind its like: with kinds 0, 3, 3 and 5, another 3 is inserted at index 3.
    while (at < current_->bands.size() && int(current_->bands[at].kind) <= int(vkind))
        ++at;
    current_->bands.insert(at, b);
    modified_ = true;
    select(at, -1);
    refresh();
}

void ReportDesigner::deleteSelected() {
    if (band_ < 0 || band_ >= current_->bands.size()) return;
    remember();
    // Deletes the element when one is selected, otherwise the whole band with everything in it.
    // The selection is cleared afterwards because the old indexes would now name a neighbour or
    // nothing.
    if (selected())
        current_->bands[band_].elements.removeAt(element_);
    else
        current_->bands.removeAt(band_);
    modified_ = true;
    select(-1, -1);
    refresh();
}

void ReportDesigner::setPageSetup(const PageSetup& vpage) {
    remember();
    current_->page = vpage;
    modified_ = true;
    refresh();
}

// The scroll area does not resize its widget by itself, so the canvas has to be given its new size
// here whenever bands or the page change.
void ReportDesigner::refresh() {
    canvas_->resize(canvas_->sizeHint());
    canvas_->update();
}

void ReportDesigner::preview() {
    try {
        // Renders a copy of the template being edited, unsaved changes included, with the real
        // report's pipelines and parameters. The temporary report ends with this block, so the
        // window receives the finished pages and a null report.
        Report shown;
        shown.Template() = *current_;
        shown.pipelines = report_->pipelines;
        shown.parameters = report_->parameters;
        auto* w = new PreviewWindow(nullptr, shown.render(), this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
    } catch (const qz::rtl::Exception& e) {
        setStatusTip(e.message());
    }
}

void ReportDesigner::showModalLoop() {
    if (!iniFile_.isEmpty()) {
        try {
            const qz::inifile::IniFile ini(iniFile_);
            const QRect r(ini.readInteger(kDesignerIniSection, QStringLiteral("Left"), -1),
                          ini.readInteger(kDesignerIniSection, QStringLiteral("Top"), -1),
                          ini.readInteger(kDesignerIniSection, QStringLiteral("Width"), 0),
                          ini.readInteger(kDesignerIniSection, QStringLiteral("Height"), 0));
            // Missing entries read as width and height 0 and leave the default geometry. The
            // stored rectangle is set before maximizing, so it is what the window returns to when
            // restored.
            if (r.width() > 0 && r.height() > 0) setGeometry(r);
        } catch (const std::exception&) {
        }
    }
    setWindowModality(Qt::ApplicationModal);
    showMaximized();
    QEventLoop loop;
    // The loop ends on closed() and not on a close attempt, so a close refused in OnSaveQuery
    // keeps the caller waiting.
    connect(this, &ReportDesigner::closed, &loop, &QEventLoop::quit);
    loop.exec();
}

void ReportDesigner::closeEvent(QCloseEvent* e) {
    // OnSaveQuery is asked only after a change, and setting its argument to false keeps the window
    // open. The early return also skips storing the geometry and emitting closed().
    if (modified_ && OnSaveQuery) {
        bool confirm = true;
        OnSaveQuery(confirm);
        if (!confirm) {
            e->ignore();
            return;
        }
    }
    if (!iniFile_.isEmpty()) {
        try {
            qz::inifile::IniFile ini(iniFile_);
            // The geometry of the restored window, not the maximized one, so the next session does
            // not take the full screen for the normal size.
            const QRect g = normalGeometry();
            ini.writeInteger(kDesignerIniSection, QStringLiteral("Left"), g.left());
            ini.writeInteger(kDesignerIniSection, QStringLiteral("Top"), g.top());
            ini.writeInteger(kDesignerIniSection, QStringLiteral("Width"), g.width());
            ini.writeInteger(kDesignerIniSection, QStringLiteral("Height"), g.height());
        } catch (const std::exception&) {
        }
    }
    e->accept();
    Q_EMIT closed();
}

} // namespace qz::report
