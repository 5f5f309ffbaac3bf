/*
 * Collects the user's choices in check boxes and runs the takeover with them in the GUI thread. A
 * click on the start button first configures the connection from two registry keys, then builds a
 * takeover object for this one run, connects its callbacks to the log and the bar, copies the
 * check boxes into the options and calls run(). Events are processed during the run, so fRunning
 * is shared by the start handler and closeEvent() to refuse a second start and the closing of the
 * window.
 */
#include "legacy/QZSVRAX2DATEN/Unit1.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/qzAdsTable.h"
#include "platform/registry/registry.h"
#include "platform/ui/error_report.h"
#include "platform/ui/log_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TQZD::TQZD(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Datenuebernahme von Norquell VRAX2 >> Norquell VRAX3"));
    QZConnection = new tqzAdsConnection();
    auto* layout = new QVBoxLayout(this);
    auto* settings = new QGroupBox(QStringLiteral("EINSTELLUNGEN / VORGABEN"), this);
    auto* sl = new QVBoxLayout(settings);
    // Adds a check box to the layout at once, so the order of the calls below is the order on
    // screen. The texts contain umlauts and are therefore converted from UTF-8.
    auto box = [&](const char* text, bool on) {
        auto* c = new QCheckBox(QString::fromUtf8(text), settings);
        c->setChecked(on);
        sl->addWidget(c);
        return c;
    };
    wkunden = box("KUNDENDATEN ÜBERNEHMEN", true);
    wlander = box("LÄNDERDATEN ÜBERNEHMEN", true);
    wvpcodes = box("VERPACKUNGSCODES ÜBERNEHMEN", true);
    wtarife = box("TARIFE ÜBERNEHMEN", true);
    wincoterms = box("INCOTERMS ÜBERNEHMEN", true);
    wzollamter = box("ZOLLÄMTER ÜBERNEHMEN", true);
    wwahrungen = box("WÄHRUNGS-ARTEN ÜBERNEHMEN", true);
    wlkw = box("LKW / FAHRER ÜBERNEHMEN", true);
    wPOSTIONEN = box("AUFTRAGSDATEN ÜBERNEHMEN", true);
    vDEBUG = box("FEHLER MELDEN", true);
    vOK = box("ERFOLG MELDEN", true);
    // Not part of the takeover options: setupConnection() reads it to switch the login prompt.
    wdblogin = box("DB LOGIN", false);
    layout->addWidget(settings);

    auto* logBox = new QGroupBox(QStringLiteral("ÜBERTRAGUNGS PROTOKOLL"), this);
    auto* ll = new QVBoxLayout(logBox);
    vLOG = new QPlainTextEdit(logBox);
    vLOG->setReadOnly(true);
    ll->addWidget(vLOG);
    layout->addWidget(logBox, 1);
    vBAR = new QProgressBar(this);
    vBAR->hide();
    layout->addWidget(vBAR);
    auto* buttons = new QHBoxLayout();
    bSTART = new QPushButton(QStringLiteral("DATENUEBERNAHME STARTEN"), this);
    bEXIT = new QPushButton(QStringLiteral("BEENDEN"), this);
    buttons->addWidget(bSTART);
    buttons->addWidget(bEXIT);
    layout->addLayout(buttons);
    resize(560, 720);

    connect(bSTART, &QPushButton::clicked, this, [this] { qz::ui::reportErrors([this] { bSTARTClick(); }); });
    // Goes through close(), so the check in closeEvent() applies to this button as well as to the
    // window frame.
    connect(bEXIT, &QPushButton::clicked, this, [this] { close(); });
}

TQZD::~TQZD() {
    delete QZConnection;
}

// Disabling the exit button does not stop a close request from the window frame, which can arrive
// while the run processes events. It is dropped here until fRunning is false again.
void TQZD::closeEvent(QCloseEvent* event) {
    if (fRunning) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

QString TQZD::settingsKey() {
    return QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\QZSVRAX2DATEN");
}

// Reads two places: the database path comes from the ERP settings key, the password and the source
// folder from this tool's own key. Returns the source folder, which is empty when the key or the
// value does not exist.
QString TQZD::setupConnection() {
    QZConnection->close();
    QZConnection->setLoginPrompt(wdblogin->isChecked());
    QZConnection->setAliasName(QString());
    QZConnection->setServerTypes(qz::db::Connection::stRemote | qz::db::Connection::stLocal |
                                 qz::db::Connection::stInternet);
    QZConnection->setUserName(QStringLiteral("ADSSYS"));
    QZConnection->setPassword(QString());
    // Registry errors are not caught here: the run ends with them.
    qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
    QString dbpath;
    if (reg.openKeyReadOnly(tqzERPsettings::initKey()) && reg.valueExists(QStringLiteral("DBPATH")))
        dbpath = reg.readString(QStringLiteral("DBPATH"));
    QZConnection->setConnectPath(dbpath);
    QString folder;
    qz::registry::Registry tool(qz::registry::Hive::CurrentUser);
    if (tool.openKeyReadOnly(settingsKey())) {
        if (tool.valueExists(QStringLiteral("AdminPassword")))
            QZConnection->setPassword(tool.readString(QStringLiteral("AdminPassword")));
        if (tool.valueExists(aliasValue())) folder = tool.readString(aliasValue());
    }
    return folder;
}

bool TQZD::bSTARTClick() {
    if (fRunning) return false;
    // Set before the first call that can throw; the normal end and the catch block both clear it.
    fRunning = true;
    // A second click would nest a run, and closing would pull the window from under it.
    bSTART->setEnabled(false);
    bEXIT->setEnabled(false);
    bool ok = false;
    try {
        const QString folder = setupConnection();
        qz::takeover::Vrax2Takeover takeover(*QZConnection, folder);
        takeover.onLog = [this](const QString& line) { qz::ui::appendLogLine(*vLOG, line); };
        takeover.onProgress = [this](int position, int maximum) {
            // A negative maximum counts as 0, so the range never ends below its start.
            vBAR->setRange(0, qMax(0, maximum));
            vBAR->setValue(position);
        };
        takeover.onProgressVisible = [this](bool on) { vBAR->setVisible(on); };
        // Lets the window repaint between rows. Clicks and close requests are delivered here too,
        // which is why the buttons are disabled and fRunning is set beforehand.
        takeover.onRow = [] { QCoreApplication::processEvents(); };
        qz::takeover::Vrax2Options o;
        o.wkunden = wkunden->isChecked();
        o.wlander = wlander->isChecked();
        o.wvpcodes = wvpcodes->isChecked();
        o.wtarife = wtarife->isChecked();
        o.wincoterms = wincoterms->isChecked();
        o.wzollamter = wzollamter->isChecked();
        o.wwahrungen = wwahrungen->isChecked();
        o.wlkw = wlkw->isChecked();
        o.wPOSTIONEN = wPOSTIONEN->isChecked();
        o.vDEBUG = vDEBUG->isChecked();
        o.vOK = vOK->isChecked();
        ok = takeover.run(o);
    } catch (...) {
        // Any exception must release the window first, otherwise it could neither start another
        // run nor be closed. It is then passed on to the caller.
        bSTART->setEnabled(true);
        bEXIT->setEnabled(true);
        fRunning = false;
        throw;
    }
    bSTART->setEnabled(true);
    bEXIT->setEnabled(true);
    fRunning = false;
    return ok;
}
