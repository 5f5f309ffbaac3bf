/*
 * Logs a database connection in with a stored password, or asks for one in a small modal dialog.
 * DoLogin() hands the connection to prepare(), which loads the stored value and, if that asks for
 * automatic login, tries it by opening and closing the connection. Otherwise the form copies the
 * logic's fields into its controls, runs modally and copies them back before accept() writes or
 * deletes the stored value; cancel() puts the connection's credentials back instead. prepare() has
 * to come first, since accept() and cancel() work with the database name and credentials it saved.
 * qzRunDatabaseLogin() does the same without a dialog when there is no QApplication.
 */
#include "foundation/qzDatabaseLoginFormUnit.h"

#include "foundation/qzmd5.h"
#include "platform/db/connection.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using qz::registry::Registry;

namespace {

// Parts the fields of a stored value. Reading splits at the first two occurrences, so what follows
// the second one is taken whole as the password text.
const QString kSeparator = QStringLiteral("||");
constexpr int kFormWidth = 302;
constexpr int kFormHeight = 288;

// One runner for the whole process, shared by all forms. As a local static it exists from the
// first call on, whatever the start-up order; it is empty until setModalRunner() fills it.
TqzDatabaseLoginForm::ModalRunner& modalRunner() {
    static TqzDatabaseLoginForm::ModalRunner runner;
    return runner;
}

} // namespace

// ---------------------------------------------------------------- TqzDatabaseLoginLogic

TqzDatabaseLoginLogic::TqzDatabaseLoginLogic() = default;

// Marks the given keys as loaded, so keys() does not fetch the ones from the settings over them.
TqzDatabaseLoginLogic::TqzDatabaseLoginLogic(const qzScramblerKeys& vkeys)
    : fKeys(vkeys), fKeysLoaded(true) {}

// Fetches the keys at first use and keeps them. A login with nothing stored and nothing to save
// therefore never asks the settings for them.
const qzScramblerKeys& TqzDatabaseLoginLogic::keys() {
    if (!fKeysLoaded) {
        fKeys = qzGetScramblerKeys(QStringLiteral("login"));
        fKeysLoaded = true;
    }
    return fKeys;
}

QString TqzDatabaseLoginLogic::registryKey() {
    return QStringLiteral("\\Software\\Norquell\\Norquell ERP\\Login");
}

// Reading, writing and deleting all find the entry through this name, so a change to the folding
// or the hash would leave the logins already stored unreachable.
QString TqzDatabaseLoginLogic::valueName(const QString& vConnectPath) {
    return qz_getmd5(vConnectPath.toLower());
}

// With "ann||1||X" the first split gives user "ann" and rest "1||X", the second gives "1" and X:
// automatic login is on and X is decoded. With "ann||X" there is no second separator, so "ann"
// goes to eUsername and automatic login is off. Text without a separator is taken whole as the
// password text and leaves the save and automatic flags as they were.
QString TqzDatabaseLoginLogic::readStoredLogin(const QString& vDefaultPassword) {
    QString text;
    try {
        Registry reg;
        if (!reg.openKey(registryKey(), true)) return vDefaultPassword;
        const QString name = valueName(iDatabaseName);
        if (!reg.valueExists(name)) return vDefaultPassword;
        text = reg.readString(name);
    } catch (const std::exception&) {
        return vDefaultPassword; // an unreadable hive or a value of another type: nothing stored
    }

    QString encoded = text;
    const qsizetype first = text.indexOf(kSeparator);
    if (first >= 0) {
        const QString user = text.left(first);
        const QString rest = text.mid(first + kSeparator.size());
        const qsizetype second = rest.indexOf(kSeparator);
        if (second >= 0) {
            // The user name of this form is not copied to eUsername; the name passed to prepare()
            // stays. Only an exact "1" turns automatic login on.
            eAutoLogin = rest.left(second) == QLatin1String("1");
            encoded = rest.mid(second + kSeparator.size());
        } else {
            eAutoLogin = false;
            eUsername = user;
            encoded = rest;
        }
        eSavePassword = true;
    }
    QString scrambled;
    try {
        scrambled = qzDecodeTilde(encoded);
    } catch (...) {
        scrambled = encoded; // does not decode: the garbled password fails at the server
    }
    return qzDecryptString(keys().keyA, keys().keyB, scrambled);
}

// Trimming serves the test for blank input alone: a password of three spaces deletes the entry,
// while " a " is stored with its spaces.
void TqzDatabaseLoginLogic::writeStoredLogin(const QString& vPassword) {
    if (vPassword.trimmed().isEmpty()) {
        deleteStoredLogin();
        return;
    }
    const QString value = eUsername + kSeparator + (eAutoLogin ? QStringLiteral("1") : QStringLiteral("0")) +
                          kSeparator + qzEncodeTilde(qzEncryptString(keys().keyA, keys().keyB, vPassword));
    Registry reg;
    // When the key does not open, nothing is stored and no error is raised, so the login itself
    // still goes through.
    if (reg.openKey(registryKey(), true)) reg.writeString(valueName(iDatabaseName), value);
}

void TqzDatabaseLoginLogic::deleteStoredLogin() {
    Registry reg;
    if (reg.openKey(registryKey(), true)) reg.deleteValue(valueName(iDatabaseName));
}

bool TqzDatabaseLoginLogic::prepare(qz::db::Connection& vADsConnection, const QString& vUsername,
                                    QString& vPassword) {
    // Kept apart from eUsername, which an entry of the older form may replace; initialFocus()
    // needs the name as the caller gave it.
    fGivenUsername = vUsername;
    fConnUsername = vADsConnection.userName();
    fConnPassword = vADsConnection.password();
    // Must be set before readStoredLogin(), which derives the value name from it.
    iDatabaseName = vADsConnection.connectPath();
    eUsername = vUsername;
    // readStoredLogin() leaves both flags alone when nothing is stored, so without this reset a
    // second prepare() would inherit those of the previous database.
    eSavePassword = false;
    eAutoLogin = false;
    ePassword = readStoredLogin(vPassword);
    if (!eAutoLogin) return false;

    const bool prompt = vADsConnection.loginPrompt();
    // vUsername still equals eUsername here: automatic login is set only by the three-part form,
    // which leaves eUsername alone.
    vADsConnection.setUserName(vUsername);
    vADsConnection.setPassword(ePassword);
    // The trial is to run on the stored password alone, without a question to the user.
    vADsConnection.setLoginPrompt(false);
    bool loggedIn = false;
    try {
        vADsConnection.open();
        loggedIn = vADsConnection.isConnected() && eAutoLogin;
    } catch (...) {
        eAutoLogin = false; // the stored password no longer fits: ask
    }
    // Also runs after a failed open(). Its own errors are dropped so that the three restoring
    // calls below are always reached.
    try {
        vADsConnection.close();
    } catch (...) {
    }
    vADsConnection.setUserName(fConnUsername);
    vADsConnection.setPassword(fConnPassword);
    vADsConnection.setLoginPrompt(prompt);
    // The caller's password changes only on success. The connection has its old credentials again
    // by now, so the caller has to apply this one and open it.
    if (loggedIn) vPassword = ePassword;
    return loggedIn;
}

// The out values are set before the registry is touched. With eSavePassword off an earlier entry
// is removed, and a ticked automatic login is lost with it.
void TqzDatabaseLoginLogic::accept(QString& vUsername, QString& vPassword) {
    vUsername = eUsername;
    vPassword = ePassword;
    if (eSavePassword)
        writeStoredLogin(ePassword);
    else
        deleteStoredLogin();
}

// Before any prepare() the saved values are empty, and this would blank the connection's
// credentials.
void TqzDatabaseLoginLogic::cancel(qz::db::Connection& vADsConnection) const {
    vADsConnection.setUserName(fConnUsername);
    vADsConnection.setPassword(fConnPassword);
}

// Goes by the caller's name, not by the box: with none given and "ann" read from an older entry,
// the focus still starts in the user box, with "ann" selected.
TqzDatabaseLoginLogic::LoginControl TqzDatabaseLoginLogic::initialFocus() const {
    return fGivenUsername.isEmpty() ? LoginControl::Username : LoginControl::Password;
}

// ---------------------------------------------------------------- TqzDatabaseLoginForm

TqzDatabaseLoginForm::TqzDatabaseLoginForm(QWidget* parent) : QDialog(parent) {
    buildUi();
}

TqzDatabaseLoginForm::TqzDatabaseLoginForm(const qzScramblerKeys& vkeys, QWidget* parent)
    : QDialog(parent), fLogic(vkeys) {
    buildUi();
}

TqzDatabaseLoginForm::~TqzDatabaseLoginForm() = default;

// An empty function brings the default modal run back.
void TqzDatabaseLoginForm::setModalRunner(ModalRunner vrunner) {
    modalRunner() = std::move(vrunner);
}

void TqzDatabaseLoginForm::buildUi() {
    setObjectName(QStringLiteral("TQZDATABASELOGINFORM"));
    setWindowTitle(QStringLiteral("Norquell ERP DB-Login"));
    // A title bar without border icons, above the other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kFormWidth, kFormHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setText(QStringLiteral("<b>Norquell ERP</b>"));
    picture->setFixedHeight(36);
    layout->addWidget(picture);

    auto* database = new QGroupBox(QStringLiteral("Database"), this);
    auto* dbLayout = new QVBoxLayout(database);
    iDatabaseName = new QLabel(database);
    iDatabaseName->setObjectName(QStringLiteral("iDatabaseName"));
    iDatabaseName->setAlignment(Qt::AlignCenter);
    iDatabaseName->setWordWrap(true);
    dbLayout->addWidget(iDatabaseName);
    layout->addWidget(database);

    auto* credentials = new QGroupBox(QStringLiteral("Login Credentials"), this);
    auto* grid = new QGridLayout(credentials);
    eUsername = new QLineEdit(credentials);
    eUsername->setObjectName(QStringLiteral("eUsername"));
    ePassword = new QLineEdit(credentials);
    ePassword->setObjectName(QStringLiteral("ePassword"));
    ePassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(QStringLiteral("Username:"), credentials), 0, 0);
    grid->addWidget(eUsername, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), credentials), 1, 0);
    grid->addWidget(ePassword, 1, 1);
    eSavePassword = new QCheckBox(QStringLiteral("Save Login Credentials in Registry"), credentials);
    eSavePassword->setObjectName(QStringLiteral("eSavePassword"));
    eAutoLogin = new QCheckBox(QStringLiteral("Automatic Login"), credentials);
    eAutoLogin->setObjectName(QStringLiteral("eAutoLogin"));
    grid->addWidget(eSavePassword, 2, 0, 1, 2);
    grid->addWidget(eAutoLogin, 3, 0, 1, 2);
    layout->addWidget(credentials);

    auto* buttons = new QHBoxLayout;
    bLogin = new QPushButton(QStringLiteral("Login"), this);
    bLogin->setObjectName(QStringLiteral("bLogin"));
    bAbort = new QPushButton(QStringLiteral("Cancel"), this);
    bAbort->setObjectName(QStringLiteral("bAbort"));
    // Enter is handled by the text boxes (see the focus rules), not by a default button.
    bLogin->setAutoDefault(false);
    bAbort->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(bLogin);
    buttons->addWidget(bAbort);
    layout->addLayout(buttons);

    // Both buttons only end the modal run with a result; DoLogin() reads the controls afterwards.
    connect(bLogin, &QPushButton::clicked, this, &QDialog::accept);
    connect(bAbort, &QPushButton::clicked, this, &QDialog::reject);
    connect(eUsername, &QLineEdit::returnPressed, this, [this] {
        if (TqzDatabaseLoginLogic::enterActsAsLogin(TqzDatabaseLoginLogic::LoginControl::Username))
            accept();
        else
            focusControl(TqzDatabaseLoginLogic::LoginControl::Password);
    });
    connect(ePassword, &QLineEdit::returnPressed, this, [this] {
        if (TqzDatabaseLoginLogic::enterActsAsLogin(TqzDatabaseLoginLogic::LoginControl::Password)) accept();
    });
}

void TqzDatabaseLoginForm::showLogic() {
    // The path shortened in its middle when it does not fit; the whole path as tool tip.
    const int width = kFormWidth - 40;
    // 302 less 40 leaves 262 pixels for the text. takeControls() does not read this label back, so
    // the shortened path never replaces the real one in the logic.
    iDatabaseName->setText(
        iDatabaseName->fontMetrics().elidedText(fLogic.iDatabaseName, Qt::ElideMiddle, width));
    iDatabaseName->setToolTip(fLogic.iDatabaseName);
    eUsername->setText(fLogic.eUsername);
    ePassword->setText(fLogic.ePassword);
    eSavePassword->setChecked(fLogic.eSavePassword);
    eAutoLogin->setChecked(fLogic.eAutoLogin);
}

void TqzDatabaseLoginForm::takeControls() {
    fLogic.eUsername = eUsername->text();
    fLogic.ePassword = ePassword->text();
    fLogic.eSavePassword = eSavePassword->isChecked();
    fLogic.eAutoLogin = eAutoLogin->isChecked();
}

// Selecting the whole text lets typing replace a stored or suggested value at once.
void TqzDatabaseLoginForm::focusControl(TqzDatabaseLoginLogic::LoginControl vcontrol) {
    QLineEdit* box = vcontrol == TqzDatabaseLoginLogic::LoginControl::Username ? eUsername : ePassword;
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
}

// An installed runner is asked first, so it works even where nobody can answer. For centring, half
// the form is taken off the target's centre: a 302 by 288 form has its centre at (150, 143), so
// around (960, 540) its corner goes to (810, 397).
int TqzDatabaseLoginForm::runModal() {
    if (modalRunner()) return modalRunner()(*this);
    if (!qz::ui::canAskUser()) return QDialog::Rejected;
    // Centred on the main window (the active one), else on the screen.
    if (QWidget* main = QApplication::activeWindow(); main && main != this)
        move(main->frameGeometry().center() - rect().center());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return exec();
}

// A null connection counts as a failed login and shows no window. Username and Password stay as
// they were unless the result is true.
bool TqzDatabaseLoginForm::DoLogin(qz::db::Connection* vADsConnection, QString& Username, QString& Password) {
    if (!vADsConnection) return false;
    QString password = Password;
    if (fLogic.prepare(*vADsConnection, Username, password)) {
        Password = password;
        return true;
    }
    showLogic();
    focusControl(fLogic.initialFocus()); // kept by the hidden window until it shows
    // Every result other than Accepted is a cancel, including the Rejected of a run where nobody
    // can be asked.
    if (runModal() != QDialog::Accepted) {
        fLogic.cancel(*vADsConnection);
        return false;
    }
    // Has to come before accept(), which reads the logic's fields and not the widgets.
    takeControls();
    fLogic.accept(Username, Password);
    return true;
}

bool qzRunDatabaseLogin(qz::db::Connection& vADsConnection, QString& vUsername, QString& vPassword) {
    // A plain QCoreApplication, or none at all, gives null here and leads to the part without a
    // window, as widgets need a QApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        TqzDatabaseLoginForm form; // owned by the application: no parent, freed here
        return form.DoLogin(&vADsConnection, vUsername, vPassword);
    }
    // No widgets in this process: only the automatic login can work.
    TqzDatabaseLoginLogic logic;
    QString password = vPassword;
    if (logic.prepare(vADsConnection, vUsername, password)) {
        vPassword = password;
        return true;
    }
    logic.cancel(vADsConnection);
    return false;
}
