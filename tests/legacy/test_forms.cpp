/*
 * Drives two takeover windows through their button handlers and judges them by their widgets,
 * their log and the rows that reach the ERP database. Neither form is handed a connection: TForm1
 * is led to the database by an alias in the ini file, TQZD by registry values, so the tests that
 * transfer data write these before they build the form. LegacyTestEnv supplies the empty database
 * and answers the message boxes, which lets a test look at a form in the middle of its run.
 * Screenshots of the stages are saved along the way.
 */
#include "legacy/QZSOskilKDI3/Unit1.h"
#include "legacy/QZSVRAX2DATEN/Unit1.h"
#include "legacy/legacy_sample_files.h"
#include "tests/legacy/legacy_test_env.h"
#include "tests/support/artefacts.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_registry.h"
#include "platform/inifile/ini_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

using qz::rtl::Variant;
using qz::test::q;

namespace {

// Pending events are handled first, so that layout changes and repaints still in the queue are in
// the picture. The checks are EXPECTs: a picture that cannot be saved fails the test but lets its
// later steps run.
void saveShot(QWidget& w, const char* name) {
    QCoreApplication::processEvents();
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull()) << name;
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QString::fromLatin1(name))) << name;
}

TEST(LegacyForms, TForm1TakesKundDbfOverThroughTheAliasZuvore3) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::test::LegacyTestEnv env;
    // This entry is the link between the form and env's database; without it the rows counted
    // below could not arrive there.
    qz::inifile::IniFile ini(qz::db::defaultAdsIniFile());
    ini.writeString(QStringLiteral("Databases"), QStringLiteral("ZUVORE3"),
                    env.connection.connectPath() + QStringLiteral(";A"));
    qz::takeover::samples::writeKundFile(env.files());

    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Norquell ERP - Kundendaten Import aus CSV Datei"));
    EXPECT_EQ(form.vretf->text(), QStringLiteral("REFRESH TEL && FAX")); // shown as "REFRESH TEL & FAX"
    EXPECT_TRUE(form.box2->isHidden());
    // chooseFolder stands in for the folder dialog. The first answer names a folder without
    // KUND.DBF, so step 2 has to stay hidden; the second names the real one.
    form.chooseFolder = [&](const QString&) { return env.files() + QStringLiteral("fehlt"); };
    form.FlatButton1Click();
    EXPECT_TRUE(form.box2->isHidden());
    EXPECT_TRUE(form.vLOG->toPlainText().contains(q("1. Datei \"KUND.DBF\" nicht gefunden.")));
    form.chooseFolder = [&](const QString&) { return env.files(); };
    form.FlatButton1Click();
    EXPECT_FALSE(form.box2->isHidden());
    EXPECT_TRUE(form.box3->isHidden());
    saveShot(form, "QZSOskilKDI3_1_einstellungen.png");
    // Each button opens the next stage: the first shows box2, the second shows box3, and the third
    // transfers the data and hides box3 again. The handlers therefore have to be called in this
    // order.
    form.FlatButton2Click();
    EXPECT_FALSE(form.box3->isHidden());
    EXPECT_TRUE(form.box3->isEnabled());
    saveShot(form, "QZSOskilKDI3_2_ueberpruefung.png");
    form.FlatButton3Click();
    EXPECT_TRUE(form.box3->isHidden());
    // KundImport ends its log with FERTIG! after a failed transfer too, so this line alone does
    // not prove success; the row counts below do.
    EXPECT_TRUE(form.vLOG->toPlainText().endsWith(QStringLiteral("FERTIG!")))
        << form.vLOG->toPlainText().toStdString();
    saveShot(form, "QZSOskilKDI3_3_uebertragen.png");
    EXPECT_EQ(env.count(QStringLiteral("ADRESSEN")), 5) << form.vLOG->toPlainText().toStdString();
    EXPECT_EQ(env.rows(QStringLiteral("SELECT K_KURZ FROM ADRESSEN WHERE K_NUMMER = 1"))[0][0].toString(),
              q("müller"));
    EXPECT_EQ(env.count(QStringLiteral("KD_DEB")), 3);
    EXPECT_TRUE(form.vLOG->toPlainText().contains(q("Es wurden \"3\" Debitoren-Daten übernommen!")));

    // A second run adds no debtor row, and says so.
    form.FlatButton1Click();
    // All three steps are repeated on the same form and database. The log may still hold the first
    // run's text, but that run reported "3", so a line with "0" can only come from this one.
    form.FlatButton2Click();
    form.FlatButton3Click();
    EXPECT_EQ(env.count(QStringLiteral("KD_DEB")), 3);
    EXPECT_TRUE(form.vLOG->toPlainText().contains(q("Es wurden \"0\" Debitoren-Daten übernommen!")))
        << form.vLOG->toPlainText().toStdString();
}

// The folder dialog's title is one line (a window title cannot show a line break).
TEST(LegacyForms, TForm1FolderDialogTitleIsOneLine) {
    // chooseFolder is left unset here, so the click opens the real QFileDialog and blocks until
    // the dialog is closed.
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::test::LegacyTestEnv env;
    TForm1 form;
    form.show();
    QString title;
    bool seen = false;
    // The dialog runs its own loop: it is looked at and closed from there.
    QTimer poll;
    // The timer also fires while no dialog is up yet; it then returns and tries again. Once the
    // dialog is the active modal widget, its title is copied before reject() ends the loop and
    // lets FlatButton1Click return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        title = dialog->windowTitle();
        dialog->reject();
    });
    // An interval of 0 fires each time the event loop has worked off its events, so the dialog is
    // met soon after it opens.
    poll.start(0);
    form.FlatButton1Click();
    poll.stop();
    // Without this check a dialog that was not found would leave the title empty, and the test for
    // line breaks would pass on nothing.
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, q("IMPORT Verzeichniss wählen - Import Verzeichniss mit KUND.DBF"));
    EXPECT_FALSE(title.contains(QLatin1Char('\r')) || title.contains(QLatin1Char('\n')));
}

TEST(LegacyForms, TQZDRunsWithItsButtonsDisabledOnDbPathAndTheAlias) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::test::LegacyTestEnv env;
    qz::takeover::samples::writeVrax2Tables(env.files(), 3);
    // DBPATH leads to the ERP database and the alias value to the folder with the old tables. Both
    // have to be in the registry before the form is used.
    ASSERT_TRUE(qzRegWriteValue(tqzERPsettings::initKey(), QStringLiteral("DBPATH"),
                                Variant(env.connection.connectPath()), qzRegTypeString, true));
    ASSERT_TRUE(qzRegWriteValue(TQZD::settingsKey(), TQZD::aliasValue(), Variant(env.files()),
                                qzRegTypeString, true));

    TQZD form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Datenuebernahme von Norquell VRAX2 >> Norquell VRAX3"));
    EXPECT_TRUE(form.wkunden->isChecked());
    EXPECT_FALSE(form.wdblogin->isChecked());
    saveShot(form, "QZSVRAX2DATEN_1_start.png");
    int questions = 0;
    // This handler is called while bSTARTClick is still on the stack, which is the one moment to
    // see the form locked. Boxes without Yes and No buttons get their default answer and are not
    // counted, so the closing message does not disturb the count of 2.
    env.answer = [&](const qz::ui::MessageRequest& r) {
        if (r.buttons != qz::ui::mbYesNo) return r.defaultResult;
        ++questions;
        EXPECT_FALSE(form.bSTART->isEnabled());
        EXPECT_FALSE(form.bEXIT->isEnabled());
        EXPECT_FALSE(form.bSTARTClick()); // no nested run
        EXPECT_FALSE(form.close());       // nor a window closed under it
        saveShot(form, questions == 1 ? "QZSVRAX2DATEN_2_ansprechpartner.png" : "QZSVRAX2DATEN_3_tarife.png");
        return int(qz::ui::mrYes);
    };
    EXPECT_TRUE(form.bSTARTClick()) << form.vLOG->toPlainText().toStdString();
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(form.bSTART->isEnabled());
    EXPECT_TRUE(form.bEXIT->isEnabled());
    saveShot(form, "QZSVRAX2DATEN_4_fertig.png");
    EXPECT_EQ(env.count(QStringLiteral("POSITIONEN")), 3);
    EXPECT_EQ(env.messages.last(), qz::takeover::Vrax2Takeover::closingText());
}

// The log follows its new lines: after a second run its end is in view, not the first run's.
TEST(LegacyForms, TQZDLogShowsTheEndOfEachRun) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::test::LegacyTestEnv env;
    qz::takeover::samples::writeVrax2Tables(env.files(), 3);
    ASSERT_TRUE(qzRegWriteValue(tqzERPsettings::initKey(), QStringLiteral("DBPATH"),
                                Variant(env.connection.connectPath()), qzRegTypeString, true));
    ASSERT_TRUE(qzRegWriteValue(TQZD::settingsKey(), TQZD::aliasValue(), Variant(env.files()),
                                qzRegTypeString, true));
    env.answer = [](const qz::ui::MessageRequest& r) {
        return r.buttons == qz::ui::mbYesNo ? int(qz::ui::mrNo) : r.defaultResult;
    };
    TQZD form;
    // The form is shown so that the log gets a real size; the scroll range depends on it.
    form.show();
    QScrollBar* bar = form.vLOG->verticalScrollBar();
    for (int run = 1; run <= 2; ++run) {
        EXPECT_TRUE(form.bSTARTClick()) << run;
        // Layout and scrolling may still be waiting in the event queue, so they are worked off
        // before the bar is read.
        QCoreApplication::processEvents();
        // The log has to be longer than its view: with a maximum of 0 the next check would hold
        // without any scrolling.
        EXPECT_GT(bar->maximum(), 0) << run;
        EXPECT_EQ(bar->value(), bar->maximum()) << run;
        // The user scrolls up to read; the next run brings the end back into view.
        bar->setValue(0);
    }
    saveShot(form, "QZSVRAX2DATEN_5_zweiter_lauf.png");
}

} // namespace
