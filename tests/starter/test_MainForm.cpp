#include "starter/MainForm.h"

#include "platform/inifile/ini_file.h"
#include "starter/Unit1.h"
#include "starter/qzImgBtn.h"
#include "starter/uScrollBox.h"
#include "starter_fixture.h"
#include "tests/support/artefacts.h"

#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace {

using namespace qz::test;

// Adds the form to the folders and registry of StarterTest. The test framework makes a new fixture
// for each test, so the counter and the temporary folders start afresh.
class StarterWindowTest : public StarterTest {
protected:
    // The form takes over the starter, so the test holds one object. The signal is connected
    // before the form is returned, so that a finish during goVRAX3RUN, as with a single
    // configuration, is counted too. The lambda uses the fixture, which outlives the form held in
    // the test body.
    std::unique_ptr<TQZ3START> makeForm(const QStringList& args = {}) {
        auto form = std::make_unique<TQZ3START>(std::make_unique<TqzStarter>(starterPath, args));
        QObject::connect(form.get(), &TQZ3START::finished, [this] { ++finishedCount; });
        return form;
    }
    // Searches the whole widget tree below w, not only its direct children, and gives null when no
    // widget has both the type and the name. Tests that go on to use a doubtful result assert it
    // first.
    template <class T> static T* child(const QWidget& w, const char* name) {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
    // A counter and not a flag, so that a second finished signal would show up as 2.
    int finishedCount = 0;
};

// The last active name is stored as "Lager" while the configuration is called "lager": the match
// must ignore case, and the window reports the configuration's own spelling. It is the second of
// three, so the default button is cfgcall1, counted from 0.
TEST_F(StarterWindowTest, ListsOneButtonPerConfigurationAndWaitsForAChoice) {
    installStandIn();
    addConfigs({QStringLiteral("hamburg"), QStringLiteral("lager"), QStringLiteral("test")},
               QStringLiteral("Lager"));
    auto form = makeForm();
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Norquell ERP wird gestartet ... bitte warten ..."));
    EXPECT_EQ(child<QLabel>(*form, "vVERSION")->text(),
              QStringLiteral("Version 0.0.0.0")); // the stand-in has none
    // The form is not shown yet, so isVisible would be false for each child and prove nothing.
    // isVisibleTo tells whether the label would appear together with the form.
    EXPECT_FALSE(child<QLabel>(*form, "lSELECT")->isVisibleTo(form.get()));

    form->goVRAX3RUN();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(480, 330));
    const QList<tqzImgBtn*> buttons =
        child<TqzScrollBox>(*form, "vConfigNamesBox")->findChildren<tqzImgBtn*>();
    ASSERT_EQ(buttons.size(), 3);
    // Object names of the default buttons are collected in a list, so that two defaults, or none,
    // fail the comparison as well as a wrong one.
    QStringList hints, defaults;
    for (tqzImgBtn* b : buttons) {
        hints << b->commandLinkHint();
        if (b->isDefault()) defaults << b->objectName();
    }
    EXPECT_EQ(hints,
              (QStringList{QStringLiteral("hamburg"), QStringLiteral("lager"), QStringLiteral("test")}));
    EXPECT_EQ(defaults, QStringList{QStringLiteral("cfgcall1")});
    // The description and the data root; a root too long for the button (a long temporary
    // folder) is cut there, and the whole caption is the tool tip.
    const QString caption = QStringLiteral("Beschreibung lager\n") + root;
    // The tool tip is empty when the caption fits the button, and then the text itself is the
    // whole caption.
    EXPECT_EQ(buttons.at(1)->toolTip().isEmpty() ? buttons.at(1)->text() : buttons.at(1)->toolTip(), caption);
    EXPECT_EQ(form->lastConfig(), QStringLiteral("lager"));
    EXPECT_EQ(child<QListWidget>(*form, "vSETUPSBOX")->currentItem()->text(), QStringLiteral("lager"));
    EXPECT_EQ(child<QLabel>(*form, "statusbartxt")->text(), QStringLiteral("SELECT CONFIGURATION"));
    EXPECT_TRUE(child<QLabel>(*form, "lSELECT")->isVisible());
    EXPECT_FALSE(child<QProgressBar>(*form, "statusbar")->isVisible());
    EXPECT_FALSE(QFile::exists(started())); // nothing starts without a click
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();

    const QImage shot = form->grab().toImage();
    // A grabbed picture is measured in device pixels. With a ratio of 2 it would be 960 x 660, and
    // the division brings it back to 480 x 330.
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(480, 330));
    EXPECT_TRUE(shot.save(qz::test::artefactsDir() + QStringLiteral("/starter_window.png")));

    // A click starts that configuration and ends the starter.
    buttons.at(2)->click();
    // The main program runs as a process of its own and may write later than click returns. Its
    // file is renamed into place when complete, so once it exists it can be read in full.
    ASSERT_TRUE(waitForFile(started()));
    // The configuration name is handed over in capitals: "test" becomes $START:TEST.
    EXPECT_EQ(recordedArguments(started()), QStringList{QStringLiteral("$START:TEST")});
    EXPECT_EQ(finishedCount, 1);
    EXPECT_FALSE(form->isVisible());
}

// Three configurations leave the window at 330; six add two rows of 49, seven add three. The box
// and whatever lies below it must grow or move by the same amount, or the buttons would cover the
// status bar.
TEST_F(StarterWindowTest, SixConfigurationsMakeTheWindowTaller) {
    installStandIn();
    addConfigs({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                QStringLiteral("e"), QStringLiteral("f")});
    auto form = makeForm();
    form->goVRAX3RUN();
    EXPECT_EQ(form->height(), 330 + 2 * 49);
    const auto* box = child<TqzScrollBox>(*form, "vConfigNamesBox");
    EXPECT_EQ(box->height(), 194 + 2 * 49);
    // Rows are 49 apart and buttons 45 high, so button 5 starts at 5 * 49 = 245 and ends at 290,
    // just inside the box height of 292.
    EXPECT_EQ(child<tqzImgBtn>(*box, "cfgcall5")->geometry(), QRect(3, 245, 320, 45));
    EXPECT_EQ(child<QProgressBar>(*form, "statusbar")->y(), 231 + 2 * 49);
    EXPECT_TRUE(
        form->grab().toImage().save(qz::test::artefactsDir() + QStringLiteral("/starter_window_six.png")));
    // The line under the buttons lies below the last one and above the status text, with one to
    // seven configurations.
    const auto lineBelowTheButtons = [&](int n) {
        // The buttons are looked up at each call, because a new listing may replace them and old
        // pointers would dangle. The count also catches buttons left over from the previous
        // listing.
        const QList<tqzImgBtn*> buttons = box->findChildren<tqzImgBtn*>();
        EXPECT_EQ(buttons.size(), n);
        int bottom = 0;
        // Buttons lie inside the scroll box, so their lower edges are converted to the form's
        // coordinates before they are compared with the line. The point at y = height is the first
        // row below the button, so a line that touches it still passes.
        for (const tqzImgBtn* b : buttons)
            bottom = std::max(bottom, b->mapTo(form.get(), QPoint(0, b->height())).y());
        const auto* line = child<QFrame>(*form, "strich");
        EXPECT_TRUE(line->isVisible()) << n;
        EXPECT_GE(line->y(), bottom) << n;
        EXPECT_LT(line->y(), child<QLabel>(*form, "statusbartxt")->y()) << n;
    };
    lineBelowTheButtons(6);
    // The six earlier configurations stay in the registry, so this makes seven. The same form then
    // lists again and has to set its size from the base height, not add to the grown one: 330 +
    // 147, not 330 + 98 + 147.
    addConfigs({QStringLiteral("g")});
    form->goVRAX3RUN();
    EXPECT_EQ(form->height(), 330 + 3 * 49);
    lineBelowTheButtons(7);
    EXPECT_TRUE(
        form->grab().toImage().save(qz::test::artefactsDir() + QStringLiteral("/starter_window_seven.png")));

    // The abort button ends the starter without starting anything.
    child<QToolButton>(*form, "bAbort")->click();
    // One in total: neither of the two listings above may have ended the starter.
    EXPECT_EQ(finishedCount, 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFile::exists(started()));
}

// addConfigs removes the default configuration, so exactly one is left and there is nothing to
// choose. With a second one the window would wait for a click and started.txt would not appear.
TEST_F(StarterWindowTest, TheOnlyConfigurationStartsAtOnce) {
    installStandIn();
    addConfigs({QStringLiteral("main")});
    auto form = makeForm({QStringLiteral("$MUTEX:OPENKD{x}")});
    form->goVRAX3RUN();
    ASSERT_TRUE(waitForFile(started()));
    // The configuration comes first and the starter's own arguments follow unchanged.
    EXPECT_EQ(recordedArguments(started()),
              (QStringList{QStringLiteral("$START:MAIN"), QStringLiteral("$MUTEX:OPENKD{x}")}));
    EXPECT_EQ(finishedCount, 1);
}

TEST_F(StarterWindowTest, DoubleClickOnTheLabelStartsTheSetupProgram) {
    addConfigs({QStringLiteral("a"), QStringLiteral("b")});
    auto form = makeForm();
    form->goVRAX3RUN();
    form->lSELECTDblClick(); // no setup program there: nothing happens
    EXPECT_TRUE(messages.isEmpty());
    // The stand-in setup runs until the test lets it end.
    ASSERT_TRUE(writeFile(prog + QStringLiteral("qzssetup3"),
                          standInProgram("setup") + "while [ ! -e \"$dir/stop\" ]; do sleep 0.05; done\n",
                          true));
    // The flag is still set here, which shows that the failed double click above did not lower the
    // window.
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    form->lSELECTDblClick();
    ASSERT_TRUE(waitForFile(started()));
    EXPECT_EQ(readFile(prog + QStringLiteral("program.txt")), QByteArray("setup\n"));
    EXPECT_EQ(finishedCount, 0); // the starter keeps running
    // ... and while the setup runs, its windows are not below the starter's.
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a shown window when its flags change, so the form has to be shown again after
    // leaving the top level. The same holds below, when it returns to the top.
    EXPECT_TRUE(form->isVisible());

    // The setup makes configurations; the list shows them once the setup has ended.
    addConfigs({QStringLiteral("neu"), QStringLiteral("x"), QStringLiteral("y")});
    // The registry now holds five configurations, but the list is not refreshed while the setup is
    // still running.
    EXPECT_EQ(form->findChildren<tqzImgBtn*>().size(), 2);
    ASSERT_TRUE(writeFile(prog + QStringLiteral("stop"), QByteArray()));
    QDeadlineTimer deadline(10000);
    // The form lives in this thread and can react to the end of the setup only while events are
    // processed. The deadline turns a missing reaction into a failed check instead of an endless
    // loop.
    while (!(form->windowFlags() & Qt::WindowStaysOnTopHint) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint); // on top again once it ended
    EXPECT_TRUE(form->isVisible());
    QStringList hints;
    for (const tqzImgBtn* b : form->findChildren<tqzImgBtn*>())
        hints << b->commandLinkHint();
    EXPECT_EQ(hints, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("neu"),
                                  QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(child<QListWidget>(*form, "vSETUPSBOX")->count(), 5);
    // Five configurations need one row more than the base window has room for: 330 + 49 = 379.
    EXPECT_EQ(form->height(), 330 + 49);
    EXPECT_EQ(child<QLabel>(*form, "statusbartxt")->text(), QStringLiteral("SELECT CONFIGURATION"));
    EXPECT_EQ(finishedCount, 0); // nothing starts by itself
}

TEST_F(StarterWindowTest, ALongDataRootIsCutWithAnEllipsis) {
    addConfigs({QStringLiteral("a"), QStringLiteral("b")});
    // The record is read, changed and written back, so that only the data root of "a" differs and
    // its button stays the first one, cfgcall0.
    tqzERPsettings s;
    __qzerp_config c = s.config_read(QStringLiteral("a"), false);
    c.qzroot = env.path() + QStringLiteral("/Niederlassung Hamburg-Waltershof/Spedition und Logistik/"
                                           "Datenbestand 2026/QZROOT/");
    ASSERT_TRUE(s.config_write(c));
    auto form = makeForm();
    form->goVRAX3RUN();
    auto* btn = child<tqzImgBtn>(*child<TqzScrollBox>(*form, "vConfigNamesBox"), "cfgcall0");
    ASSERT_NE(btn, nullptr);
    const QStringList lines = btn->text().split(QLatin1Char('\n'));
    // Stops the test before first and last are used on a caption that is not made of a description
    // and a path.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.first(), QStringLiteral("Beschreibung a"));
    // The path keeps its start and its end around the ellipsis, and fits beside the picture.
    const QString path = lines.last();
    EXPECT_TRUE(path.contains(QChar(0x2026))) << path.toStdString();
    // For "abc…xyz" the two sections are "abc" and "xyz". Without an ellipsis the second would be
    // empty and match any ending, which is why its presence is checked first.
    EXPECT_TRUE(c.qzroot.startsWith(path.section(QChar(0x2026), 0, 0)));
    EXPECT_TRUE(c.qzroot.endsWith(path.section(QChar(0x2026), 1)));
    // Room is kept for the picture and a margin: on a button 320 wide, 278 pixels remain for the
    // path.
    EXPECT_LE(btn->fontMetrics().horizontalAdvance(path), btn->width() - 32 - 10);
    EXPECT_EQ(btn->toolTip(), QStringLiteral("Beschreibung a\n") + c.qzroot);
    EXPECT_TRUE(form->grab().toImage().save(qz::test::artefactsDir() +
                                            QStringLiteral("/starter_window_long_root.png")));
}

TEST_F(StarterWindowTest, TheListingMakesTheLocalServersSettingsFile) {
    addConfigs({QStringLiteral("a"), QStringLiteral("b")});
    const QString file = qgetenv("XDG_CONFIG_HOME") + QStringLiteral("/norquell/adslocal.cfg");
    // The file must be absent beforehand, or finding it later would not prove that the listing
    // made it. XDG_CONFIG_HOME points into the temporary folder, so the user's own settings are
    // not touched.
    ASSERT_FALSE(QFile::exists(file));
    auto form = makeForm();
    form->goVRAX3RUN();
    const qz::inifile::IniFile cfg(file);
    const QString section = QStringLiteral("SETTINGS");
    // Values are compared as text and by case: "German" and "GERMAN" are two different entries
    // here.
    const struct {
        const char* key;
        const char* value;
    } expected[] = {{"CONNECTIONS", "500"},      {"TABLES", "500"},         {"INDEXES", "750"},
                    {"LOCKS", "1000"},           {"ERROR_LOG_MAX", "1000"}, {"FLUSH_FREQUENCY", "20000"},
                    {"ANSI_CHAR_SET", "German"}, {"OEM_CHAR_SET", "GERMAN"}};
    for (const auto& e : expected)
        EXPECT_EQ(cfg.readString(section, QString::fromLatin1(e.key)), QString::fromLatin1(e.value)) << e.key;
}

TEST_F(StarterWindowTest, DescriptionsAndPathsWithAmpersandsAreShownAsTheyAre) {
    addConfigs({QStringLiteral("a"), QStringLiteral("b")});
    tqzERPsettings s;
    __qzerp_config c = s.config_read(QStringLiteral("a"), false);
    c.description = QStringLiteral("Größe & Söhne");
    c.qzroot = env.path() + QStringLiteral("/R&D/");
    ASSERT_TRUE(s.config_write(c));
    auto form = makeForm();
    form->goVRAX3RUN();
    auto* btn = child<tqzImgBtn>(*child<TqzScrollBox>(*form, "vConfigNamesBox"), "cfgcall0");
    ASSERT_NE(btn, nullptr);
    // Every "&" is doubled for the button, so none becomes a shortcut mark (a root too long for
    // the button, in a long temporary folder, is cut in its middle).
    if (btn->toolTip().isEmpty()) {
        // The whole text can be compared only if nothing was cut, which an empty tool tip shows.
        // The two checks after this block hold in both cases, because a cut in the middle leaves
        // the start and the end alone.
        EXPECT_EQ(btn->text(), QStringLiteral("Größe && Söhne\n") + env.path() + QStringLiteral("/R&&D/"));
    }
    EXPECT_TRUE(btn->text().startsWith(QStringLiteral("Größe && Söhne\n"))) << btn->text().toStdString();
    EXPECT_TRUE(btn->text().endsWith(QStringLiteral("/R&&D/"))) << btn->text().toStdString();
    // A single "&" would count: "R&D" gives Alt+D, while "R&&D" shows one "&" and gives no
    // shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(btn->text()).isEmpty());
    EXPECT_EQ(btn->commandLinkHint(), QStringLiteral("a"));
}

// The background's event filter sees every kind of event; only mouse events move the window.
TEST_F(StarterWindowTest, BackgroundDragsOnMouseEventsAndLetsOtherEventsPass) {
    addConfigs({QStringLiteral("a"), QStringLiteral("b")});
    auto form = makeForm();
    form->goVRAX3RUN();
    auto* image = child<QLabel>(*form, "JvImage1");
    ASSERT_NE(image, nullptr);
    // Taken after the window is shown, since positions below are measured relative to it.
    const QPoint before = form->pos();

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave), polish(QEvent::Polish);
    QFocusEvent focus(QEvent::FocusIn);
    // The element type is spelled out because the addresses are of different event classes, from
    // which no common type could be deduced.
    for (QEvent* e : std::initializer_list<QEvent*>{&key, &wheel, &enter, &leave, &polish, &focus})
        QApplication::sendEvent(image, e);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->pos(), before);

    // Each event is made right before it is sent: the events of one device share its point.
    const QPointF from(20, 20), to(50, 35);
    // The global point is worked out at each send, so it takes in a move of the window caused by
    // the event before.
    auto send = [image](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, image->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(image, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A move names no button of its own; the held left button is found only in the set of pressed
    // buttons.
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents(); // the platform reports the new position
    // The window follows the pointer from (20, 20) to (50, 35), so by 30 and 15. The release at
    // the end must not move it a second time.
    EXPECT_EQ(form->pos(), before + QPoint(30, 15));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// This window needs no starter and no configurations, so it is made directly, and its OK button
// does no more here than close it.
TEST_F(StarterWindowTest, AdministrationNotice) {
    TQZS3ADMIN form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Norquell ERP \"ADMIN\""));
    EXPECT_EQ(form.size(), QSize(342, 219));
    EXPECT_EQ(
        form.noticeLabel()->text(),
        QStringLiteral(
            "Die ERP-Administration kann ab sofort nur noch direkt aus dem Norquell ERP Programm aus der "
            "Verwaltung gestartet werden und ist ein Bestandteil der Hauptanwendung."));
    EXPECT_EQ(form.okButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(form.okButton()->geometry(), QRect(257, 186, 75, 25));
    EXPECT_TRUE(
        form.grab().toImage().save(qz::test::artefactsDir() + QStringLiteral("/qzsadmin3_window.png")));
    form.okButton()->click();
    EXPECT_FALSE(form.isVisible());
}

// The built starter, copied into a program folder, gets a URL the way a desktop launcher hands
// it over and starts the main program with it.
TEST_F(StarterWindowTest, ProgramHandsAUrlToTheMainProgram) {
    installStandIn();
    addConfigs({QStringLiteral("main")});
    ASSERT_TRUE(QFile::copy(QStringLiteral(QZ_VRAX3_PROGRAM), starterPath));
    // Taken from the current environment, so the child inherits the temporary XDG folders set by
    // the fixture. The offscreen platform lets it run without a display.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(starterPath, {QStringLiteral("erpmutex")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // The desktop entry must name the copy in the program folder, since that is the path a
    // launcher would run later.
    EXPECT_TRUE(readFile(TqzStarter::desktopFileFor(QStringLiteral("qzerpkd")))
                    .contains(QFile::encodeName(starterPath)));
    // Registration only writes the handlers; even with a single configuration it must not start
    // the main program.
    EXPECT_FALSE(QFile::exists(started()));

    // The arguments go to the process without a shell, so the space and $(x) must reach the main
    // program as they are, inside one argument.
    p.start(starterPath, {QStringLiteral("--url-protocol"), QStringLiteral("qzerpkd"),
                          QStringLiteral("qzerpkd://4711 $(x)")});
    ASSERT_TRUE(p.waitForFinished(30000)) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The starter has already ended at this point, but the main program it launched may still be
    // writing.
    ASSERT_TRUE(waitForFile(started()));
    EXPECT_EQ(
        recordedArguments(started()),
        (QStringList{QStringLiteral("$START:MAIN"), QStringLiteral("$MUTEX:OPENKD{qzerpkd://4711 $(x)}")}));
}

} // namespace
