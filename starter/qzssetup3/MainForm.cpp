/*
 * Builds the setup window in code and moves data between its controls and the wizard fSetup, which
 * holds the configuration list, the fields of the selected configuration and the server settings.
 * The constructor only creates controls and texts; FormCreate() then loads the data and shows it.
 * Buttons first copy the controls into the wizard where the wizard needs them, then call it, then
 * show its state again. Refilling the list is bracketed by fFilling so that it does not count as a
 * choice by the user. Closing the window asks once whether to save the settings and the selected
 * configuration.
 */
#include "starter/qzssetup3/MainForm.h"

#include "platform/ui/error_report.h"
#include "platform/ui/program_language.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kSetupFrame = 10;
constexpr int kKeyColumnWidth = 308;
constexpr int kValueColumnWidth = 142;
constexpr int kBrowseButtonPadding = 20;
} // namespace

TQZ3SU::TQZ3SU(const QString& vdictionaryFile, qz::rtl::Component* AOwner) : TqzForm(AOwner) {
    // Comes first because the texts set by retranslate() at the end need the dictionary and the
    // language.
    fSetup.loadLanguage(vdictionaryFile);
    // The callback holds this form's pointer and reads its wizard, so it must not be called once
    // the form is gone.
    set_form_globaltranslatestrings([this](const QString& vid) { return fSetup.translator().lookup(vid); });
    // Only text, type and buttons are passed on. The other four arguments are dropped, and mrNone
    // is handed over in place of a default answer.
    set_form_globalmessagedlg([](const QString& t, qz::ui::MsgDlgType ty, int b, int, const QString&, int,
                                 int) { return qz::ui::messageDlg(t, ty, b, qz::ui::mrNone); });
    setWindowTitle(QStringLiteral("Norquell ERP - DB Connection Setup"));
    setToolTip(windowTitle());
    setFixedSize(kClientWidth, kClientHeight);
    // Qt draws a style sheet's background and border on a plain QWidget subclass only with this
    // attribute. The class name as selector keeps the border off the child controls.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("TQZ3SU { background: white; border: %1px solid black; }").arg(kSetupFrame));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    // The border is painted inside the client area, so the margins include it: 10 + 8 = 18 pixels
    // at the sides and 10 + 6 = 16 at top and bottom.
    outer->setContentsMargins(kSetupFrame + 8, kSetupFrame + 6, kSetupFrame + 8, kSetupFrame + 6);
    fHeading = new QLabel(QStringLiteral("DB Connection Setup"), this);
    QFont hf = fHeading->font();
    hf.setPointSize(hf.pointSize() + 6);
    hf.setBold(true);
    fHeading->setFont(hf);
    fHeading->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fHeading, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu;
        const char* names[3] = {"Deutsch", "Türkce", "English"};
        // The tag is the language number for the translator, 1 to 3, while the array counts from
        // 0. It is captured by value because the loop variable is gone when the action fires.
        for (int tag = 1; tag <= 3; ++tag)
            connect(menu.addAction(QString::fromUtf8(names[tag - 1])), &QAction::triggered, this,
                    [this, tag] { Deutsch1Click(tag); });
        // exec() returns only when the menu closes, so the local menu outlives the choice made in
        // it.
        menu.exec(fHeading->mapToGlobal(p));
    });
    outer->addWidget(fHeading);

    // The pages are reached by position alone, in the order they are added: user and computer 0,
    // configurations 1, server settings 2.
    fPage = new QStackedWidget(this);
    outer->addWidget(fPage, 1);

    auto* tab00 = new QWidget;
    auto* l0 = new QFormLayout(tab00);
    vwinuser = new QLabel(tab00);
    vwinpc = new QLabel(tab00);
    fUserLabel = new QLabel(tab00);
    fPcLabel = new QLabel(tab00);
    l0->addRow(fUserLabel, vwinuser);
    l0->addRow(fPcLabel, vwinpc);
    l0->addRow(QStringLiteral("TOTAL RAM:"), new QLabel(QStringLiteral("[..]"), tab00));
    l0->addRow(QStringLiteral("FREE RAM:"), new QLabel(QStringLiteral("[..]"), tab00));
    fIntro = new QLabel(tab00);
    fIntro->setWordWrap(true);
    l0->addRow(fIntro);
    fPage->addWidget(tab00);

    auto* tab01 = new QWidget;
    auto* l1 = new QHBoxLayout(tab01);
    auto* left = new QVBoxLayout;
    vSETUPBOX = new QListWidget(tab01);
    left->addWidget(vSETUPBOX, 1);
    auto* listButtons = new QHBoxLayout;
    auto* bNew = fNewButton = new QPushButton(tab01);
    auto* bSave = fSaveButton = new QPushButton(tab01);
    auto* bDel = fDeleteButton = new QPushButton(tab01);
    for (QPushButton* b : {bNew, bSave, bDel})
        listButtons->addWidget(b);
    left->addLayout(listButtons);
    l1->addLayout(left, 1);
    auto* f1 = new QFormLayout;
    econfig_description = new QLineEdit(tab01);
    sQZROOT = new QLineEdit(tab01);
    sQZROOT->setObjectName(QStringLiteral("sQZROOT"));
    // The whole path as the field's own hint (without one it would show the window's).
    connect(sQZROOT, &QLineEdit::textChanged, sQZROOT,
            [this](const QString& text) { sQZROOT->setToolTip(text); });
    auto* browse = fBrowseButton = new QPushButton(QStringLiteral("..."), tab01);
    // The width follows the font: the width of the three dots plus 20 pixels.
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(browse->text()) + kBrowseButtonPadding);
    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(sQZROOT, 1);
    rootRow->addWidget(browse);
    valocal = new QCheckBox(tab01);
    varemote = new QCheckBox(QStringLiteral("LAN-SERVER"), tab01);
    vaAIS = new QCheckBox(QStringLiteral("AIS (Test)"), tab01);
    vaCompression = new QCheckBox(QStringLiteral("Compression?"), tab01);
    vaREMOTEPORT = new QLineEdit(tab01);
    vaCOMMtype = new QComboBox(tab01);
    // The position in this list is the stored value: it travels as vaCOMMtype into ads_commtype,
    // so ctAdsTCPIP is 2. Inserting or reordering entries would change the meaning of saved
    // configurations; add new ones at the end.
    vaCOMMtype->addItems({QStringLiteral("ctAdsDefault"), QStringLiteral("ctAdsUDPIP"),
                          QStringLiteral("ctAdsTCPIP"), QStringLiteral("ctAdsIPX"),
                          QStringLiteral("ctAdsTLS")});
    fDescriptionLabel = new QLabel(tab01);
    fCommLabel = new QLabel(tab01);
    f1->addRow(fDescriptionLabel, econfig_description);
    // The root folder gets the page's whole width, under its label.
    f1->addRow(new QLabel(QStringLiteral("QZROOT:"), tab01));
    f1->addRow(rootRow);
    f1->addRow(valocal);
    f1->addRow(varemote);
    f1->addRow(vaAIS);
    f1->addRow(vaCompression);
    f1->addRow(QStringLiteral("Port:"), vaREMOTEPORT);
    f1->addRow(fCommLabel, vaCOMMtype);
    l1->addLayout(f1, 2);
    fPage->addWidget(tab01);
    connect(bNew, &QPushButton::clicked, this, &TQZ3SU::bsu_NEUClick);
    connect(bSave, &QPushButton::clicked, this, &TQZ3SU::bSU_SaveClick);
    connect(bDel, &QPushButton::clicked, this, &TQZ3SU::bSU_DelClick);
    connect(browse, &QPushButton::clicked, this, &TQZ3SU::button_qzrootClick);
    // The signal also fires when code changes the current row, not just on a click; fFilling tells
    // the two apart.
    connect(vSETUPBOX, &QListWidget::currentRowChanged, this, &TQZ3SU::vSETUPBOXChange);

    auto* tab03 = new QWidget;
    auto* l3 = new QVBoxLayout(tab03);
    eadsfile = new QLineEdit(tab03);
    eadsfile->setReadOnly(true);
    // Starts without rows; showGrid() sets as many as the wizard has settings.
    vADSS = new QTableWidget(0, 2, tab03);
    vADSS->setColumnWidth(0, kKeyColumnWidth);
    vADSS->setColumnWidth(1, kValueColumnWidth);
    vADSS->verticalHeader()->hide();
    l3->addWidget(eadsfile);
    l3->addWidget(vADSS, 1);
    fPage->addWidget(tab03);

    auto* buttons = new QHBoxLayout;
    auto* bBack = fBackButton = new QPushButton(this);
    auto* bNext = fNextButton = new QPushButton(this);
    auto* bEnd = fEndButton = new QPushButton(this);
    auto* bDone = fDoneButton = new QPushButton(this);
    buttons->addWidget(bEnd);
    buttons->addStretch(1);
    buttons->addWidget(bBack);
    buttons->addWidget(bNext);
    buttons->addWidget(bDone);
    outer->addLayout(buttons);
    fNotice = new QLabel(this);
    fNotice->setStyleSheet(QStringLiteral("color: grey;"));
    outer->addWidget(fNotice);
    connect(bBack, &QPushButton::clicked, this, &TQZ3SU::bZURUCKClick);
    connect(bNext, &QPushButton::clicked, this, &TQZ3SU::BWEITERClick);
    // Both buttons only close the window, so either way closeEvent() asks the same question about
    // saving.
    connect(bEnd, &QPushButton::clicked, this, &QWidget::close);
    connect(bDone, &QPushButton::clicked, this, &QWidget::close);
    // Must stay after the last control is created, since it sets texts through the member pointers
    // without testing them.
    retranslate();
}

// Sets every text that depends on the language, and nothing the user has entered, so it can run
// again at any time after construction. A new translated control needs its line here, or it keeps
// its old text after a language change.
void TQZ3SU::retranslate() {
    fIntro->setText(fSetup.tr(QStringLiteral("su_intro")));
    fNotice->setText(fSetup.tr(QStringLiteral("su_notice")));
    // The German text stands where the dictionary has none (a program folder without it).
    const auto tr = [this](const char* vid, const char* vgerman) {
        // The raw lookup is used because its empty answer selects the German text: without an
        // entry for su_new the button reads "NEU". The German text is decoded as UTF-8 for its
        // umlauts; the ids are plain ASCII.
        const QString text = fSetup.translator().lookup(QString::fromLatin1(vid));
        return text.isEmpty() ? QString::fromUtf8(vgerman) : text;
    };
    fUserLabel->setText(tr("su_username", "BENUTZERNAME:"));
    fPcLabel->setText(tr("su_computername", "COMPUTERNAME:"));
    fNewButton->setText(tr("su_new", "NEU"));
    fSaveButton->setText(tr("su_save", "SPEICHERN"));
    fDeleteButton->setText(tr("su_delete", "LÖSCHEN"));
    fBrowseButton->setToolTip(tr("su_browsehint", "QZROOT Verzeichnis suchen ..."));
    valocal->setText(tr("su_local", "LOKAL"));
    fDescriptionLabel->setText(tr("su_description", "Beschreibung:"));
    fCommLabel->setText(tr("su_commtype", "Kommunikation:"));
    vADSS->setHorizontalHeaderLabels({tr("su_gridkey", "BESCHREIBUNG"), tr("su_gridvalue", "WERT")});
    fBackButton->setText(tr("su_back", "<< ZURÜCK"));
    fNextButton->setText(tr("su_next", "WEITER >>"));
    fEndButton->setText(tr("su_end", "BEENDEN"));
    fDoneButton->setText(tr("su_finish", "FERTIGSTELLEN"));
}

// Call it after construction and before the user works with the window. START() has to run first,
// because everything below copies what it loaded.
void TQZ3SU::FormCreate() {
    fSetup.START();
    vwinuser->setText(fSetup.vwinuser());
    vwinpc->setText(fSetup.vwinpc());
    eadsfile->setText(fSetup.eadsfile());
    showGrid();
    fFilling = true;
    vSETUPBOX->clear();
    vSETUPBOX->addItems(fSetup.vSETUPBOX());
    vSETUPBOX->setCurrentRow(fSetup.selectedIndex());
    fFilling = false;
    // Needed here because the list's change handler was held off while filling.
    showFields();
    fPage->setCurrentIndex(0);
}

// The counterpart of readFields(): a field added to one must be added to the other, or saving
// would write a value the user never saw or lose one that was typed.
void TQZ3SU::showFields() {
    const TqzSetupConfigFields& f = fSetup.fields();
    econfig_description->setText(f.econfig_description);
    sQZROOT->setText(f.sQZROOT);
    sQZROOT->setCursorPosition(0); // a path too long for the field shows where it begins
    valocal->setChecked(f.valocal);
    varemote->setChecked(f.varemote);
    vaAIS->setChecked(f.vaAIS);
    vaCompression->setChecked(f.vaCompression);
    vaREMOTEPORT->setText(f.vaREMOTEPORT);
    vaCOMMtype->setCurrentIndex(f.vaCOMMtype);
}

// Writes straight into the wizard's fields through the reference. It has to run before each wizard
// call that works on what is typed, since the wizard never looks at the controls.
void TQZ3SU::readFields() {
    TqzSetupConfigFields& f = fSetup.fields();
    // The name has no edit field of its own; it comes from the selected row. Without a selection
    // the wizard's name stays.
    if (vSETUPBOX->currentItem()) f.name = vSETUPBOX->currentItem()->text();
    f.econfig_description = econfig_description->text();
    f.sQZROOT = sQZROOT->text();
    f.valocal = valocal->isChecked();
    f.varemote = varemote->isChecked();
    f.vaAIS = vaAIS->isChecked();
    f.vaCompression = vaCompression->isChecked();
    // Kept as text here; SUSpeichern() turns it into a number.
    f.vaREMOTEPORT = vaREMOTEPORT->text();
    f.vaCOMMtype = vaCOMMtype->currentIndex();
}

void TQZ3SU::showGrid() {
    const auto& rows = fSetup.vADSS();
    vADSS->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        // The table takes ownership of the item and deletes the one it replaces, so showing the
        // grid again leaks nothing.
        vADSS->setItem(i, 0, new QTableWidgetItem(rows.at(i).first));
        vADSS->setItem(i, 1, new QTableWidgetItem(rows.at(i).second));
    }
}

// Matches table row i to setting i by position, so the table must not be sorted. Only the value
// column is read; the keys stay as they were loaded.
void TQZ3SU::readGrid() {
    auto& rows = fSetup.vADSS();
    // Stops at the shorter of the two, and a cell without an item leaves its setting unchanged.
    for (int i = 0; i < rows.size() && i < vADSS->rowCount(); ++i)
        if (QTableWidgetItem* it = vADSS->item(i, 1)) rows[i].second = it->text();
}

void TQZ3SU::BWEITERClick() {
    // Stays on the last page: with three pages, index 2 gives min(3, 2) = 2.
    fPage->setCurrentIndex(qMin(fPage->currentIndex() + 1, fPage->count() - 1));
}
void TQZ3SU::bZURUCKClick() {
    // Stays on the first page: index 0 gives max(-1, 0) = 0.
    fPage->setCurrentIndex(qMax(fPage->currentIndex() - 1, 0));
}

// Loads the chosen configuration from the settings. Edits not yet saved for the previous one are
// not collected first, so the stored values take their place.
void TQZ3SU::vSETUPBOXChange() {
    if (fFilling) return;
    fSetup.select(vSETUPBOX->currentRow());
    showFields();
}

void TQZ3SU::bsu_NEUClick() {
    qz::ui::reportErrors([&] {
        // Where nobody can answer, no dialog is opened and no configuration is created.
        if (!qz::ui::canAskUser()) return;
        // Separates Cancel from an empty answer. An empty answer goes on to the wizard, which
        // ignores it.
        bool ok = false;
        const QString answer = QInputDialog::getText(this, fSetup.tr(QStringLiteral("su_newcaption")),
                                                     fSetup.tr(QStringLiteral("su_newprompt")),
                                                     QLineEdit::Normal, QString(), &ok);
        if (!ok) return;
        // The wizard checks the name itself. If it refuses, its list and selection are unchanged
        // and the refill below shows the same rows again.
        fSetup.bsu_NEUClick(answer);
        // Without the flag, clear() would report row -1, select(-1) would store it, and
        // selectedIndex() below would return -1 instead of the new configuration.
        fFilling = true;
        vSETUPBOX->clear();
        vSETUPBOX->addItems(fSetup.vSETUPBOX());
        vSETUPBOX->setCurrentRow(fSetup.selectedIndex());
        fFilling = false;
        showFields();
    });
}

void TQZ3SU::bSU_SaveClick() {
    qz::ui::reportErrors([&] {
        readFields();
        // The argument asks for the success message; errors are shown either way.
        fSetup.SUSpeichern(true);
        // A successful save may have changed the root folder to its resolved form, so the fields
        // are shown again. After an error they still hold what was typed.
        showFields();
    });
}

void TQZ3SU::bSU_DelClick() {
    qz::ui::reportErrors([&] {
        // Takes the name of the selected row, which is the configuration that gets deleted.
        readFields();
        // The question is passed in as a function, so the wizard decides when to ask and the form
        // how. No is the default answer.
        fSetup.bSU_DelClick([](const QString& question) {
            return qz::ui::messageDlg(question, qz::ui::MsgDlgType::Confirmation, qz::ui::mbYesNo,
                                      qz::ui::mrNo) == qz::ui::mrYes;
        });
        // Also runs when the user declined; the fields then show the edits read above again.
        fFilling = true;
        vSETUPBOX->clear();
        vSETUPBOX->addItems(fSetup.vSETUPBOX());
        vSETUPBOX->setCurrentRow(fSetup.selectedIndex());
        fFilling = false;
        showFields();
    });
}

void TQZ3SU::button_qzrootClick() {
    // browseStart() begins at the wizard's root folder, so a path just typed has to be copied
    // there first.
    readFields();
    const QString start = fSetup.browseStart();
    QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Norquell ERP PFADE  -  ") + fSetup.tr(QStringLiteral("su_browsetitle")), start,
        QFileDialog::ShowDirsOnly);
    // Cancel returns an empty string. The start folder is then used and checked like a chosen one.
    if (folder.isEmpty()) folder = start;
    // On refusal the wizard has shown its message and the edit field keeps its text. An accepted
    // folder is only held in the fields until the configuration is saved.
    if (!fSetup.takeRootFolder(folder)) return;
    sQZROOT->setText(fSetup.fields().sQZROOT);
    sQZROOT->setCursorPosition(0);
}

void TQZ3SU::Deutsch1Click(int vtag) {
    fSetup.translator().setLanguage(vtag);
    // Passes on the language the translator now holds, not the tag itself.
    qz::ui::setProgramLanguage(fSetup.translator().language()); // the dialogs' buttons follow
    retranslate();
}

// Returns true when the user chose to save, not as a report on whether the writing worked.
bool TQZ3SU::askAndSaveOnClose() {
    if (qz::ui::messageDlg(fSetup.tr(QStringLiteral("su_closequestion")), qz::ui::MsgDlgType::Confirmation,
                           qz::ui::mbYesNo, qz::ui::mrNo) != qz::ui::mrYes)
        return false;
    // Both reads must come before the two saves, which write only what the wizard holds. The grid
    // belongs to SaveSettings(), the fields to SUSpeichern().
    readGrid();
    readFields();
    fSetup.SaveSettings();
    // False leaves out only the success message; a folder that cannot be found still brings its
    // error.
    fSetup.SUSpeichern(false);
    return true;
}

void TQZ3SU::closeEvent(QCloseEvent* event) {
    if (!fCloseAsked) {
        // Set before the dialog opens, so a further close event, even one arriving while the
        // question is on screen, does not ask again.
        fCloseAsked = true;
        qz::ui::reportErrors([&] { askAndSaveOnClose(); });
    }
    // Reached whatever the answer was: declining skips the saving but does not keep the window
    // open.
    TqzForm::closeEvent(event);
}
