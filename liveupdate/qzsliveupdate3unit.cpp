/*
 * Shows the live update in a window of wizard pages and leaves the decisions to LiveUpdateWizard.
 * The constructor builds the widgets once; after that refresh() copies the wizard's page, buttons,
 * bars and log into them whenever onChanged fires, while clicks go the other way as calls on the
 * wizard. The settings fields are outside refresh(): readSettingsPage() and writeSettingsPage()
 * carry them across at chosen moments, and swapping their order around a wizard call would lose
 * edits or show old values. FormCreate() has to run after construction and before the window is
 * shown, and closeEvent() hands the last field values to FormClose().
 */
#include "liveupdate/qzsliveupdate3unit.h"

#include "liveupdate/wizard_widget.h"
#include "platform/ui/error_report.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Both progress bars use this as their fixed range, and barValue() scales to it.
constexpr int kBarSteps = 1000; // bars show per mille: byte counts pass the range of int
constexpr int kStartUpdateWidth = 220;

// Position 512 of max 2048 gives 512 * 1000 / 2048 = 250, a quarter of the bar. A position beyond
// max is held at 1000, and a max of zero or less gives 0 instead of a division by zero.
int barValue(const LiveUpdateWizard::Bar& b) {
    if (b.max <= 0) return 0;
    return int(qBound<qint64>(0, b.position * kBarSteps / b.max, qint64(kBarSteps)));
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

} // namespace

TQZUpdate::TQZUpdate(const QString& vprogramFile, qz::rtl::Component* AOwner) : TqzForm(AOwner) {
    const QString program = vprogramFile.isEmpty() ? QCoreApplication::applicationFilePath() : vprogramFile;
    fWizard = std::make_unique<LiveUpdateWizard>(program, component());
    // The wizard has no window of its own, so its questions come back through this callback. False
    // means nobody can be asked or the user cancelled; value then still holds the default it came
    // with.
    fWizard->askInput = [this](const QString& caption, const QString& prompt, QString& value, bool secret) {
        if (!qz::ui::canAskUser()) return false;
        bool ok = false;
        const QString answer = QInputDialog::getText(
            this, caption, prompt, secret ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
        if (ok) value = answer;
        return ok;
    };
    // Has to precede buildPages(), which takes windowTitle() as the first page's header.
    setWindowTitle(QStringLiteral("LiveUpdate für Norquell ERP"));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    set_form_globaltranslatestrings([this](const QString& vid) { return fWizard->translator().lookup(vid); });
    set_form_globaltranslatestrings_starteditor([this] { translate_editor(); });
    set_form_globalmessagedlg([this](const QString& t, qz::ui::MsgDlgType ty, int b, int h, const QString& c,
                                     int d, int l) { return qzMessageDlg(t, ty, b, h, c, d, l); });
    buildPages();
    // Connected only after buildPages(), because refresh() writes to nearly all of the widgets.
    // Its own check covers just fWizardWidget, which is the first one created.
    fWizard->onChanged = [this] { refresh(); };
    connect(&fWizard->translator(), &qz::translate::Translator::languageChanged, this,
            &TQZUpdate::siLangRT_QZUpdateChangeLanguage);
    siLangRT_QZUpdateChangeLanguage();
    refresh();
}

TQZUpdate::~TQZUpdate() {
    // The wizard is a member and outlives this body. Without the callback, nothing it still
    // reports while being destroyed can reach refresh() in a window that is half gone.
    fWizard->onChanged = nullptr;
}

QString TQZUpdate::dotranslate(const QString& vid) const {
    return fWizard->translator().translate(vid);
}

void TQZUpdate::translate_editor() {
    // The dictionary is a text file (erp3.sib): it is edited with a text editor.
}

// The form's message callback passes seven arguments; the last four have no use here and are
// dropped.
int TQZUpdate::qzMessageDlg(const QString& vtext, qz::ui::MsgDlgType vtype, int vbuttons, int, const QString&,
                            int, int) {
    return qz::ui::messageDlg(vtext, vtype, vbuttons, qz::ui::mrNone);
}

// Labels created with an empty text, and the two licence buttons, get their wording from
// siLangRT_QZUpdateChangeLanguage(), so that a language change can replace it. The German texts
// given here stay as they are, apart from the titles and headers set again there.
void TQZUpdate::buildPages() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fWizardWidget = new TqzWizardWidget(this);
    layout->addWidget(fWizardWidget);
    fWizardWidget->setTitle(QStringLiteral("Liveupdate für Norquell ERP"));

    fPageInfo = new QWidget;
    auto* info = new QVBoxLayout(fPageInfo);
    fInfoText = wrappedLabel(QString(), fPageInfo);
    fInfoNotice = wrappedLabel(QString(), fPageInfo);
    fInfoNotice->setStyleSheet(QStringLiteral("color: grey;"));
    info->addWidget(fInfoText);
    info->addStretch(1);
    info->addWidget(fInfoNotice);

    fPageConfig = new QWidget;
    auto* cfg = new QVBoxLayout(fPageConfig);
    fProxyGroup = new QGroupBox(QStringLiteral("PROXY Server Einstellungen"), fPageConfig);
    auto* form = new QFormLayout(fProxyGroup);
    pactive = new QCheckBox(QStringLiteral("Proxy Server aktivieren"), fProxyGroup);
    pserver = new QLineEdit(fProxyGroup);
    pport = new QLineEdit(fProxyGroup);
    puser = new QLineEdit(fProxyGroup);
    ppass = new QLineEdit(fProxyGroup);
    ppass->setEchoMode(QLineEdit::Password);
    form->addRow(pactive);
    form->addRow(QStringLiteral("Proxy-Server:"), pserver);
    form->addRow(QStringLiteral("Port:"), pport);
    form->addRow(QStringLiteral("Proxy-Benutzer:"), puser);
    form->addRow(QStringLiteral("Proxy-Kennwort:"), ppass);
    cfg->addWidget(fProxyGroup);
    cfg->addWidget(new QLabel(QStringLiteral("Script nach Abschluss ausführen:"), fPageConfig));
    finishscript = new QLineEdit(fPageConfig);
    // QLineEdit has no signal for a double click, so eventFilter() catches it and opens the file
    // dialog.
    finishscript->installEventFilter(this);
    cfg->addWidget(finishscript);
    fFinishNote = wrappedLabel(QString(), fPageConfig);
    cfg->addWidget(fFinishNote);
    cfg->addStretch(1);
    auto* cfgButtons = new QHBoxLayout;
    bie_save = new QPushButton(QStringLiteral("Speichern"), fPageConfig);
    bie_abort = new QPushButton(QStringLiteral("Abbrechen"), fPageConfig);
    cfgButtons->addStretch(1);
    cfgButtons->addWidget(bie_save);
    cfgButtons->addWidget(bie_abort);
    cfg->addLayout(cfgButtons);
    // clicked fires for the user's own clicks only. When writeSettingsPage() sets the box nothing
    // fires, which is why its callers run refresh() afterwards.
    connect(pactive, &QCheckBox::clicked, this, &TQZUpdate::pactiveClick);
    connect(bie_save, &QPushButton::clicked, this, &TQZUpdate::bie_saveClick);
    connect(bie_abort, &QPushButton::clicked, this, &TQZUpdate::bie_abortClick);

    fPageSystemInfo = new QWidget;
    auto* sys = new QVBoxLayout(fPageSystemInfo);
    vlabelsystem = wrappedLabel(QString(), fPageSystemInfo);
    vlabelsystem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sys->addWidget(vlabelsystem);
    sys->addStretch(1);

    fPageLizenz = new QWidget;
    auto* lic = new QVBoxLayout(fPageLizenz);
    fLizenzText = new QPlainTextEdit(fPageLizenz);
    fLizenzText->setReadOnly(true);
    lizenzok = new QRadioButton(fPageLizenz);
    lizenzabort = new QRadioButton(fPageLizenz);
    // Declining is the starting choice, so acceptance takes a deliberate click.
    lizenzabort->setChecked(true);
    lic->addWidget(fLizenzText, 1);
    lic->addWidget(lizenzok);
    lic->addWidget(lizenzabort);
    // One connection covers both radio buttons: they share a parent and exclude each other, so
    // choosing lizenzabort switches lizenzok off and arrives here as false.
    connect(lizenzok, &QRadioButton::toggled, this, [this](bool on) { fWizard->lizenzClick(on); });

    fPageDownloads = new QWidget;
    auto* dl = new QVBoxLayout(fPageDownloads);
    fCurrLabel = new QLabel(QStringLiteral("Aktuelles Element:"), fPageDownloads);
    fCurrItem = new QLabel(fPageDownloads);
    currbar = new QProgressBar(fPageDownloads);
    fAllLabel = new QLabel(QStringLiteral("Gesamtfortschritt des Updates:"), fPageDownloads);
    allbar = new QProgressBar(fPageDownloads);
    for (QProgressBar* b : {currbar, allbar})
        b->setRange(0, kBarSteps);
    fLogLabel = new QLabel(QStringLiteral("Protokoll:"), fPageDownloads);
    vLOG = new QPlainTextEdit(fPageDownloads);
    vLOG->setReadOnly(true);
    vLOG->setLineWrapMode(QPlainTextEdit::NoWrap);
    vLOG->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    vLOG->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    babortupdate = new QPushButton(QStringLiteral("Abbrechen"), fPageDownloads);
    auto* head = new QHBoxLayout;
    head->addWidget(fCurrLabel);
    head->addWidget(fCurrItem, 1);
    dl->addLayout(head);
    dl->addWidget(currbar);
    dl->addWidget(fAllLabel);
    dl->addWidget(allbar);
    dl->addWidget(fLogLabel);
    dl->addWidget(vLOG, 1);
    auto* abortRow = new QHBoxLayout;
    abortRow->addStretch(1);
    abortRow->addWidget(babortupdate);
    dl->addLayout(abortRow);
    connect(babortupdate, &QPushButton::clicked, this, &TQZUpdate::babortupdateClick);

    fWizardWidget->addPage(fPageInfo, windowTitle());
    fWizardWidget->addPage(fPageConfig, QString());
    fWizardWidget->addPage(fPageSystemInfo, QString());
    fWizardWidget->addPage(fPageLizenz, QString());
    fWizardWidget->addPage(fPageDownloads, QString());
    connect(fWizardWidget, &TqzWizardWidget::buttonClicked, this, &TQZUpdate::qzWizardButtonClick);
}

// The fields and texts are filled after the wizard's start, since that may change settings,
// caption and history link. Only Terminate gives false, on which main() ends the program; with
// NoRoot the window still opens.
bool TQZUpdate::FormCreate() {
    const LiveUpdateWizard::StartResult r = fWizard->FormCreate();
    writeSettingsPage();
    siLangRT_QZUpdateChangeLanguage();
    refresh();
    return r != LiveUpdateWizard::StartResult::Terminate;
}

// Runs from the constructor, after the start and on each language change. Until the wizard has a
// caption, fixed titles stand in. The Next button is left out because its text depends on the
// wizard's state; the refresh() at the end sets it in the new language.
void TQZUpdate::siLangRT_QZUpdateChangeLanguage() {
    LiveUpdateWizard& w = *fWizard;
    fWizardWidget->button(TqzWizardWidget::btBack)->setText(w.tr(QStringLiteral("back")));
    fWizardWidget->button(TqzWizardWidget::btFinish)->setText(w.tr(QStringLiteral("finish")));
    fWizardWidget->button(TqzWizardWidget::btCustom)->setText(w.tr(QStringLiteral("einstellungen")));
    fWizardWidget->setInfoPanel(w.tr(QStringLiteral("updatehistory")), w.historyLink());
    const QString caption =
        w.caption().isEmpty() ? QStringLiteral("LiveUpdate für Norquell ERP") : w.caption();
    setWindowTitle(caption);
    fWizardWidget->setTitle(w.caption().isEmpty() ? QStringLiteral("Liveupdate für Norquell ERP") : caption);
    fWizardWidget->setPageHeader(fPageInfo, caption);
    fWizardWidget->setPageHeader(fPageConfig, w.tr(QStringLiteral("proxysettings")));
    fWizardWidget->setPageHeader(fPageSystemInfo, w.tr(QStringLiteral("systeminfo")));
    fWizardWidget->setPageHeader(fPageLizenz, w.tr(QStringLiteral("lizenzvereinbarung")));
    fWizardWidget->setPageHeader(fPageDownloads, w.tr(QStringLiteral("startdownloads")));
    fInfoText->setText(w.tr(QStringLiteral("infotext")));
    fInfoNotice->setText(w.tr(QStringLiteral("infonotice")));
    fFinishNote->setText(w.tr(QStringLiteral("finishscriptnote")));
    lizenzok->setText(w.tr(QStringLiteral("lizenzok")));
    lizenzabort->setText(w.tr(QStringLiteral("lizenzabort")));
    refresh();
}

void TQZUpdate::refresh() {
    if (!fWizardWidget) return;
    LiveUpdateWizard& w = *fWizard;
    using Page = LiveUpdateWizard::Page;
    QWidget* page = fPageInfo;
    switch (w.page()) {
    case Page::pageInfo:
        page = fPageInfo;
        break;
    case Page::pageConfig:
        page = fPageConfig;
        break;
    case Page::pageSystemInfo:
        page = fPageSystemInfo;
        break;
    case Page::pageLizenzvereinbarung:
        page = fPageLizenz;
        break;
    case Page::pageStartDownloads:
        page = fPageDownloads;
        break;
    }
    if (fWizardWidget->currentPage() != page) fWizardWidget->setCurrentPage(page);
    QPushButton* next = fWizardWidget->button(TqzWizardWidget::btNext);
    next->setText(w.tr(w.nextCaptionId()));
    // The "startupdate" caption gets a wider button than the usual one.
    next->setFixedWidth(w.nextCaptionId() == QLatin1String("startupdate") ? kStartUpdateWidth
                                                                          : TqzWizardWidget::kButtonWidth);
    // Next stays off on the download page, whatever the wizard's own flag says.
    next->setEnabled(w.nextEnabled() && w.page() != Page::pageStartDownloads);
    fWizardWidget->button(TqzWizardWidget::btBack)->setEnabled(w.backEnabled());
    fWizardWidget->button(TqzWizardWidget::btFinish)->setEnabled(w.finishEnabled());
    fWizardWidget->button(TqzWizardWidget::btCustom)->setVisible(w.page() == Page::pageInfo);
    vlabelsystem->setText(w.vlabelsystem());
    // Setting the text again would throw the reader back to the top and drop the selection, so it
    // is replaced only when it differs.
    if (fLizenzText->toPlainText() != w.agreementText()) fLizenzText->setPlainText(w.agreementText());
    // Brings the buttons back in line when the wizard no longer holds an acceptance. Checking
    // lizenzabort switches lizenzok off, which calls lizenzClick(false) and may lead back into
    // refresh(); that inner run finds lizenzok unchecked and does not repeat the step.
    if (w.page() == Page::pageLizenzvereinbarung && !w.lizenzok() && lizenzok->isChecked())
        lizenzabort->setChecked(true);
    fCurrItem->setText(w.currbar().text);
    currbar->setValue(barValue(w.currbar()));
    allbar->setValue(barValue(w.allbar()));
    babortupdate->setEnabled(w.abortEnabled());
    const QStringList& log = w.vLOG();
    // A log shorter than what is on display has been started anew, so the view is emptied and
    // refilled. Otherwise only new lines are added: with 40 shown and 43 in the log, the loop
    // appends entries 40 to 42.
    if (log.size() < fLogShown) {
        vLOG->clear();
        fLogShown = 0;
    }
    for (; fLogShown < log.size(); ++fLogShown)
        vLOG->appendPlainText(log.at(fLogShown));
    // Follows the check box and not the stored setting, so the proxy fields open up before
    // anything is saved.
    const bool proxyOn = pactive->isChecked();
    for (QLineEdit* e : {pserver, pport, puser, ppass})
        e->setEnabled(proxyOn);
    fProxyGroup->setStyleSheet(proxyOn ? QStringLiteral("QGroupBox { color: teal; }") : QString());
}

// Needed before any wizard call that is to see the user's edits. The port is passed on as typed,
// without a check here.
void TQZUpdate::readSettingsPage() {
    LiveUpdateSettingsPage& s = fWizard->settingsPage();
    s.pactive = pactive->isChecked();
    s.pserver = pserver->text();
    s.pport = pport->text();
    s.puser = puser->text();
    s.ppass = ppass->text();
    s.finishscript = finishscript->text();
}

// Overwrites whatever is in the fields, including edits not yet read by readSettingsPage().
void TQZUpdate::writeSettingsPage() {
    const LiveUpdateSettingsPage& s = fWizard->settingsPage();
    pactive->setChecked(s.pactive);
    pserver->setText(s.pserver);
    pport->setText(s.pport);
    puser->setText(s.puser);
    ppass->setText(s.ppass);
    finishscript->setText(s.finishscript);
}

void TQZUpdate::qzWizardButtonClick(int vbutton) {
    qz::ui::reportErrors([&] {
        switch (vbutton) {
        case TqzWizardWidget::btNext:
            fWizard->nextClicked();
            break;
        case TqzWizardWidget::btBack:
            fWizard->backClicked();
            break;
        case TqzWizardWidget::btFinish:
            // Finishing can happen with edits still only in the fields, so they are handed over
            // first. The window closes only if the wizard agrees.
            readSettingsPage();
            if (fWizard->finishClicked()) close();
            break;
        case TqzWizardWidget::btCustom:
            fWizard->customButtonClick();
            // The settings page opens with the wizard's values, not with leftovers from an earlier
            // visit.
            writeSettingsPage();
            break;
        default:
            break;
        }
    });
    // Kept outside the wrapped block, so the window is updated after the error handling too.
    refresh();
}

void TQZUpdate::bie_saveClick() {
    qz::ui::reportErrors([&] {
        readSettingsPage();
        fWizard->bie_saveClick();
        // Written back so that the fields show what the wizard holds after saving.
        writeSettingsPage();
    });
    refresh();
}

// Deliberately without readSettingsPage(): the edits never reach the wizard, and its values
// replace them in the fields.
void TQZUpdate::bie_abortClick() {
    fWizard->bie_abortClick();
    writeSettingsPage();
    refresh();
}

void TQZUpdate::babortupdateClick() {
    fWizard->babortupdateClick();
}

void TQZUpdate::pactiveClick() {
    refresh();
}

void TQZUpdate::finishscriptDblClick() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Script nach Abschluss"), finishscript->text(),
        QStringLiteral("All Files (*);;Batch Files (*.bat *.sh);;Cmd Files (*.cmd);;"
                       "Applications (*)"));
    // A cancelled dialog returns an empty name, and the present entry is then kept.
    if (!file.isEmpty()) finishscript->setText(file);
}

bool TQZUpdate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == finishscript && event->type() == QEvent::MouseButtonDblClick) {
        finishscriptDblClick();
        // Ends the event here, so the field does not also select the word under the mouse.
        return true;
    }
    return TqzForm::eventFilter(watched, event);
}

void TQZUpdate::closeEvent(QCloseEvent* event) {
    // The flag is set before FormClose() runs, so a second close event, even one arriving during
    // that call, goes straight to the base class and the closing work is done once. The fields are
    // read first because FormClose() can only see what the wizard holds.
    if (!fClosing) {
        fClosing = true;
        readSettingsPage();
        qz::ui::reportErrors([&] { fWizard->FormClose(); });
    }
    TqzForm::closeEvent(event);
}
