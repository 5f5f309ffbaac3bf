/*
 * Walks the user through a customer import in three steps: each button hands one step to the
 * KundImport object, and the answers of the first two decide which group box is shown next. Log
 * lines and progress come back through callbacks set in the constructor, so the import needs to
 * know no widgets. The database connection is configured afresh from the registry and the login
 * check box just before the transfer. The order matters because the transfer works on the table
 * that the second step opened, and it closes that table when it ends.
 */
#include "legacy/QZSOskilKDI3/Unit1.h"

#include "foundation/qzAdsTable.h"
#include "platform/registry/registry.h"
#include "platform/ui/error_report.h"
#include "platform/ui/log_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// The widgets belong to their Qt parents, but QZConnection is created without a parent and is
// therefore deleted in the destructor.
TForm1::TForm1(QWidget* parent) : QWidget(parent), fImport(std::make_unique<qz::takeover::KundImport>()) {
    setWindowTitle(QStringLiteral("Norquell ERP - Kundendaten Import aus CSV Datei"));
    QZConnection = new tqzAdsConnection();
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Kundendaten Import aus CSV Datei"), this);
    QFont big = heading->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    heading->setFont(big);
    layout->addWidget(heading);

    auto* box1 = new QGroupBox(QStringLiteral("1. Einstellungen "), this);
    auto* form = new QFormLayout(box1);
    importdir = new QLineEdit(box1);
    importdir->setReadOnly(true);
    form->addRow(QStringLiteral("Import-Verzeichniss"), importdir);
    FlatButton1 = new QPushButton(QStringLiteral("Einstellen"), box1);
    form->addRow(QString(), FlatButton1);
    startnr = new QLineEdit(QStringLiteral("1"), box1);
    form->addRow(QStringLiteral("START Kundennr:"), startnr);
    vrefresh = new QCheckBox(QStringLiteral("REFRESH DATA"), box1);
    vretf = new QCheckBox(QStringLiteral("REFRESH TEL && FAX"), box1);
    vDBLOGIN = new QCheckBox(QStringLiteral("DB LOGIN DIALOG"), box1);
    form->addRow(vrefresh);
    form->addRow(vretf);
    form->addRow(vDBLOGIN);
    layout->addWidget(box1);

    box2 = new QGroupBox(QStringLiteral("2. Daten überprüfen"), this);
    auto* l2 = new QVBoxLayout(box2);
    FlatButton2 = new QPushButton(QStringLiteral("Überprüfung der Kundendaten starten"), box2);
    checkbar = new QProgressBar(box2);
    checkbar->setRange(0, 3);
    checkbar->hide();
    l2->addWidget(FlatButton2);
    l2->addWidget(checkbar);
    layout->addWidget(box2);

    box3 = new QGroupBox(QStringLiteral("3. Übertragen an Norquell VRAX2"), this);
    auto* l3 = new QVBoxLayout(box3);
    FlatButton3 = new QPushButton(QStringLiteral("DATEN übertragen an Norquell VRAX3"), box3);
    bar = new QProgressBar(box3);
    bar->hide();
    l3->addWidget(FlatButton3);
    l3->addWidget(bar);
    layout->addWidget(box3);

    auto* logBox = new QGroupBox(QStringLiteral("ÜBERTRAGUNGS PROTOKOLL"), this);
    auto* l4 = new QVBoxLayout(logBox);
    vLOG = new QPlainTextEdit(logBox);
    vLOG->setReadOnly(true);
    l4->addWidget(vLOG);
    layout->addWidget(logBox, 1);
    // Steps 2 and 3 stay hidden until the step before them has succeeded.
    showStep(box2, false);
    showStep(box3, false);
    resize(560, 640);

    fImport->onLog = [this](const QString& line) { qz::ui::appendLogLine(*vLOG, line); };
    fImport->onProgress = [this](int position, int maximum) {
        bar->setRange(0, maximum);
        bar->setValue(position);
        // The transfer finishes with a progress call of 0, 0, which hides the bar here. Left
        // visible, a Qt bar with the range 0 to 0 would show a busy animation.
        bar->setVisible(maximum > 0);
        // The transfer runs in the GUI thread, so bar and log are repainted during the run only
        // because events are processed here.
        QCoreApplication::processEvents();
    };
    chooseFolder = [this](const QString& current) {
        // A window title has one line: the dialog's two lines are joined.
        return QFileDialog::getExistingDirectory(
            this, QStringLiteral("IMPORT Verzeichniss wählen - Import Verzeichniss mit KUND.DBF"), current);
    };
    connect(FlatButton1, &QPushButton::clicked, this,
            [this] { qz::ui::reportErrors([this] { FlatButton1Click(); }); });
    connect(FlatButton2, &QPushButton::clicked, this,
            [this] { qz::ui::reportErrors([this] { FlatButton2Click(); }); });
    connect(FlatButton3, &QPushButton::clicked, this,
            [this] { qz::ui::reportErrors([this] { FlatButton3Click(); }); });
}

TForm1::~TForm1() {
    delete QZConnection;
}

QString TForm1::settingsKey() {
    return QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\QZSOskilKDI3");
}

void TForm1::showStep(QGroupBox* box, bool on) {
    box->setVisible(on);
    box->setEnabled(on);
}

void TForm1::FlatButton1Click() {
    vLOG->clear();
    // A cancelled dialog keeps the folder it last held.
    const QString chosen = chooseFolder ? chooseFolder(fLastFolder) : QString();
    if (!chosen.isEmpty()) fLastFolder = chosen;
    const bool found = fImport->setImportFolder(fLastFolder);
    // Built from fLastFolder because the import clears its own folder when the file is not found.
    // "D:/kunden" is shown as "D:/kunden/", and an empty folder stays empty.
    importdir->setText(fLastFolder.endsWith(QLatin1Char('/')) || fLastFolder.isEmpty()
                           ? fLastFolder
                           : fLastFolder + QLatin1Char('/'));
    showStep(box2, found);
    if (!found) showStep(box3, false);
}

// Opening the file is one blocking call without progress of its own, so the bar simply goes from 0
// to its end value 3 around it.
void TForm1::FlatButton2Click() {
    checkbar->setValue(0);
    checkbar->show();
    const bool ok = fImport->openFile();
    checkbar->setValue(3);
    showStep(box3, ok);
    checkbar->hide();
}

// Rewrites the connection settings for every run, so a password read for an earlier run does not
// carry over. Nothing is opened here: transfer() does that.
void TForm1::setupConnection() {
    QZConnection->close();
    QZConnection->setAliasName(QStringLiteral("ZUVORE3"));
    QZConnection->setConnectPath(QString());
    QZConnection->setServerTypes(qz::db::Connection::stRemote | qz::db::Connection::stLocal);
    QZConnection->setUserName(QStringLiteral("ADSSYS"));
    QZConnection->setPassword(QString());
    try {
        qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
        if (reg.openKeyReadOnly(settingsKey()) && reg.valueExists(QStringLiteral("AdminPassword")))
            QZConnection->setPassword(reg.readString(QStringLiteral("AdminPassword")));
    } catch (const std::exception&) {
        // an unreadable setting counts as none: the server answers, or the login dialog asks
    }
    QZConnection->setLoginPrompt(vDBLOGIN->isChecked());
}

void TForm1::FlatButton3Click() {
    setupConnection();
    qz::takeover::KundImportOptions o;
    o.startnr = startnr->text();
    o.vrefresh = vrefresh->isChecked();
    o.vretf = vretf->isChecked();
    FlatButton1->setEnabled(false);
    FlatButton3->setEnabled(false);
    // transfer() turns a standard exception of the import into log lines and returns normally, so
    // the lines below also run after a failed import.
    fImport->transfer(*QZConnection, o);
    FlatButton1->setEnabled(true);
    FlatButton3->setEnabled(true);
    bar->hide();
    checkbar->hide();
    // The file is closed by now, so the user has to begin again with the folder.
    showStep(box2, false);
    showStep(box3, false);
}
