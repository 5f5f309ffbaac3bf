/*
 * Drives the setup wizard through its public calls and reads results back from its fields, the
 * registry, the settings file and the messages it raises. Most tests prepare configurations first,
 * then start a wizard and change its fields before saving, because the wizard picks up stored
 * state when it starts. The last test works on the real window instead and checks page layout,
 * language switching and the question on closing. Messages pile up in a list from the fixture, so
 * a test either clears it or counts on what earlier steps left there.
 */
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "starter/qzssetup3/MainForm.h"
#include "starter/qzssetup3_wizard.h"
#include "starter_fixture.h"
#include "tests/support/artefacts.h"
#include "tests/support/utf8.h"

#include "platform/ui/program_language.h"
#include "platform/ui/window_placement.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>

using qz::test::q;

namespace {

using namespace qz::test;

// Returns the folder with a trailing slash, so callers can append a bare file name.
QString setupArtefacts() {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return dir + "/";
}

class SetupTest : public StarterTest {
protected:
    // Made after the test's configurations, as the program makes it at its start.
    TqzSetupWizard& make() {
        // The dictionary is loaded before START. The fixture owns the wizard, so the returned
        // reference ends with the next make() or with the test.
        wizard = std::make_unique<TqzSetupWizard>();
        wizard->loadLanguage(QStringLiteral(QZ_SETUP_DICTIONARY));
        wizard->START();
        return *wizard;
    }
    QString adslocal() const { return qgetenv("XDG_CONFIG_HOME") + QStringLiteral("/norquell/adslocal.cfg"); }
    std::unique_ptr<TqzSetupWizard> wizard;
};

TEST_F(SetupTest, FirstStartCreatesQzerpWhichCannotBeSavedWithThePlaceholder) {
    TqzSetupWizard& setup = make();
    ASSERT_EQ(setup.vSETUPBOX().size(), 1);
    EXPECT_EQ(setup.vSETUPBOX().first().compare("QZERP", Qt::CaseInsensitive), 0);
    EXPECT_EQ(setup.fields().econfig_description, "Norquell ERP");
    EXPECT_EQ(setup.fields().sQZROOT, "%QZROOT% bitte einstellen"); // no folder: no "/" added"
    EXPECT_TRUE(setup.fields().valocal);
    EXPECT_TRUE(setup.fields().varemote);
    EXPECT_FALSE(setup.fields().vaAIS);
    // The placeholder is not an existing folder, so saving is refused. A path beginning with "//"
    // is refused further down with its own network message.
    EXPECT_FALSE(setup.SUSpeichern(true));
    EXPECT_EQ(messages, QStringList{"Verzeichniss nicht vorhanden!"});
    // Cleared so that the next comparison sees only the message of the second attempt.
    messages.clear();
    setup.fields().sQZROOT = "//server/share/none/";
    EXPECT_FALSE(setup.SUSpeichern(true));
    EXPECT_EQ(messages, QStringList{"Netzwerkpfd nicht gefunden!"});
}

TEST_F(SetupTest, NewConfigurationIsLowerCaseAndSelected) {
    addConfigs({"hamburg"});
    TqzSetupWizard& setup = make();
    // Blanks around the name are dropped and it is lower-cased: "  Test " becomes "test".
    setup.bsu_NEUClick("  Test ");
    EXPECT_TRUE(setup.vSETUPBOX().contains("test"));
    EXPECT_EQ(setup.vSETUPBOX().at(setup.selectedIndex()), "test");
    EXPECT_EQ(setup.fields().econfig_description, "test");
    EXPECT_FALSE(setup.fields().varemote);
    // The placeholder is stored and shown as it is.
    EXPECT_EQ(setup.fields().sQZROOT, "%QZROOT% bitte einstellen");
    {
        // Reads the stored value directly, not through the wizard's fields. The inner block ends
        // the reader before the wizard creates anything further.
        qz::registry::Registry r;
        ASSERT_TRUE(r.openKeyReadOnly(tqzERPsettings::dbconfigKey() + "test"));
        EXPECT_EQ(r.readString("qzroot"), "%QZROOT% bitte einstellen");
    }
    // Names are compared without regard to case, so "TEST" collides with the "test" made above.
    setup.bsu_NEUClick("TEST");
    EXPECT_EQ(messages, QStringList{"Dieser Name existiert bereits. Abgebrochen"});
    setup.bsu_NEUClick("   "); // cancel: nothing
    EXPECT_EQ(setup.vSETUPBOX().size(), 2);
}

TEST_F(SetupTest, SaveStoresTheFieldsAndAPortThatIsNoNumberAsZero) {
    addConfigs({"hamburg"}, "hamburg");
    TqzSetupWizard& setup = make();
    setup.fields().sQZROOT = root;
    setup.fields().econfig_description = "Zentrale";
    // The whole text must be a number: "6262a" is stored as 0, not as its leading 6262.
    setup.fields().vaREMOTEPORT = "6262a";
    setup.fields().vaCompression = true;
    setup.fields().vaCOMMtype = 2;
    ASSERT_TRUE(setup.SUSpeichern(true));
    EXPECT_EQ(messages, QStringList{"Konfiguration erfolgreich gespeichert!"});
    const __qzerp_config c = setup.settings().config_read("hamburg", false);
    EXPECT_EQ(c.ads_port, 0);
    EXPECT_EQ(c.description, "Zentrale");
    EXPECT_EQ(c.ads_compression, 1);
    EXPECT_EQ(c.ads_commtype, 2);
    // The list is not cleared here. It still holds the one message of the first save, so a size of
    // 1 below shows that the silent save added none.
    setup.fields().vaREMOTEPORT = "6262";
    ASSERT_TRUE(setup.SUSpeichern(false));
    EXPECT_EQ(setup.settings().config_read("hamburg", false).ads_port, 6262);
    EXPECT_EQ(messages.size(), 1); // no message without messages
}

TEST_F(SetupTest, DeleteAsksAndNamesTheConfiguration) {
    addConfigs({"alpha", "beta"}, "alpha");
    TqzSetupWizard& setup = make();
    QString asked;
    // The callback stands in for the confirmation dialog. It records the question, and its false
    // answer makes the call return false with "alpha" still there to be deleted below.
    EXPECT_FALSE(setup.bSU_DelClick([&](const QString& text) {
        asked = text;
        return false;
    }));
    EXPECT_EQ(asked, q("Konfiguration \"alpha\" löschen?"));
    EXPECT_TRUE(setup.bSU_DelClick([](const QString&) { return true; }));
    EXPECT_EQ(messages.last(), q("Konfiguration \"alpha\" wurde erfolgreich gelöscht!"));
    EXPECT_EQ(setup.vSETUPBOX(), QStringList{"beta"});
}

TEST_F(SetupTest, RootFolderNeedsTheDatabase) {
    addConfigs({"alpha"}, "alpha");
    TqzSetupWizard& setup = make();
    EXPECT_FALSE(setup.takeRootFolder(root));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), q("In dem angegebenen QZROOT Verzeichniss konnte kein \"DB\" Verzeichniss\r"
                                  "gefunden werden. Bitte prüfen Sie Ihre Angaben."));
    // This file brings the "db" folder into being, which turns the refusal above into acceptance.
    ASSERT_TRUE(writeFile(root + "db/zuvore3.add", "x"));
    // The path is passed without its last slash, and the field must end up with it again.
    EXPECT_TRUE(setup.takeRootFolder(root.left(root.size() - 1)));
    EXPECT_EQ(setup.fields().sQZROOT, root);
}

TEST_F(SetupTest, ServerSettingsKeepValuesWhoseFieldWasCleared) {
    QDir().mkpath(qgetenv("XDG_CONFIG_HOME") + "/norquell");
    // Written before make(), so that the wizard finds two settings when it starts.
    ASSERT_TRUE(writeFile(adslocal(), "[SETTINGS]\r\nMAX_TABLES=50\r\nlock_mode=1\r\n"));
    TqzSetupWizard& setup = make();
    EXPECT_EQ(setup.eadsfile(), adslocal());
    ASSERT_EQ(setup.vADSS().size(), 2);
    // A blank value counts as cleared and leaves the stored 50 alone, whereas "0" is a real value
    // and replaces the 1.
    setup.vADSS()[0].second = "  ";
    setup.vADSS()[1].second = "0";
    setup.SaveSettings();
    qz::inifile::IniFile ini(adslocal());
    EXPECT_EQ(ini.readString("SETTINGS", "MAX_TABLES"), "50");
    EXPECT_EQ(ini.readString("SETTINGS", "LOCK_MODE"), "0");
    // Looks at the raw text as well, since the key may be written in either case.
    EXPECT_TRUE(QString::fromUtf8(readFile(adslocal())).contains("LOCK_MODE=0") ||
                QString::fromUtf8(readFile(adslocal())).contains("lock_mode=0"));
}

TEST_F(SetupTest, WindowPagesAndLanguageMenu) {
    // A data root as installations have it (the test's own folder may be of any length).
    root = QStringLiteral("/srv/norquell/vrax3/QZROOT/");
    addConfigs({"hamburg", "lager"}, "lager");
    qz::ui::placeWindowsOnScreen(); // as the program's start does
    TQZ3SU form(QStringLiteral(QZ_SETUP_DICTIONARY));
    form.FormCreate();
    form.show();
    EXPECT_EQ(form.size(), QSize(648, 518));
    EXPECT_TRUE(qz::ui::availableAreaOf(&form).contains(form.frameGeometry()));
    EXPECT_EQ(form.windowTitle(), "Norquell ERP - DB Connection Setup");
    // The root folder field shows the whole path, and the path is its hint.
    auto* root = form.findChild<QLineEdit*>("sQZROOT");
    // From here on "root" is the input field and hides the fixture's folder of the same name.
    ASSERT_NE(root, nullptr);
    // The page is made current and pending events are run first, so that the width measured below
    // comes from a finished layout.
    form.PAGE()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(root->text().endsWith("/QZROOT/")) << root->text().toStdString();
    EXPECT_EQ(root->toolTip(), root->text());
    // With the cursor at 0 a long path shows its beginning.
    EXPECT_EQ(root->cursorPosition(), 0);
    // The text must fit between the frames with 4 pixels to spare: a field 300 wide with a frame
    // of 1 leaves 294.
    EXPECT_GE(root->width() - 2 * root->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4,
              root->fontMetrics().horizontalAdvance(root->text()))
        << root->width() << " " << root->text().toStdString();
    // The numbers in the names are not page indexes: the third picture, tab03, shows page index 2.
    const char* shots[] = {"qzssetup3_tab00.png", "qzssetup3_tab01.png", "qzssetup3_tab03.png"};
    for (int i = 0; i < 3; ++i) {
        form.PAGE()->setCurrentIndex(i);
        EXPECT_TRUE(form.grab().toImage().save(setupArtefacts() + shots[i]));
    }
    // The window's own texts and Qt's dialog buttons follow the language menu.
    const auto buttonTexts = [&form] {
        // Collected anew on each call, and from all nested widgets, so buttons on hidden pages
        // count and a language change shows up.
        QStringList texts;
        for (const QPushButton* b : form.findChildren<QPushButton*>())
            texts << b->text();
        return texts;
    };
    for (const char* german :
         {"<< ZURÜCK", "WEITER >>", "BEENDEN", "FERTIGSTELLEN", "NEU", "SPEICHERN", "LÖSCHEN"})
        EXPECT_TRUE(buttonTexts().contains(q(german))) << german;
    form.Deutsch1Click(3);
    EXPECT_EQ(form.setup().tr("su_saved"), "Configuration saved!");
    for (const char* english : {"<< BACK", "NEXT >>", "EXIT", "FINISH", "NEW", "SAVE", "DELETE"})
        EXPECT_TRUE(buttonTexts().contains(q(english))) << english;
    // The old text must be gone, not merely joined by the English one.
    EXPECT_FALSE(buttonTexts().contains(q("WEITER >>")));
    EXPECT_EQ(qz::ui::programLanguage(), 3);
    form.PAGE()->setCurrentIndex(1);
    EXPECT_TRUE(form.grab().toImage().save(setupArtefacts() + "qzssetup3_tab01_en.png"));
    form.PAGE()->setCurrentIndex(0);
    // An id without a translation comes back unchanged.
    EXPECT_EQ(form.dotranslate("unknown_id"), "unknown_id");
    // Closing asks; the default answer (No) saves nothing.
    form.close();
    EXPECT_EQ(messages.last(), "Save the changes?");
    // The language is held outside the form, so it is set back for tests that follow in the same
    // process.
    form.Deutsch1Click(1);
}

} // namespace
