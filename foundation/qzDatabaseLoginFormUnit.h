// Unit qzDatabaseLoginFormUnit: the database login dialog and the stored logins.
//
// The stored login of a database is one string value below HKEY_CURRENT_USER
// "\Software\Norquell\Norquell ERP\Login", named by the MD5 text of the lower-cased connect path
// (so paths that differ only in case share one login): user name, "||", "1" or "0" (automatic
// login), "||", then the password scrambled with the login store's two keys (settings, see
// qzGetScramblerKeys) and written as "~" text. The older form "user||password" is still read.
//
// TqzDatabaseLoginLogic holds what the dialog shows and does everything but the window: reading
// and writing the stored login, the automatic login and the focus rules; tests drive it without
// a window. TqzDatabaseLoginForm is the Qt dialog bound to it.
#pragma once

#include "foundation/ztools_encryption.h"

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qz::db {
class Connection;
}

class TqzDatabaseLoginLogic {
public:
    enum class LoginControl { Username, Password };

    // The login store's scrambler keys from the settings.
    TqzDatabaseLoginLogic();
    explicit TqzDatabaseLoginLogic(const qzScramblerKeys& vkeys);

    // "\Software\Norquell\Norquell ERP\Login" (HKEY_CURRENT_USER).
    static QString registryKey();
    // The value name of a database's stored login.
    static QString valueName(const QString& vConnectPath);

    // What the dialog's controls hold.
    QString iDatabaseName;
    QString eUsername;
    QString ePassword;
    bool eSavePassword = false;
    bool eAutoLogin = false;

    // Reads the stored login of iDatabaseName: sets eSavePassword, eAutoLogin (and eUsername
    // for the older form) and returns the stored password, or vDefaultPassword when none is
    // stored or the value cannot be read.
    QString readStoredLogin(const QString& vDefaultPassword);
    // Writes the stored login of iDatabaseName with eUsername and eAutoLogin; a password that
    // is empty after trimming deletes it.
    void writeStoredLogin(const QString& vPassword);
    void deleteStoredLogin();

    // Fills the controls for a connection and tries the automatic login when it is stored:
    // true when the connection accepted the stored password (vPassword then holds it). Connect
    // errors are swallowed and untick eAutoLogin. The connection is left disconnected with its
    // user name, password and login prompt as they were.
    bool prepare(qz::db::Connection& vADsConnection, const QString& vUsername, QString& vPassword);
    // "Login": the out values are the text boxes; the stored login is written (eSavePassword)
    // or deleted.
    void accept(QString& vUsername, QString& vPassword);
    // "Cancel": restores the connection's user name and password as prepare() found them.
    void cancel(qz::db::Connection& vADsConnection) const;

    // Focus rules: the password box first, the user box when no user name was given; Enter in
    // the user box moves on to the password box, Enter in the password box acts as "Login".
    LoginControl initialFocus() const;
    static bool enterActsAsLogin(LoginControl vfrom) { return vfrom == LoginControl::Password; }

private:
    qzScramblerKeys fKeys;
    bool fKeysLoaded = false;
    QString fGivenUsername;
    QString fConnUsername;
    QString fConnPassword;

    const qzScramblerKeys& keys();
};

class TqzDatabaseLoginForm : public QDialog {
    Q_OBJECT

public:
    explicit TqzDatabaseLoginForm(QWidget* parent = nullptr);
    TqzDatabaseLoginForm(const qzScramblerKeys& vkeys, QWidget* parent = nullptr);
    ~TqzDatabaseLoginForm() override;

    // Runs the login for a connection: the automatic login when it is stored and works, else
    // the dialog. Username and Password are in-out. False when the dialog was cancelled, and
    // when it would be needed in a run without a person (then no window is shown).
    bool DoLogin(qz::db::Connection* vADsConnection, QString& Username, QString& Password);

    TqzDatabaseLoginLogic& logic() { return fLogic; }

    // How the dialog is run modally: returns QDialog::Accepted or Rejected. The default is
    // exec() when a person can answer. Tests install a runner that works the controls.
    using ModalRunner = std::function<int(TqzDatabaseLoginForm&)>;
    static void setModalRunner(ModalRunner vrunner);

    QLabel* picture = nullptr;
    QLabel* iDatabaseName = nullptr;
    QLineEdit* eUsername = nullptr;
    QLineEdit* ePassword = nullptr;
    QCheckBox* eSavePassword = nullptr;
    QCheckBox* eAutoLogin = nullptr;
    QPushButton* bLogin = nullptr;
    QPushButton* bAbort = nullptr;

private:
    void buildUi();
    void showLogic();
    void takeControls();
    void focusControl(TqzDatabaseLoginLogic::LoginControl vcontrol);
    int runModal();

    TqzDatabaseLoginLogic fLogic;
};

// The login of a connection as its login handler runs it: the dialog when widgets can be made
// (a QApplication), else the logic alone (automatic login or cancel).
bool qzRunDatabaseLogin(qz::db::Connection& vADsConnection, QString& vUsername, QString& vPassword);
