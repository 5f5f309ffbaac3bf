/*
 * Walks the update wizard's window through its pages against the fixture's local server and checks
 * the page shown, the state of the buttons, the captured messages and the files that end up on
 * disk. Both tests depend on one order: the database is created and activated, the program file
 * written and the archives queued before the form is built and FormCreate called. The first test
 * mostly calls the form's handlers directly, which works whatever state a button is in. The second
 * uses real clicks, which a disabled button ignores. The screenshots of the first test go to the
 * artefacts folder.
 */
#include "liveupdate/qzsliveupdate3unit.h"
#include "liveupdate/wizard_widget.h"
#include "tests/liveupdate/liveupdate_fixture.h"

#include "tests/support/artefacts.h"
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

using qz::test::LiveUpdateTest;

namespace {

QString luArtefacts() {
    const QString dir = qz::test::artefactsDir();
    // QImage::save creates no folders, so the path has to exist before the first picture is saved.
    QDir().mkpath(dir);
    return dir + "/";
}

} // namespace

TEST_F(LiveUpdateTest, WindowWalksThroughEveryPage) {
    db = std::make_unique<qz::test::ErpDatabase>();
    activate(db->root());
    qz::test::luWrite(program + "qzsliveupdate3", "#!/bin/sh\n");
    addGz("bin", "liesmich.txt.gzip", "003000000001", "Norquell", "liesmich.txt");
    addGz("ads", "ace.so.gzip", "003000000001", QByteArray(300000, 'a'), "ace.so");
    TQZUpdate form(program + "qzsliveupdate3");
    // The rest works on the form's pages, so a failed FormCreate ends the test here and prints the
    // captured messages as the reason.
    ASSERT_TRUE(form.FormCreate()) << messages.join("|").toStdString();
    form.show();
    EXPECT_EQ(form.size(), QSize(727, 502));
    TqzWizardWidget* w = form.qzWizard();
    EXPECT_EQ(w->button(TqzWizardWidget::btNext)->text(), "&Weiter");
    EXPECT_FALSE(w->button(TqzWizardWidget::btFinish)->isEnabled());
    EXPECT_TRUE(form.windowTitle().startsWith("LiveUpdate "));
    const auto shot = [&](const char* name) {
        // Lets pending layout and paint events run first, so the picture shows the page just
        // switched to.
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.grab().toImage().save(luArtefacts() + name));
    };
    shot("qzsliveupdate3_info.png");
    form.qzWizardButtonClick(TqzWizardWidget::btCustom);
    EXPECT_EQ(w->currentPage(), form.pageConfig());
    EXPECT_FALSE(w->button(TqzWizardWidget::btCustom)->isVisible());
    EXPECT_TRUE(w->button(TqzWizardWidget::btNext)->isVisible()); // shown, but disabled
    EXPECT_FALSE(w->button(TqzWizardWidget::btNext)->isEnabled());
    shot("qzsliveupdate3_config.png");
    // A finish script that is not there: saving the page warns once, and only there.
    const QList<QLineEdit*> edits = form.pageConfig()->findChildren<QLineEdit*>();
    // Stops before last() could run on an empty list; the script's path is the last of the five
    // edits.
    ASSERT_EQ(edits.size(), 5);
    edits.last()->setText(program + "fehlt.sh");
    form.bie_saveClick();
    EXPECT_EQ(messages,
              (QStringList{"Die Datei des Scripts nach Abschluss wurde nicht gefunden. Die Einstellung "
                           "wurde trotzdem gespeichert.",
                           "Die Einstellungen wurden gespeichert."}));
    // Cleared so that the later isEmpty checks see only what comes after saving, including the
    // abort just below.
    messages.clear();
    EXPECT_EQ(w->currentPage(), form.pageInfo());
    form.qzWizardButtonClick(TqzWizardWidget::btCustom);
    form.bie_abortClick();
    EXPECT_EQ(w->currentPage(), form.pageInfo());
    form.qzWizardButtonClick(TqzWizardWidget::btNext);
    EXPECT_EQ(w->currentPage(), form.pageSystemInfo());
    shot("qzsliveupdate3_systeminfo.png");
    form.qzWizardButtonClick(TqzWizardWidget::btNext);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    ASSERT_EQ(w->currentPage(), form.pageLizenzvereinbarung()) << messages.join("|").toStdString();
    EXPECT_EQ(w->button(TqzWizardWidget::btNext)->text(), "Update jetzt starten");
    EXPECT_EQ(w->button(TqzWizardWidget::btNext)->width(), 220);
    EXPECT_FALSE(w->button(TqzWizardWidget::btNext)->isEnabled());
    EXPECT_TRUE(form.wizard().agreementText().contains("Lizenzvereinbarung"));
    shot("qzsliveupdate3_agreement.png");
    form.wizard().lizenzClick(true);
    form.qzWizardButtonClick(TqzWizardWidget::btNext);
    // Nothing waits between the handler and these checks, so the downloads have to be finished
    // when it returns.
    EXPECT_EQ(w->currentPage(), form.pageStartDownloads());
    EXPECT_TRUE(w->button(TqzWizardWidget::btFinish)->isEnabled());
    // The stored name plus ".update": the new file lies beside its target instead of replacing it.
    EXPECT_EQ(qz::test::luRead(updates() + "liesmich.txt.update"), "Norquell");
    // The run is complete: the overall bar is full and the log's last line says so.
    const QList<QProgressBar*> bars = form.pageStartDownloads()->findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars.last()->value(), bars.last()->maximum());
    const QList<QPlainTextEdit*> logs = form.pageStartDownloads()->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(logs.size(), 1);
    // The text must not end in a line break, or split would give an empty last piece.
    EXPECT_EQ(
        logs.first()->toPlainText().split('\n').last(),
        "Update abgeschlossen. Die neuen Dateien werden beim nächsten Start von Norquell ERP installiert.");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    shot("qzsliveupdate3_downloads.png");
    // Two archives were queued under the same version text, yet only one finished version is
    // reported.
    EXPECT_EQ(server->finishedVersions().size(), 1);
    form.qzWizardButtonClick(TqzWizardWidget::btFinish);
    EXPECT_TRUE(QFile::exists(program + "qzsliveupdate3.log"));
}

// The download page is entered once per run: after the downloads Back leads to the agreement,
// where neither "Update jetzt starten" nor a second acceptance or a second pass through the
// system information opens it again.
TEST_F(LiveUpdateTest, BackFromTheDownloadsNeverStartsASecondRun) {
    db = std::make_unique<qz::test::ErpDatabase>();
    activate(db->root());
    qz::test::luWrite(program + "qzsliveupdate3", "#!/bin/sh\n");
    addGz("bin", "liesmich.txt.gzip", "003000000001", "Norquell", "liesmich.txt");
    TQZUpdate form(program + "qzsliveupdate3");
    ASSERT_TRUE(form.FormCreate()) << messages.join("|").toStdString();
    form.show();
    TqzWizardWidget* w = form.qzWizard();
    QPushButton* next = w->button(TqzWizardWidget::btNext);
    QPushButton* back = w->button(TqzWizardWidget::btBack);
    // The buttons are told apart by their order alone: accept comes first, decline second.
    const QList<QRadioButton*> radios = form.pageLizenzvereinbarung()->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    QRadioButton* accept = radios.at(0);
    QRadioButton* decline = radios.at(1);
    // Asks the server anew on each call; value(0) gives a default entry instead of failing when
    // the list is empty.
    const auto downloads = [&] { return server->files().value(0).requests; };

    // Two clicks lead from the info page over the system information to the agreement.
    next->click();
    next->click();
    ASSERT_EQ(w->currentPage(), form.pageLizenzvereinbarung()) << messages.join("|").toStdString();
    accept->click();
    ASSERT_TRUE(next->isEnabled());
    next->click();
    ASSERT_EQ(w->currentPage(), form.pageStartDownloads());
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(server->finishedVersions().size(), 1);

    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(w->currentPage(), form.pageLizenzvereinbarung());
    EXPECT_EQ(next->text(), "Update jetzt starten");
    EXPECT_FALSE(next->isEnabled());
    // A click on the disabled button must do nothing, and switching from decline to accept must
    // not enable it again.
    next->click();
    decline->click();
    accept->click();
    EXPECT_FALSE(next->isEnabled());
    next->click();
    EXPECT_EQ(w->currentPage(), form.pageLizenzvereinbarung());

    // The second way round: leaving the agreement backwards and entering it afresh must not reset
    // the block either.
    back->click();
    EXPECT_EQ(w->currentPage(), form.pageSystemInfo());
    next->click();
    ASSERT_EQ(w->currentPage(), form.pageLizenzvereinbarung()) << messages.join("|").toStdString();
    accept->click();
    EXPECT_FALSE(next->isEnabled());
    next->click();
    EXPECT_EQ(w->currentPage(), form.pageLizenzvereinbarung());
    // Both counts still stand at the 1 seen after the first run.
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(server->finishedVersions().size(), 1);
    // Finish stays usable on the agreement page, so the user can still leave the wizard.
    EXPECT_TRUE(w->button(TqzWizardWidget::btFinish)->isEnabled());
}
