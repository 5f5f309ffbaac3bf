/*
 * Checks the database login dialog and the storing of credentials in the registry. A login first
 * looks up the entry for the database path; an entry marked for automatic login is tried on the
 * connection, and the dialog comes up if there is none or the trial fails. The fixture supplies a
 * temporary registry, a database with one user and helpers that write and read entries in the
 * stored form. Dialogs are answered by a runner that records what was shown and then presses a
 * button.
 */
#include "foundation/qzDatabaseLoginFormUnit.h"

#include "foundation/qzmd5.h"
#include "platform/db/connection.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

using qz::registry::Registry;

namespace {

// What the dialog showed when it was run, and how the test answered it.
struct Shown {
    // Stays 0 when the login was settled without the dialog, which is how the automatic login is
    // recognised.
    int count = 0;
    QString database, user, password;
    bool save = false, autoLogin = false;
    QString focus; // object name of the focused control (the dialog is gone after the run)
};

class LoginFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        qz::test::ensureWidgetApp();
        dbFile = env.path() + QStringLiteral("/Data/DB/zuvore3.add");
        // The database sits in subfolders of the temporary directory, which have to exist before
        // the file can be created.
        QDir().mkpath(env.path() + QStringLiteral("/Data/DB"));
        qz::db::Connection admin;
        admin.setConnectPath(dbFile);
        admin.setCreateIfMissing(true);
        admin.setLoginPrompt(false);
        admin.open();
        // After this a connect needs "u" with "secret", so a trial login can really succeed or
        // fail.
        admin.execute(QStringLiteral("EXECUTE PROCEDURE sp_CreateUser('u', 'users', 'secret', '')"));
        admin.close();

        conn.setConnectPath(dbFile);
        conn.setUserName(QStringLiteral("u"));
        // Deliberately not the valid password: it shows later whether a trial login has put the
        // connection's own values back.
        conn.setPassword(QStringLiteral("own"));
        keys = qzGetScramblerKeys(QStringLiteral("login"));
    }
    // The runner set by run() captures its arguments and the fixture by reference and must not
    // survive the test.
    void TearDown() override { TqzDatabaseLoginForm::setModalRunner({}); }

    // Builds the password part of a registry entry: encrypted with the "login" keys, then
    // tilde-encoded. Tests compare against this result instead of fixed text.
    QString encoded(const QString& password) const {
        return qzEncodeTilde(qzEncryptString(keys.keyA, keys.keyB, password));
    }

    void store(const QString& path, const QString& value) {
        Registry r;
        ASSERT_TRUE(r.openKey(TqzDatabaseLoginLogic::registryKey(), true));
        // The value is named by the MD5 of the path in lower case, so the entry does not depend on
        // how the path was typed.
        r.writeString(qz_getmd5(path.toLower()), value);
    }
    QString stored(const QString& path) {
        Registry r;
        r.openKey(TqzDatabaseLoginLogic::registryKey(), true);
        // The marker keeps a missing entry apart from one that holds an empty string.
        return r.valueExists(qz_getmd5(path.toLower())) ? r.readString(qz_getmd5(path.toLower()))
                                                        : QStringLiteral("<none>");
    }

    // Runs the dialog with a runner that records what it shows, lets `answer` change the
    // controls and then presses the given button.
    bool run(QString& user, QString& password, bool login,
             const std::function<void(TqzDatabaseLoginForm&)>& answer = {}) {
        TqzDatabaseLoginForm::setModalRunner([&](TqzDatabaseLoginForm& f) {
            ++shown.count;
            shown.database = f.iDatabaseName->toolTip();
            shown.user = f.eUsername->text();
            shown.password = f.ePassword->text();
            shown.save = f.eSavePassword->isChecked();
            shown.autoLogin = f.eAutoLogin->isChecked();
            // The name is copied because the form is a local of this function and its controls are
            // destroyed on return.
            shown.focus = f.focusWidget() ? f.focusWidget()->objectName() : QString();
            if (answer) answer(f);
            (login ? f.bLogin : f.bAbort)->click();
            return f.result();
        });
        // A new form for each run, so that ticks and texts can come from the registry or the
        // arguments but not from an earlier run.
        TqzDatabaseLoginForm form;
        return form.DoLogin(&conn, user, password);
    }

    qz::test::TempRegistry env;
    QString dbFile;
    qz::db::Connection conn;
    qzScramblerKeys keys;
    Shown shown;
};

TEST_F(LoginFormTest, DialogShowsTheCaptionsAndTexts) {
    TqzDatabaseLoginForm f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Norquell ERP DB-Login"));
    EXPECT_EQ(f.size(), QSize(302, 288));
    // The dialog stays in front and has no close button, so it is left through its own buttons.
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowCloseButtonHint);
    QStringList groups;
    for (QGroupBox* g : f.findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Database"), QStringLiteral("Login Credentials")}));
    QStringList labels;
    for (QLabel* l : f.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Username:")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Password:")));
    EXPECT_EQ(f.eSavePassword->text(), QStringLiteral("Save Login Credentials in Registry"));
    EXPECT_EQ(f.eAutoLogin->text(), QStringLiteral("Automatic Login"));
    EXPECT_EQ(f.bLogin->text(), QStringLiteral("Login"));
    EXPECT_EQ(f.bAbort->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.ePassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f.grab().isNull());
}

TEST_F(LoginFormTest, StoredAutomaticLoginConnectsWithoutTheDialog) {
    // The parts are user, automatic flag and encoded password, separated by "||". The database has
    // no user "someone", so the login can succeed only if the stored name is ignored in favour of
    // the given one.
    store(dbFile, QStringLiteral("someone||1||") + encoded(QStringLiteral("secret")));
    conn.setLoginPrompt(true);
    QString user = QStringLiteral("u"), password = QStringLiteral("own");
    // Should the dialog appear after all, the runner would cancel it and the result would be
    // false.
    ASSERT_TRUE(run(user, password, false));
    EXPECT_EQ(shown.count, 0);
    EXPECT_EQ(user, QStringLiteral("u"));
    EXPECT_EQ(password, QStringLiteral("secret"));
    // The trial connect is undone: the caller's connect follows.
    EXPECT_FALSE(conn.isConnected());
    // The trial borrows the connection with other credentials and the prompt off, so all three
    // settings have to be back in place afterwards.
    EXPECT_EQ(conn.userName(), QStringLiteral("u"));
    EXPECT_EQ(conn.password(), QStringLiteral("own"));
    EXPECT_TRUE(conn.loginPrompt());
}

TEST_F(LoginFormTest, AutomaticLoginThatFailsShowsTheDialogUnticked) {
    // Marked for automatic login but with a password the database refuses.
    store(dbFile, QStringLiteral("u||1||") + encoded(QStringLiteral("outdated")));
    QString user = QStringLiteral("u"), password;
    EXPECT_FALSE(run(user, password, false));
    EXPECT_EQ(shown.count, 1);
    // The tick is taken away after the failure although the entry has it set; the tick for saving
    // and the stored password remain.
    EXPECT_FALSE(shown.autoLogin);
    EXPECT_TRUE(shown.save);
    EXPECT_EQ(shown.password, QStringLiteral("outdated"));
    EXPECT_FALSE(conn.isConnected());
}

TEST_F(LoginFormTest, StoredFormsFillTheDialog) {
    struct Case {
        const char* value; // "%1" is the encoded password
        QString givenUser;
        // The given user differs from the stored one, so the expected name shows which of the two
        // the dialog prefers.
        QString user;
        bool save;
    } cases[] = {
        {"stored||0||%1", QStringLiteral("u"), QStringLiteral("u"), true},   // the stored user is not shown
        {"stored||%1", QStringLiteral("u"), QStringLiteral("stored"), true}, // older form: it is
        {"%1", QStringLiteral("u"), QStringLiteral("u"), false},             // the password alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        store(dbFile, QString::fromLatin1(c.value).arg(encoded(QStringLiteral("pw"))));
        // The record lives in the fixture, so without a reset the count and ticks of one case
        // would leak into the next.
        shown = Shown();
        // Must be replaced by the stored "pw" in all three forms, so seeing "given" in the dialog
        // would mean the entry was not read.
        QString user = c.givenUser, password = QStringLiteral("given");
        EXPECT_FALSE(run(user, password, false));
        EXPECT_EQ(shown.count, 1);
        EXPECT_EQ(shown.database, dbFile);
        EXPECT_EQ(shown.user, c.user);
        EXPECT_EQ(shown.password, QStringLiteral("pw"));
        EXPECT_EQ(shown.save, c.save);
        EXPECT_FALSE(shown.autoLogin);
    }
}

TEST_F(LoginFormTest, NothingStoredShowsTheGivenValues) {
    QString user = QStringLiteral("u"), password = QStringLiteral("given");
    EXPECT_FALSE(run(user, password, false));
    EXPECT_EQ(shown.password, QStringLiteral("given"));
    EXPECT_FALSE(shown.save);
    EXPECT_EQ(user, QStringLiteral("u")); // cancel keeps the caller's values
    EXPECT_EQ(password, QStringLiteral("given"));
}

TEST_F(LoginFormTest, LoginStoresOrRemovesTheCredentials) {
    QString user = QStringLiteral("u"), password;
    // Neither this user nor this password is valid for the database, yet the result is true: the
    // dialog hands the values over and leaves the real connect to the caller.
    ASSERT_TRUE(run(user, password, true, [](TqzDatabaseLoginForm& f) {
        f.eUsername->setText(QStringLiteral("other"));
        // The "ß" checks that text outside ASCII goes through the encoding unharmed.
        f.ePassword->setText(QStringLiteral("Straße"));
        f.eSavePassword->setChecked(true);
        f.eAutoLogin->setChecked(true);
    }));
    EXPECT_EQ(user, QStringLiteral("other"));
    EXPECT_EQ(password, QStringLiteral("Straße"));
    EXPECT_EQ(stored(dbFile), QStringLiteral("other||1||") + encoded(QStringLiteral("Straße")));
    // The hive that holds the password is private to the user.
    const QFile::Permissions mode =
        QFile::permissions(qz::registry::hiveFile(qz::registry::Hive::CurrentUser));
    EXPECT_TRUE(mode & QFile::ReadOwner && mode & QFile::WriteOwner);
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    // Read back: the next dialog shows the stored password, then "Login" without saving removes it.
    ASSERT_TRUE(run(user, password, true, [](TqzDatabaseLoginForm& f) {
        // The entry asks for automatic login, but its credentials fail, so the dialog does appear
        // and these ticks can be removed. Had the trial worked, this function would not run and
        // the entry would stay.
        f.eAutoLogin->setChecked(false);
        f.eSavePassword->setChecked(false);
    }));
    EXPECT_EQ(stored(dbFile), QStringLiteral("<none>"));
}

TEST_F(LoginFormTest, AnEmptyPasswordRemovesTheStoredLogin) {
    store(dbFile, QStringLiteral("u||0||") + encoded(QStringLiteral("pw")));
    QString user = QStringLiteral("u"), password;
    // The dialog opens with saving ticked because of the stored entry. Two blanks count as an
    // empty password, and that outweighs the tick: the entry is deleted instead of rewritten.
    ASSERT_TRUE(run(user, password, true,
                    [](TqzDatabaseLoginForm& f) { f.ePassword->setText(QStringLiteral("  ")); }));
    EXPECT_EQ(stored(dbFile), QStringLiteral("<none>"));
}

TEST_F(LoginFormTest, PathsThatDifferInCaseShareOneStoredLogin) {
    // The logic class works without a window, so storing and reading can be checked directly; its
    // members carry the names of the dialog's controls.
    TqzDatabaseLoginLogic writer;
    writer.iDatabaseName = QStringLiteral("/Srv/ERP/DB/ZUVORE3.ADD");
    writer.eUsername = QStringLiteral("u");
    writer.writeStoredLogin(QStringLiteral("pw"));

    TqzDatabaseLoginLogic reader;
    reader.iDatabaseName = QStringLiteral("/srv/erp/db/zuvore3.add");
    // The argument is the fallback for a missing entry; getting "pw" proves that the entry written
    // under the upper-case path was found.
    EXPECT_EQ(reader.readStoredLogin(QStringLiteral("default")), QStringLiteral("pw"));
    EXPECT_TRUE(reader.eSavePassword);
    EXPECT_EQ(TqzDatabaseLoginLogic::valueName(writer.iDatabaseName),
              qz_getmd5(QStringLiteral("/srv/erp/db/zuvore3.add")));

    // Another file name gives another hash, so there is no entry and the fallback comes back.
    reader.iDatabaseName = QStringLiteral("/srv/erp/db/other.add");
    EXPECT_EQ(reader.readStoredLogin(QStringLiteral("default")), QStringLiteral("default"));
}

TEST_F(LoginFormTest, BadStoredValuesGiveAGarbledPasswordNotAnError) {
    TqzDatabaseLoginLogic logic;
    logic.iDatabaseName = dbFile;
    // The password part was not made by encoded(). Decoding must still return some text without
    // throwing, and that text takes precedence over the fallback.
    store(dbFile, QStringLiteral("u||0||~06x5"));
    EXPECT_NE(logic.readStoredLogin(QStringLiteral("d")), QStringLiteral("d"));
    Registry r;
    r.openKey(TqzDatabaseLoginLogic::registryKey(), true);
    // Overwrites the string with a number under the same name. It cannot be read as text, so it is
    // treated as if nothing were stored.
    r.writeInteger(TqzDatabaseLoginLogic::valueName(dbFile), 7); // a value of another type
    EXPECT_EQ(logic.readStoredLogin(QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(LoginFormTest, FocusAndEnterKey) {
    // Without a given user name the user box has the focus, else the password box.
    QString user, password;
    run(user, password, false);
    EXPECT_EQ(shown.focus, QStringLiteral("eUsername"));
    // Same dialog with a user name given: the password is now the first thing left to enter.
    user = QStringLiteral("u");
    run(user, password, false);
    EXPECT_EQ(shown.focus, QStringLiteral("ePassword"));

    // Enter in the user box moves on; Enter in the password box logs in.
    TqzDatabaseLoginForm::setModalRunner([](TqzDatabaseLoginForm& f) {
        // The runner takes the place of exec(), so the form has to be shown and activated here
        // before focus and visibility mean anything.
        f.show();
        f.activateWindow();
        f.eUsername->setFocus();
        f.eUsername->setText(QStringLiteral("u"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(f.eUsername, &enter);
        // Rejected is also the result of a dialog that nobody has answered yet, so the visibility
        // check below is needed to rule out a cancel.
        EXPECT_EQ(f.result(), int(QDialog::Rejected)); // not logged in yet
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.focusWidget(), f.ePassword);
        f.ePassword->setText(QStringLiteral("secret"));
        QKeyEvent enter2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(f.ePassword, &enter2);
        EXPECT_FALSE(f.isVisible()); // closing hides it
        return f.result();
    });
    TqzDatabaseLoginForm form;
    // Both are emptied so that the final password can only come from what the runner typed.
    user.clear();
    password.clear();
    ASSERT_TRUE(form.DoLogin(&conn, user, password));
    EXPECT_EQ(password, QStringLiteral("secret"));
}

TEST_F(LoginFormTest, WithoutAPersonNoWindowIsShownAndTheLoginIsCancelled) {
    // Offscreen there is nobody to ask: the default runner does not show the dialog.
    TqzDatabaseLoginForm form;
    QString user = QStringLiteral("u"), password = QStringLiteral("given");
    EXPECT_FALSE(form.DoLogin(&conn, user, password));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(password, QStringLiteral("given"));

    // The automatic login still works.
    store(dbFile, QStringLiteral("u||1||") + encoded(QStringLiteral("secret")));
    // The free function takes the same path as the form: the stored password passes the trial
    // connect, so no window is needed and the caller gets "secret" back.
    EXPECT_TRUE(qzRunDatabaseLogin(conn, user, password));
    EXPECT_EQ(password, QStringLiteral("secret"));
}

} // namespace
