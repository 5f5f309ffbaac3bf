/*
 * Builds the import form and connects its controls to the two objects that do the work. The wizard
 * holds the options, the import rows and the field mapping; the import run reads the same options
 * and tables. Loading copies the controls into the options, loads the file, and writes the options
 * and the new field lists back to the screen. A start passes several checks before it enters the
 * run, which blocks but handles window events between rows, so log, progress and button changes
 * come back through callbacks in the meantime. Handlers that load, save or start therefore first
 * ask whether a run is active.
 */
#include "addrimport/Unit1.h"

#include "addrimport/kdi_import_run.h"
#include "addrimport/pascal_highlighter.h"
#include "foundation/qzDBGridUnit.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/log_view.h"
#include "platform/ui/message_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

using qz::addrimport::KdiIndexMode;
using qz::addrimport::KdiWizardOptions;

namespace {

// A preview column shows values of up to this many average characters whole; longer ones are
// cut, so that one long column never pushes the others out of the grid.
constexpr int kPreviewColumnChars = 40;
// What the narrow boxes must show whole at the font in use.
const QString kDelimiterSample = QStringLiteral("WWW");
const QString kBranchSample = QStringLiteral("99999");
const QString kAccountColumnSample = QStringLiteral("KREDITORNR");

// Returns the widget it was given, so that a control is created, named and stored in its member in
// one expression. The name is read as Latin-1, so keep it to plain ASCII.
template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The picture beside the heading: a text file with a table on it.
QPixmap headingPicture() {
    QPixmap pm(72, 72);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 130), 2));
    p.setBrush(QColor(235, 242, 252));
    // The page's upper right corner is cut from (48,4) to (60,16); the two lines drawn after the
    // polygon add the folded corner.
    const QPolygon page({QPoint(14, 4), QPoint(48, 4), QPoint(60, 16), QPoint(60, 68), QPoint(14, 68)});
    p.drawPolygon(page);
    p.drawLine(48, 4, 48, 16);
    p.drawLine(48, 16, 60, 16);
    p.setPen(QPen(QColor(40, 70, 130), 1));
    // Five rules at y = 26, 34, 42, 50 and 58; the two vertical lines at x = 32 and 44 divide them
    // into three columns.
    for (int y = 26; y <= 58; y += 8)
        p.drawLine(20, y, 54, y);
    p.drawLine(32, 22, 32, 62);
    p.drawLine(44, 22, 44, 62);
    return pm;
}

QLabel* label(const QString& text, QWidget* parent) {
    return new QLabel(text, parent);
}

// The narrowest width at which the box shows text whole at its font: the style's frame and the
// box's margins as QLineEdit::sizeHint counts them around its own 17 "x".
int widthShowing(const QLineEdit& edit, const QString& text) {
    const QFontMetrics fm = edit.fontMetrics();
    // What remains of the size hint once its 17 "x" are taken off. With an "x" 7 pixels wide and a
    // hint of 133 this is 133 - 119 = 14; a text 30 pixels wide then needs 14 + 30 + 1 = 45.
    const int overhead = edit.sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17;
    return overhead + fm.horizontalAdvance(text) + 1;
}

// Keeps a box at least as wide as its sample and its own text, also when its font changes.
class ContentWidth : public QObject {
public:
    ContentWidth(QLineEdit* edit, const QString& sample) : QObject(edit), fEdit(edit), fSample(sample) {
        // The filter reports font and style changes, the textChanged connection reports edits, and
        // the direct call to fit() covers the text already in the box.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this] { fit(); });
        fit();
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // Only watches: returning false lets the box handle the event itself as well.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
        return false;
    }

private:
    void fit() {
        // The sample is the lower limit, so an emptied box does not collapse. A longer text raises
        // the minimum, and shortening it lowers the minimum again.
        fEdit->setMinimumWidth(std::max(widthShowing(*fEdit, fSample), widthShowing(*fEdit, fEdit->text())));
    }
    QLineEdit* fEdit;
    QString fSample;
};

void fitToContent(QLineEdit* edit, const QString& sample) {
    // The object is a child of the box and is deleted with it, so nobody has to keep the pointer
    // and its own pointer to the box does not outlive the box.
    new ContentWidth(edit, sample);
}

// The preview's columns fit their title and their values at the grid's font (values up to
// kPreviewColumnChars characters; the title always whole).
void fitPreviewColumns(TqzDBGrid& grid) {
    // With an average character 7 pixels wide the cap is 7 * 40 = 280 pixels.
    const int cap = grid.fontMetrics().averageCharWidth() * kPreviewColumnChars;
    for (int i = 0; i < grid.gridModel()->columnCount(); ++i) {
        // Must come first: the width read back below is the one this call has just set from the
        // contents.
        grid.resizeColumnToContents(i);
        const int title = grid.horizontalHeader()->sectionSizeHint(i);
        // The title is applied after the cap and so wins over it. With a cap of 280, contents of
        // 500 and a title of 90 give 280; a title of 320 gives 320.
        grid.setColumnWidth(i, std::max(title, std::min(grid.columnWidth(i), cap)));
    }
}

} // namespace

// The order of construction matters. The wizard comes first because the tab builders bind their
// grids to its data sources; the run comes after the tabs because its callbacks write to the log,
// the bar and the buttons. The options are shown once all controls exist, and the start comes
// last.
TForm1::TForm1(qz::rtl::Component* AOwner, QWidget* parent, bool startNow) : TqzForm(AOwner, parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QZ Kundendatenimport aus ASCII Datei"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The same white that headingPicture() fills its background with, so the picture does not
    // stand out as a box.
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(900, 640);

    fWizard = std::make_unique<qz::addrimport::KdiWizard>(component());
    set_form_ADSDataBase(fWizard->QZKDIADSDB());

    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    lHeading = named(label(QStringLiteral("Adressenimport aus \nASCII- / Textdatei"), this), "lHeading");
    QFont headingFont = lHeading->font();
    headingFont.setPointSize(headingFont.pointSize() + 6);
    headingFont.setBold(true);
    lHeading->setFont(headingFont);
    lPicture = named(new QLabel(this), "lPicture");
    lPicture->setPixmap(headingPicture());
    top->addWidget(lHeading, 1);
    top->addWidget(lPicture);
    root->addLayout(top);

    cPAGE = named(new QTabWidget(this), "cPAGE");
    tabVORSCHAU = buildFileTab();
    cxTabSheet1 = buildMappingTab();
    tabSTART = buildStartTab();
    tabKKURZTRIGGER = buildScriptTab();
    cPAGE->addTab(tabVORSCHAU, QStringLiteral("1. Import-Datei selektieren"));
    cPAGE->addTab(cxTabSheet1, QStringLiteral("2. Felder zuordnen"));
    cPAGE->addTab(tabSTART, QStringLiteral("3. Importvorgang ausführen"));
    cPAGE->addTab(tabKKURZTRIGGER, QStringLiteral("Triggersystem"));
    root->addWidget(cPAGE, 1);

    dlgOPEN = named(new QFileDialog(this), "dlgOPEN");
    dlgOPEN->setWindowTitle(QStringLiteral("Ascii- / Textdatei für Importvorgang auswählen"));
    dlgOPEN->setNameFilters({QStringLiteral("Textdateien (*.txt)"), QStringLiteral("CSV Dateien (*.csv)"),
                             QStringLiteral("Alle Dateien (*)")});
    dlgOPEN->setFileMode(QFileDialog::ExistingFile);
    dlgOPEN->setAcceptMode(QFileDialog::AcceptOpen);
    chooseImportFile = [this]() -> QString {
        // Cancelling and an empty selection both give an empty string, which fsBitBtn1Click()
        // takes as "change nothing". The function is a public member, so a caller can put another
        // source of file names in place of the dialog.
        if (dlgOPEN->exec() != QDialog::Accepted || dlgOPEN->selectedFiles().isEmpty()) return QString();
        return dlgOPEN->selectedFiles().first();
    };

    // The run keeps the connection and trigger pointers it gets from the wizard. fRun is declared
    // after fWizard and is therefore destroyed before it; keep that order in the class.
    fRun = std::make_unique<qz::addrimport::KdiImportRun>(fWizard->QZKDIADSDB(), fWizard->qzTrigger(),
                                                          component(), fWizard->runTables());
    // Log lines arrive in bundles: the run collects them and hands them over at intervals, and at
    // once before it shows an end message. Connecting its single-line callback to the log as well
    // would show each line twice.
    fRun->onLogBatch = [this](const QStringList& lines) { qz::ui::appendLogLines(*elog, lines); };
    fRun->onProgress = [this](int done, int rows) { showProgress(done, rows); };
    fRun->onRunningChanged = [this](bool running) { setRunning(running); };

    // Shows the wizard's initial options. Without this the first optionsFromControls() would
    // overwrite them with the contents of empty controls.
    controlsFromOptions();
    // With startNow false the wizard is not started here; the caller then has to call FormCreate()
    // itself, since the form calls the wizard's start() nowhere else.
    if (startNow) FormCreate();
}

TForm1::~TForm1() {
    fRun->abort();
}

QWidget* TForm1::buildFileTab() {
    // Created without a parent; addTab() in the constructor makes the page part of cPAGE, which
    // then owns it.
    auto* tab = named(new QWidget, "tabVORSCHAU");
    // The grid has six columns, 0 to 5. The category group, the misfit line and the preview span
    // all of them.
    auto* grid = new QGridLayout(tab);

    grid->addWidget(label(QStringLiteral("Zu importierende ASCII- / Textdatei:"), tab), 0, 0);
    eDatei = named(new QLineEdit(tab), "eDatei");
    fsBitBtn1 = named(new QPushButton(QStringLiteral("suchen ..."), tab), "fsBitBtn1");
    grid->addWidget(eDatei, 0, 1, 1, 4);
    grid->addWidget(fsBitBtn1, 0, 5);

    grid->addWidget(label(QStringLiteral("Spaltentrennzeichen"), tab), 1, 0);
    efielddelim = named(new QLineEdit(tab), "efielddelim");
    grid->addWidget(efielddelim, 1, 1);
    grid->addWidget(label(QStringLiteral("Textanführungszeichen?"), tab), 1, 2);
    equote = named(new QLineEdit(tab), "equote");
    grid->addWidget(equote, 1, 3);
    fAsANSI = named(new QCheckBox(QStringLiteral("ANSI?"), tab), "fAsANSI");
    grid->addWidget(fAsANSI, 1, 4);

    grid->addWidget(label(QStringLiteral("Für NL:"), tab), 2, 0);
    enlnummer = named(new QLineEdit(tab), "enlnummer");
    grid->addWidget(enlnummer, 2, 1);
    grid->addWidget(label(QStringLiteral("Index:"), tab), 2, 2);
    auto* idxRow = new QHBoxLayout;
    // The three buttons exclude each other because they share the parent widget, not because they
    // stand in one row. Another radio button created directly on this tab would join the same
    // group.
    idx_nummer = named(new QRadioButton(QStringLiteral("NUMMER"), tab), "idx_nummer");
    idx_kurz = named(new QRadioButton(QStringLiteral("KURZNAME"), tab), "idx_kurz");
    // In this mode the run builds the key from two characters each of country, postcode and town
    // and four of the name, in lower case: the cleaned parts DE, 12345, Berlin and Muster give
    // "de12bemust".
    idx_kurzauto = named(new QRadioButton(QStringLiteral("Kurzname (Name,land,plz,ort) erzeugen?"), tab),
                         "idx_kurzauto");
    idxRow->addWidget(idx_nummer);
    idxRow->addWidget(idx_kurz);
    idxRow->addWidget(idx_kurzauto);
    idxRow->addStretch(1);
    grid->addLayout(idxRow, 2, 3, 1, 3);

    grid->addWidget(label(QStringLiteral("Kreditorfeld:"), tab), 3, 0);
    ekredfeld = named(new QLineEdit(tab), "ekredfeld");
    grid->addWidget(ekredfeld, 3, 1);
    grid->addWidget(label(QStringLiteral("Debitorfeld:"), tab), 3, 2);
    edebfeld = named(new QLineEdit(tab), "edebfeld");
    grid->addWidget(edebfeld, 3, 3);

    auto* cats = named(new QGroupBox(QStringLiteral("Adressen zu folgenden Kategorien zuordnen:"), tab),
                       "gKategorien");
    auto* catLayout = new QGridLayout(cats);
    // The order is part of the data: the run writes box i as category i + 1, so "Auftraggeber" is
    // stored as 1 and "Empfänger" as 6. Reordering the captions would assign addresses to other
    // categories.
    static const char* const kCaptions[6] = {"Auftraggeber", "Frachtzahler", "Frachtführer",
                                             "Agent",        "Absender",     "Empfänger"};
    for (int i = 0; i < 6; ++i) {
        kdkat[i] = new QCheckBox(QString::fromUtf8(kCaptions[i]), cats);
        kdkat[i]->setObjectName(QStringLiteral("kdkat%1").arg(i + 1));
        // Three boxes to a row: i = 4 lands in row 1, column 1, and its object name is kdkat5.
        catLayout->addWidget(kdkat[i], i / 3, i % 3);
    }
    catLayout->addWidget(label(QStringLiteral("Manuelle Kat-ID:"), cats), 2, 0);
    mKATID = named(new QLineEdit(cats), "mKATID");
    // At most nine digits, so the largest entry, 999999999, still fits the 32-bit integer the run
    // converts it to. Empty is allowed and means no extra category. The validator governs typing
    // only; setText() does not pass through it.
    mKATID->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), mKATID));
    mKATID->setMaximumWidth(120);
    catLayout->addWidget(mKATID, 2, 1);
    // The empty fourth column takes the spare width, which keeps the boxes together on the left.
    catLayout->setColumnStretch(3, 1);
    grid->addWidget(cats, 4, 0, 1, 6);

    lMisfits = named(new QLabel(tab), "lMisfits");
    lMisfits->setWordWrap(true);
    lMisfits->setStyleSheet(QStringLiteral("color: #a00000;"));
    // Stays hidden until showLoadedFile() has a text for it.
    lMisfits->hide();
    grid->addWidget(lMisfits, 5, 0, 1, 6);

    fsDBGrid1 = named(new TqzDBGrid(component(), tab), "fsDBGrid1");
    fsDBGrid1->setDataSource(fWizard->dimport());
    grid->addWidget(fsDBGrid1, 6, 0, 1, 6);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    fitToContent(efielddelim, kDelimiterSample);
    fitToContent(equote, kDelimiterSample);
    fitToContent(enlnummer, kBranchSample);
    fitToContent(ekredfeld, kAccountColumnSample);
    fitToContent(edebfeld, kAccountColumnSample);

    connect(fsBitBtn1, &QPushButton::clicked, this, [this] { fsBitBtn1Click(); });
    // Typing alone loads nothing; only Enter does. Until then the field may name another file than
    // the loaded one, which bStartClick() checks for.
    connect(eDatei, &QLineEdit::returnPressed, this, [this] { eDateiReturnPressed(); });
    return tab;
}

QWidget* TForm1::buildMappingTab() {
    auto* tab = named(new QWidget, "cxTabSheet1");
    auto* grid = new QGridLayout(tab);

    fsDBGrid2 = named(new TqzDBGrid(component(), tab), "fsDBGrid2");
    fsDBGrid2->setDataSource(fWizard->dfelder());
    // The two columns are tied to the mapping fields vziel and vquelle by name, the same fields
    // the run reads when it prepares its mapping.
    TqzDBGridColumn* target = fsDBGrid2->addColumn();
    target->setFieldName(QStringLiteral("vziel"));
    target->Title()->setCaption(QStringLiteral("Zielfeldname"));
    target->setWidth(180);
    TqzDBGridColumn* source = fsDBGrid2->addColumn();
    source->setFieldName(QStringLiteral("vquelle"));
    source->Title()->setCaption(QStringLiteral("Quellfeldname aus Importdatei"));
    source->setWidth(260);
    grid->addWidget(fsDBGrid2, 0, 0, 2, 1);

    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(label(QStringLiteral("Quelle:"), tab));
    eQuelle = named(new QLineEdit(tab), "eQuelle");
    eQuelle->setMaxLength(qz::addrimport::KdiWizard::kMappingColumnSize);
    eQuelle->setPlaceholderText(QStringLiteral("Spaltenname oder Vorlage mit $$spalte$$"));
    bQuelle = named(new QPushButton(QStringLiteral("übernehmen"), tab), "bQuelle");
    sourceRow->addWidget(eQuelle, 1);
    sourceRow->addWidget(bQuelle);
    grid->addLayout(sourceRow, 2, 0);

    grid->addWidget(label(QStringLiteral("Vorhandene Felder in Importdatei:"), tab), 0, 1);
    listImportfelder = named(new QListWidget(tab), "listImportfelder");
    grid->addWidget(listImportfelder, 1, 1);
    bsavefields = named(new QPushButton(QStringLiteral("Felddefinitionen speichern und weiter >>"), tab),
                        "bsavefields");
    grid->addWidget(bsavefields, 2, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    connect(listImportfelder, &QListWidget::itemDoubleClicked, this, [this] { listImportfelderDblClick(); });
    connect(bsavefields, &QPushButton::clicked, this, [this] { bsavefieldsClick(); });
    connect(bQuelle, &QPushButton::clicked, this, [this] { bQuelleClick(); });
    connect(eQuelle, &QLineEdit::returnPressed, this, [this] { bQuelleClick(); });
    // Keeps eQuelle in step with the mapping table whenever its data source reports a change,
    // whichever control caused it.
    connect(fWizard->dfelder(), &qz::db::DataSource::dataChanged, this, [this] { showCurrentSource(); });
    return tab;
}

QWidget* TForm1::buildStartTab() {
    auto* tab = named(new QWidget, "tabSTART");
    auto* layout = new QVBoxLayout(tab);
    lSideScripts = named(new QLabel(tab), "lSideScripts");
    lSideScripts->setWordWrap(true);
    lSideScripts->setStyleSheet(QStringLiteral("color: #a00000;"));
    lSideScripts->hide();
    layout->addWidget(lSideScripts);
    elog = named(new QPlainTextEdit(tab), "elog");
    elog->setReadOnly(true);
    layout->addWidget(elog, 1);
    vowerwrite =
        named(new QCheckBox(QStringLiteral("Überschreiben anhand Index? VORSICHT!!"), tab), "vowerwrite");
    vnewknummer =
        named(new QCheckBox(QStringLiteral("Automatisch neue K-Nummer generieren?"), tab), "vnewknummer");
    layout->addWidget(vowerwrite);
    layout->addWidget(vnewknummer);
    auto* progress = new QHBoxLayout;
    pProgress = named(new QProgressBar(tab), "pProgress");
    // The bar shows no text of its own because lProgress beside it gives the row numbers.
    pProgress->setTextVisible(false);
    lProgress = named(new QLabel(tab), "lProgress");
    lProgress->setMinimumWidth(160);
    progress->addWidget(pProgress, 1);
    progress->addWidget(lProgress);
    pProgress->hide();
    lProgress->hide();
    layout->addLayout(progress);
    auto* buttons = new QHBoxLayout;
    bStart = named(new QPushButton(QStringLiteral("Datenübernahme starten"), tab), "bStart");
    bAbort = named(new QPushButton(QStringLiteral("Abbrechen"), tab), "bAbort");
    bAbort->hide();
    buttons->addWidget(bStart);
    buttons->addWidget(bAbort);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(bStart, &QPushButton::clicked, this, [this] { bStartClick(); });
    connect(bAbort, &QPushButton::clicked, this, [this] { bAbortClick(); });
    return tab;
}

QWidget* TForm1::buildScriptTab() {
    auto* tab = named(new QWidget, "tabKKURZTRIGGER");
    auto* layout = new QVBoxLayout(tab);
    QFont mono(QStringLiteral("Monospace"));
    // Where no font family of this name is installed, the hint asks for a typewriter-style font
    // instead.
    mono.setStyleHint(QFont::TypeWriter);
    layout->addWidget(
        label(QStringLiteral("Trigger der nach Import einer Datensatzzeile aufgerufen wird"), tab));
    // The run executes this script for each row it writes, after the mapped fields, the account
    // row and the category rows but before the address record is posted, so the script still finds
    // the record open for editing.
    myTrigger = named(new QPlainTextEdit(tab), "myTrigger");
    myTrigger->setFont(mono);
    myTrigger->setLineWrapMode(QPlainTextEdit::NoWrap);
    fRowHighlighter = new qz::addrimport::PascalHighlighter(myTrigger->document());
    layout->addWidget(myTrigger, 1);
    auto* shortLabel =
        label(QStringLiteral("Ermitteln des Kurznamen per Triggersystem; Ergebnis in "
                             "tMEMDATA.fieldbyname('k_kurz').asstring speichern! Daten in tIMPORT"),
              tab);
    shortLabel->setWordWrap(true);
    layout->addWidget(shortLabel);
    // Used only when the short name is generated (idx_kurzauto). If the script leaves k_kurz
    // empty, the run falls back to the name built from country, postcode, town and name.
    myTriggerKurz = named(new QPlainTextEdit(tab), "myTriggerKurz");
    myTriggerKurz->setFont(mono);
    myTriggerKurz->setLineWrapMode(QPlainTextEdit::NoWrap);
    fShortHighlighter = new qz::addrimport::PascalHighlighter(myTriggerKurz->document());
    layout->addWidget(myTriggerKurz, 1);
    return tab;
}

// ---------------------------------------------------------------- options

void TForm1::optionsFromControls() {
    // Writes straight into the wizard's options. A running import holds a reference to
    // options().run, not a copy, so calling this during a run would change the rules for its
    // remaining rows. That is one reason why loading and saving are refused while a run is active.
    KdiWizardOptions& o = fWizard->options();
    o.eDatei = eDatei->text();
    o.efielddelim = efielddelim->text();
    o.equote = equote->text();
    o.fAsANSI = fAsANSI->isChecked();
    o.run.enlnummer = enlnummer->text();
    // With no button checked the number mode applies.
    o.run.index = idx_kurz->isChecked()       ? KdiIndexMode::idx_kurz
                  : idx_kurzauto->isChecked() ? KdiIndexMode::idx_kurzauto
                                              : KdiIndexMode::idx_nummer;
    o.run.ekredfeld = ekredfeld->text();
    o.run.edebfeld = edebfeld->text();
    for (int i = 0; i < 6; ++i)
        o.run.kdkat[size_t(i)] = kdkat[i]->isChecked();
    o.run.mKATID = mKATID->text();
    o.run.vowerwrite = vowerwrite->isChecked();
    o.run.vnewknummer = vnewknummer->isChecked();
    o.run.myTrigger = myTrigger->toPlainText();
    o.run.myTriggerKurz = myTriggerKurz->toPlainText();
}

void TForm1::controlsFromOptions() {
    const KdiWizardOptions& o = fWizard->options();
    eDatei->setText(o.eDatei);
    efielddelim->setText(o.efielddelim);
    equote->setText(o.equote);
    fAsANSI->setChecked(o.fAsANSI);
    enlnummer->setText(o.run.enlnummer);
    // One of the three calls passes true, and that call moves the mark. Qt ignores unchecking the
    // checked button of an exclusive group: going from NUMMER to KURZNAME, the first call does
    // nothing and the second one switches both buttons.
    idx_nummer->setChecked(o.run.index == KdiIndexMode::idx_nummer);
    idx_kurz->setChecked(o.run.index == KdiIndexMode::idx_kurz);
    idx_kurzauto->setChecked(o.run.index == KdiIndexMode::idx_kurzauto);
    ekredfeld->setText(o.run.ekredfeld);
    edebfeld->setText(o.run.edebfeld);
    for (int i = 0; i < 6; ++i)
        kdkat[i]->setChecked(o.run.kdkat[size_t(i)]);
    mKATID->setText(o.run.mKATID);
    vowerwrite->setChecked(o.run.vowerwrite);
    vnewknummer->setChecked(o.run.vnewknummer);
    // setPlainText() discards the undo history and the cursor position, so an unchanged script is
    // left alone. This matters because the method runs after each attempt to load a file.
    if (myTrigger->toPlainText() != o.run.myTrigger) myTrigger->setPlainText(o.run.myTrigger);
    if (myTriggerKurz->toPlainText() != o.run.myTriggerKurz) myTriggerKurz->setPlainText(o.run.myTriggerKurz);
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() {
    // Only a successful start brings the first tab to the front. Nothing is reported here
    // otherwise; bStartClick() asks started() again before it runs anything.
    if (fWizard->start()) cPAGE->setCurrentWidget(tabVORSCHAU);
}

void TForm1::fsBitBtn1Click() {
    // The button is disabled during a run, but the handler is public. A load at that moment would
    // replace the rows the run is walking through.
    if (fRun->running()) return;
    // A chooser that is not set counts as cancelled.
    const QString file = chooseImportFile ? chooseImportFile() : QString();
    if (file.isEmpty()) return; // cancelled: the field and the loaded file stay as they are
    loadImportFile(file);
}

void TForm1::eDateiReturnPressed() {
    // Needed although the buttons are disabled: eDatei itself stays enabled during a run, so Enter
    // still arrives here.
    if (fRun->running()) return;
    const QString file = eDatei->text().trimmed();
    if (file.isEmpty()) {
        // Enter in an emptied field loads nothing and puts the name of the loaded file back.
        eDatei->setText(fWizard->loadedFile());
        return;
    }
    loadImportFile(file);
}

// The field and the loaded import table name the same file: after a failed load the field
// names the file that is still loaded.
bool TForm1::loadImportFile(const QString& file) {
    // First, so that loadFile() works with the delimiter, quote and character set now on screen,
    // and so that writing the options back further down does not undo the user's entries.
    optionsFromControls();
    eDatei->setText(file);
    bool loaded = true;
    try {
        fWizard->loadFile(file);
    } catch (const std::exception& e) {
        loaded = false;
        qz::ui::showError(qz::rtl::messageOf(e));
    }
    // Also after a failed load: the controls then show whatever the options hold now.
    controlsFromOptions();
    // Has to follow controlsFromOptions(), which has just put the option's file name into the
    // field.
    eDatei->setText(fWizard->loadedFile());
    showLoadedFile();
    return loaded;
}

void TForm1::showLoadedFile() {
    // The model is refreshed before the columns are measured; otherwise they would be fitted to
    // the previous file.
    fsDBGrid1->gridModel()->refresh();
    fitPreviewColumns(*fsDBGrid1);
    fsDBGrid2->gridModel()->refresh();
    // Emptied first, or the names of each further file would be added to those of the last one.
    listImportfelder->clear();
    listImportfelder->addItems(fWizard->importFieldNames());
    const QString misfits = fWizard->misfitText();
    lMisfits->setText(misfits);
    lMisfits->setVisible(!misfits.isEmpty());
    showCurrentSource();
    showSideScripts();
}

void TForm1::listImportfelderDblClick() {
    QListWidgetItem* item = listImportfelder->currentItem();
    // No current item means nothing to assign.
    if (!item) return;
    try {
        fWizard->assignSource(item->text());
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
    // Runs after an error too, so eQuelle shows what the mapping row really holds.
    showCurrentSource();
}

void TForm1::bQuelleClick() {
    try {
        // After an error this handler does not reset the box, so it does not itself remove the
        // text the user typed.
        fWizard->assignSource(eQuelle->text());
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
}

void TForm1::showCurrentSource() {
    auto* t = fWizard->tfelder();
    // Reading vquelle needs an open table with a current row. Without one the box is emptied and
    // disabled together with its button.
    const bool has = t->active() && !t->isEmpty();
    eQuelle->setEnabled(has);
    bQuelle->setEnabled(has);
    // Replaces text that was typed but not yet taken over, for example when the data source
    // reports a change.
    eQuelle->setText(has ? t->fieldByName(QStringLiteral("vquelle"))->asString() : QString());
}

void TForm1::bsavefieldsClick() {
    if (fRun->running()) return;
    // The settings are saved from the options, so the controls have to be copied there first.
    optionsFromControls();
    try {
        fWizard->saveSettings();
        // Inside the try block on purpose: if saving throws, the user stays on the mapping tab.
        cPAGE->setCurrentWidget(tabSTART);
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
}

void TForm1::showSideScripts() {
    const QString text = fWizard->sideScriptsText();
    lSideScripts->setText(text);
    lSideScripts->setVisible(!text.isEmpty());
}

void TForm1::showProgress(int done, int rows) {
    // A range of 0 to 0 would turn the bar into a busy indicator. For an empty file the range is
    // therefore 0 to 1 with the value 0.
    pProgress->setRange(0, std::max(rows, 1));
    pProgress->setValue(done);
    lProgress->setText(QStringLiteral("Zeile %1 von %2").arg(done).arg(rows));
}

void TForm1::logRunStart() {
    qz::ui::appendLogLine(
        *elog, QStringLiteral("---------- Importvorgang %1: %2 ----------")
                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                        fWizard->loadedFile()));
}

// Called by the run when it begins and ends. It shows the bar but does not hide it, so after a run
// the last position stays readable until the next start or hideProgress().
void TForm1::setRunning(bool running) {
    if (running) {
        // The bar starts from nothing, not where the last run ended.
        auto* rows = fWizard->timport();
        // Zero rows when the import table is closed, since only an open table is asked for its
        // count.
        showProgress(0, rows->active() ? rows->recordCount() : 0);
        pProgress->show();
        lProgress->show();
    }
    bStart->setVisible(!running);
    bAbort->setVisible(running);
    fsBitBtn1->setEnabled(!running);
    bsavefields->setEnabled(!running);
}

// The checks run from the cheapest to those that ask the user, and each one that fails returns
// before the run is touched. The options are taken over first, so they match the controls even if
// the start is refused.
void TForm1::bStartClick() {
    if (fRun->running()) return;
    optionsFromControls();
    if (!fWizard->started()) {
        qz::ui::showError(fWizard->noConnectionText());
        return;
    }
    if (fWizard->loadedFile().isEmpty() || !fWizard->timport()->active()) {
        qz::ui::showError(QStringLiteral("Es ist keine Importdatei geladen."));
        return;
    }
    // The run imports the loaded table, not the file named in the field. If "b.csv" was typed
    // while "a.csv" is loaded, starting would import a.csv under the wrong name on screen.
    if (eDatei->text().trimmed() != fWizard->loadedFile()) {
        // Both names go into one arg() call, which fills the two places in a single pass; a file
        // name that itself contains "%2" is shown unchanged.
        qz::ui::showError(QStringLiteral("Die Datei \"%1\" ist nicht geladen; mit Enter oder \"suchen ...\" "
                                         "laden, geladen ist \"%2\".")
                              .arg(eDatei->text().trimmed(), fWizard->loadedFile()));
        return;
    }
    // Lines whose values do not fit the header would land in other fields: the user decides.
    const QString misfits = fWizard->misfitText();
    if (!misfits.isEmpty() &&
        qz::ui::messageDlg(misfits + QStringLiteral("\n\nSoll die Datei trotzdem importiert werden?"),
                           qz::ui::MsgDlgType::Confirmation, qz::ui::mbYesNo,
                           qz::ui::mrNo) != qz::ui::mrYes) {
        const int n = fWizard->rowCheck().misfits;
        // A start the user declines is also written to the log, unlike the errors above, which
        // only show a box. One line gets the singular wording, any other number the plural.
        refuseStart(n == 1 ? QStringLiteral("Import nicht gestartet: 1 Zeile passt nicht zur Kopfzeile.")
                           : QStringLiteral("Import nicht gestartet: %1 Zeilen passen nicht zur "
                                            "Kopfzeile.")
                                 .arg(n));
        return;
    }
    // Scripts that came with the file run with the program's rights: the user sees them first.
    if (!fWizard->sideScripts().isEmpty() && !fWizard->sideScriptsConfirmed()) {
        const int answer =
            qz::ui::messageDlg(fWizard->sideScriptsText() +
                                   QStringLiteral("\n\nSollen diese Skripte beim Import ausgeführt werden?"),
                               qz::ui::MsgDlgType::Confirmation, qz::ui::mbYesNo, qz::ui::mrNo);
        if (answer != qz::ui::mrYes) {
            refuseStart(QStringLiteral("Import nicht gestartet: die Skripte der Importdatei sind nicht "
                                       "freigegeben."));
            return;
        }
        // Recorded only after Yes, so a declined start asks again next time.
        fWizard->confirmSideScripts();
    }
    // Before run(), so that the separator stands above the lines this run logs, including a
    // refusal because of a script error.
    logRunStart();
    fRun->run(fWizard->options().run); // shows the bar through onRunningChanged once it starts
    // The run refuses to start when a script does not compile and then never reports that it is
    // running. Without this the bar of an earlier run would remain beside the new log entry.
    if (!fRun->started()) hideProgress();
    // Returns the buttons to their idle state on both paths, whether the run ended or never began.
    setRunning(false);
}

void TForm1::refuseStart(const QString& line) {
    logRunStart();
    qz::ui::appendLogLine(*elog, line);
    hideProgress();
}

void TForm1::hideProgress() {
    // Value and text are cleared as well as hidden, so no old position is left in them.
    pProgress->reset();
    lProgress->clear();
    pProgress->hide();
    lProgress->hide();
}

void TForm1::bAbortClick() {
    // The click gets here because the run handles window events after each row it completes. Its
    // loop then looks at the abort flag and commits the open batch, so rows written before the
    // abort stay in the database.
    fRun->abort();
}
