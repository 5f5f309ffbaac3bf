// The start routine's part after the QApplication: Qt's texts in the program's language and
// windows that open inside the screen's available area.
#include "platform/ui/file_dialogs.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_language.h"
#include "platform/ui/program_start.h"
#include "platform/ui/window_placement.h"

#include "tests/support/artefacts.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// The folder is made on each call, which does no harm when it exists already. The result of mkpath
// is not looked at: a folder that could not be made shows up as a failed save in the caller.
QString artefact(const QString& name) {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Puts the German texts back, the language the programs start with.
struct LanguageGuard {
    // The language belongs to the whole process, so a test that changes it would pass it on to the
    // next one. As a destructor this also runs when an ASSERT leaves the test early.
    ~LanguageGuard() { qz::ui::setProgramLanguage(1); }
};

// Sorted, so that a comparison does not depend on the order in which the box lists its buttons.
// Expected lists have to be in sorted order too: "&No" stands before "&Yes". The ampersand of the
// shortcut key is part of the text.
QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

// Builds a new box on each call, so its texts are those of the language set at that moment.
// Without a picture name the box is never shown; its buttons can be read all the same.
QStringList boxTexts(int buttons, const QString& shot = {}) {
    qz::ui::MessageRequest r;
    r.text = QStringLiteral("Sollen Änderungen gespeichert werden?");
    r.type = qz::ui::MsgDlgType::Confirmation;
    r.buttons = buttons;
    const auto box = qz::ui::createMessageBox(r);
    if (!shot.isEmpty()) {
        box->show();
        EXPECT_TRUE(box->grab().save(artefact(shot)));
    }
    return buttonTexts(*box);
}

// The visible texts of a file dialog: its labels and buttons.
QStringList dialogTexts(QFileDialog& dialog, const QString& shot) {
    // Works only with Qt's own dialogs: the labels and buttons of a native one are no Qt widgets,
    // and findChildren would not see them. The round of events lets the dialog settle before its
    // picture is taken.
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(artefact(shot)));
    QStringList texts;
    // The search goes down through all levels, so the list holds more than the texts a test asks
    // for. Callers therefore test with contains, not for equality.
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    for (const QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        for (const QAbstractButton* b : box->buttons())
            texts << b->text();
    dialog.hide();
    return texts;
}

TEST(ProgramLanguage, QuestionBoxesSpeakTheProgramsLanguage) {
    LanguageGuard guard;
    const struct {
        // The language asked for, which may differ from the one used: 5 is shown with the texts of
        // 1.
        int language;
        int used; // the language whose texts Qt shows
        QStringList yesNo, okCancel;
        QString confirmCaption;
    } cases[] = {
        {1, 1, {"&Ja", "&Nein"}, {"Abbrechen", "OK"}, "Bestätigen"},
        {3, 3, {"&No", "&Yes"}, {"Cancel", "OK"}, "Confirm"},
        {5, 1, {"&Ja", "&Nein"}, {"Abbrechen", "OK"}, "Bestätigen"}, // Qt has no Romanian texts: German
        {0, 1, {"&Ja", "&Nein"}, {"Abbrechen", "OK"}, "Bestätigen"}, // no such language: German
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qz::ui::setProgramLanguage(c.language), c.used) << c.language;
        // The language asked for is remembered even where Qt's texts fall back: after 5,
        // setProgramLanguage returns 1 but programLanguage says 5. Only 0, which is no language,
        // becomes 1 in both.
        EXPECT_EQ(qz::ui::programLanguage(), c.language == 0 ? 1 : c.language);
        EXPECT_EQ(boxTexts(qz::ui::mbYesNo, QStringLiteral("question_box_%1.png").arg(c.language)), c.yesNo)
            << c.language;
        EXPECT_EQ(boxTexts(qz::ui::mbOKCancel), c.okCancel) << c.language;
        // Neither text nor title is set, so the caption can come only from the type and the
        // language.
        qz::ui::MessageRequest question;
        question.type = qz::ui::MsgDlgType::Confirmation;
        EXPECT_EQ(qz::ui::createMessageBox(question)->windowTitle(), c.confirmCaption) << c.language;
    }
}

// A box with a short text is still wide enough for its caption and the title bar's icon and
// buttons (about 150 pixels), in every language.
TEST(MessageBoxes, AShortTextLeavesRoomForTheCaption) {
    LanguageGuard guard;
    // The caption is measured in the font Qt has for this title bar class; where none is
    // registered, the call gives the application's default font.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    for (int language : {1, 2, 3}) {
        qz::ui::setProgramLanguage(language);
        qz::ui::MessageRequest r;
        r.text = QStringLiteral("Fertig.");
        r.type = qz::ui::MsgDlgType::Information;
        const auto box = qz::ui::createMessageBox(r);
        box->show();
        // The window system may still change the size after show, so the width is read only after
        // a round of events.
        QCoreApplication::processEvents();
        // A caption 90 pixels wide, for example, asks for a box of at least 240.
        EXPECT_GE(box->width(), title.horizontalAdvance(box->windowTitle()) + 150)
            << box->windowTitle().toStdString();
        if (language == 1) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Informationen"));
            EXPECT_TRUE(box->grab().save(artefact(QStringLiteral("message_box_fertig.png"))));
        }
        box->hide();
    }
}

// The flag is looked at in three states: before the splash window exists, while it is shown and
// after it is hidden. Each check makes a new box from the same request, since the state at the
// box's creation is what counts.
TEST(MessageBoxes, ABoxOpensAboveAWindowThatStaysOnTop) {
    qz::ui::MessageRequest r;
    r.text = QStringLiteral("VRAX3.BIN not found!");
    r.type = qz::ui::MsgDlgType::Error;
    EXPECT_FALSE(qz::ui::createMessageBox(r)->windowFlags() & Qt::WindowStaysOnTopHint);
    QWidget splash(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash.show();
    EXPECT_TRUE(qz::ui::createMessageBox(r)->windowFlags() & Qt::WindowStaysOnTopHint);
    // The splash window still exists here and keeps its own flag, so the last check proves that
    // only a visible window raises the box.
    splash.hide();
    EXPECT_FALSE(qz::ui::createMessageBox(r)->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(ProgramLanguage, FileAndFolderDialogsSpeakTheProgramsLanguage) {
    LanguageGuard guard;
    // A native dialog would bring its own texts, in the language of the system and out of reach of
    // dialogTexts.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); // as prepareProgramWindows does
    QTemporaryDir dir;
    // The dialogs keep their state in Qt's user settings: those go to the test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    // setPath affects only QSettings objects made later, so both formats are redirected before the
    // first dialog is built.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const struct {
        int language;
        QStringList open, folder;
    } cases[] = {
        {1,
         {"Suchen in:", "Datei&name:", "Dateien des Typs:", "&Öffnen", "Abbrechen"},
         {"Verzeichnis:", "&Auswählen"}},
        {3, {"Look in:", "File &name:", "Files of type:", "&Open", "Cancel"}, {"Directory:", "&Choose"}},
    };
    for (const auto& c : cases) {
        // Set before the dialogs are built, so that they take their texts in this language from
        // the start.
        qz::ui::setProgramLanguage(c.language);
        QFileDialog open(nullptr, QStringLiteral("Script nach Abschluss"), dir.path());
        open.setFileMode(QFileDialog::ExistingFile);
        const QStringList openTexts = dialogTexts(open, QStringLiteral("file_dialog_%1.png").arg(c.language));
        // Each expected text is looked up by itself, so a failure names the missing one and lists
        // what the dialog had instead.
        for (const QString& t : c.open)
            EXPECT_TRUE(openTexts.contains(t))
                << t.toStdString() << " in " << openTexts.join('|').toStdString();
        QFileDialog folder(nullptr, QStringLiteral("Zielverzeichniss auswählen"), dir.path());
        // The Directory mode is what turns "Datei&name:" into "Verzeichnis:" and "&Öffnen" into
        // "&Auswählen"; the dialog is otherwise made like the one above.
        folder.setFileMode(QFileDialog::Directory);
        folder.setOption(QFileDialog::ShowDirsOnly);
        const QStringList folderTexts =
            dialogTexts(folder, QStringLiteral("folder_dialog_%1.png").arg(c.language));
        for (const QString& t : c.folder)
            EXPECT_TRUE(folderTexts.contains(t))
                << t.toStdString() << " in " << folderTexts.join('|').toStdString();
    }
}

// The file list of a dialog, whatever the machine's locale (C on the test machines): sizes,
// types and dates in the program's language, and every column as wide as its texts, so that
// archives that differ only inside their long names can be told apart.
TEST(ProgramLanguage, FileListsShowSizesTypesAndDatesWholeInTheProgramsLanguage) {
    LanguageGuard guard;
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Called once, before any dialog is made. The language changes in the loop below without
    // another call, so what it prepares must follow the language.
    qz::ui::prepareFileDialogs();
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString text = QStringLiteral("notiz.txt");
    const QStringList archives = {QStringLiteral("erpreports_backup_NL1.20261217_215255_erp.qzfxz"),
                                  QStringLiteral("erpreports_backup_NL2.20261217_215255_erp.qzfxz")};
    const QStringList files = QStringList(archives) << text;
    // Given in local time, as the list shows it, so "21:52" is expected in whatever time zone the
    // machine runs.
    const QDateTime when(QDate(2026, 12, 17), QTime(21, 52), Qt::LocalTime);
    for (const QString& name : files) {
        QFile f(dir.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 705 bytes stay below one kilobyte, whether that counts 1000 or 1024, so the size is
        // shown as the exact number with the word for bytes.
        f.write(QByteArray(705, 'a'));
        f.flush(); // a later write would set the time again
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const struct {
        int language;
        QString size, type, date; // empty: not compared
    } cases[] = {
        {1, "705 Bytes", "Einfaches Textdokument", "17.12.26 21:52"},
        {3, "705 bytes", "plain text document", ""},
        {2, "", "düz metin belgesi", ""},
    };
    for (const auto& c : cases) {
        qz::ui::setProgramLanguage(c.language);
        QFileDialog open(nullptr, QStringLiteral("Datensicherung wählen"), dir.path());
        open.setFileMode(QFileDialog::ExistingFile);
        // Only the detail view has the columns for size, type and date; the list view shows names
        // alone.
        open.setViewMode(QFileDialog::Detail);
        // Narrow on purpose: the archive names have 47 characters, so a column cannot be wide
        // enough merely because the window has room to spare.
        open.resize(500, 400);
        open.show();
        // Qt reads the folder in the background, and its rows arrive through events. The loop
        // handles them in turns of up to 50 ms and gives up after ten seconds; the ASSERT below
        // then reports the missing row.
        QDeadlineTimer deadline(10000);
        while (qz::ui::fileDialogText(open, text, 0).isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(qz::ui::fileDialogText(open, text, 0), text) << c.language;
        // The column sizes follow the folder's loading, which ends after its rows are there.
        QCoreApplication::processEvents();
        if (!c.size.isEmpty()) {
            EXPECT_EQ(qz::ui::fileDialogText(open, text, 1), c.size) << c.language;
        }
        EXPECT_EQ(qz::ui::fileDialogText(open, text, 2), c.type) << c.language;
        if (!c.date.isEmpty()) {
            EXPECT_EQ(qz::ui::fileDialogText(open, text, 3), c.date) << c.language;
        }
        // "treeView" is the name Qt's own dialog gives its detail view. The ASSERT stops the test
        // before a null pointer is used, should the name not be found.
        auto* tree = open.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        for (const QString& name : files)
            for (int column = 0; column < 4; ++column) {
                const QString shown = qz::ui::fileDialogText(open, name, column);
                // The name column has to offer 16 pixels beyond its text, the others just the
                // text's width: a name of 300 pixels needs 316, a date of 90 needs 90.
                const int needed = tree->fontMetrics().horizontalAdvance(shown) + (column == 0 ? 16 : 0);
                EXPECT_GE(tree->header()->sectionSize(column), needed)
                    << c.language << " " << shown.toStdString();
            }
        EXPECT_TRUE(open.grab().save(artefact(QStringLiteral("file_list_%1.png").arg(c.language))));
        open.hide();
    }
}

TEST(ProgramStart, PlatformNoiseIsDroppedAndEverythingElsePasses) {
    const struct {
        QtMsgType type;
        // May be null, as in the last case: a message without a category must pass and not crash
        // the check.
        const char* category;
        const char* text;
        bool noise;
    } cases[] = {
        {QtWarningMsg, "default", "This plugin does not support propagateSizeHints()", true},
        {QtWarningMsg, "default", "This plugin does not support raise()", true},
        {QtWarningMsg, "qt.qpa.xcb", "QXcbConnection: XCB error: 3 (BadWindow), sequence: 1", true},
        {QtDebugMsg, "qt.qpa.fonts", "Populating font family aliases took 120 ms", true},
        {QtInfoMsg, "qt.qpa.xcb", "XInput extension version 2.2", true},
        {QtWarningMsg, "qt.qpa.xcb", "could not connect to display :0", false},
        {QtCriticalMsg, "qt.qpa.plugin", "Could not load the Qt platform plugin \"xcb\"", false},
        {QtFatalMsg, "default", "This plugin does not support anything", false},
        {QtWarningMsg, "default", "QFont::setPointSize: Point size <= 0 (0), must be greater than 0", false},
        {QtWarningMsg, nullptr, "Datensicherung fehlgeschlagen", false},
    };
    // Type, category and text count together. Two warnings of "qt.qpa.xcb" end differently because
    // of their texts, and a fatal message passes although it begins like the dropped plugin
    // warnings.
    for (const auto& c : cases)
        EXPECT_EQ(qz::ui::isPlatformNoise(c.type, c.category, QString::fromUtf8(c.text)), c.noise) << c.text;
}

QRect areaOf(const QWidget& w) {
    return qz::ui::availableAreaOf(&w);
}

TEST(WindowPlacement, WindowsOpenInsideTheAvailableArea) {
    // Called before the first window is shown. The next test calls it again in the same process,
    // so it has to bear repeated calls.
    qz::ui::placeWindowsOnScreen();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The fixed windows below measure 648 by 518. A smaller screen could not hold them with their
    // frames, and the checks would then say nothing about the placement.
    ASSERT_GE(area.width(), 700);
    ASSERT_GE(area.height(), 560);

    // Placed by nobody: centred.
    QWidget centred;
    // A fixed size leaves the position as the only thing that can be changed.
    centred.setFixedSize(648, 518);
    centred.show();
    EXPECT_TRUE(area.contains(centred.frameGeometry())) << centred.frameGeometry().x();
    // A few pixels are allowed, since QRect::center rounds to whole pixels.
    EXPECT_LE(qAbs(centred.frameGeometry().center().x() - area.center().x()), 4);

    // Placed partly off screen (as a window manager did): moved inside, no further than needed.
    QWidget below;
    below.setFixedSize(648, 518);
    // The left edge lies 300 pixels before the area's right one, so a window 648 wide ends 347
    // pixels beyond it, even without its frame.
    below.move(area.right() - 300, area.bottom() - 100);
    below.show();
    EXPECT_TRUE(area.contains(below.frameGeometry()));
    // Flush with the edge: a window that was centred instead would pass the check above but not
    // this one.
    EXPECT_EQ(below.frameGeometry().right(), area.right());

    // Placed inside: left where it is.
    QWidget inside;
    inside.resize(200, 100);
    inside.move(area.topLeft() + QPoint(40, 60));
    inside.show();
    EXPECT_EQ(inside.pos(), area.topLeft() + QPoint(40, 60));

    // Larger than the area: as large as fits, at the upper left corner.
    QWidget large;
    // Uses resize, not a fixed size, because this window has to be made smaller to fit.
    large.resize(area.width() + 400, area.height() + 300);
    large.show();
    EXPECT_TRUE(area.contains(large.frameGeometry()));
    EXPECT_EQ(large.pos(), area.topLeft());

    // A dialog over its owner stays inside as well.
    QDialog dialog(&below);
    // The owner now touches the area's right edge, so the dialog is placed relative to a window
    // that was itself moved.
    dialog.resize(400, 300);
    dialog.show();
    EXPECT_TRUE(areaOf(dialog).contains(dialog.frameGeometry()));
}

TEST(WindowPlacement, ADialogIsWideEnoughForItsTitle) {
    qz::ui::placeWindowsOnScreen();
    QInputDialog box;
    box.setWindowTitle(QStringLiteral("NEUE KONFIGURATION ANLEGEN"));
    // The label is much shorter than the title, so the contents alone do not make the box wide
    // enough.
    box.setLabelText(QStringLiteral("Name vorgeben"));
    box.show();
    // Measured in bold, which usually runs wider, so the title also fits where the title bar draws
    // it that way.
    QFont bold = box.font();
    bold.setBold(true);
    // The title and the title bar's buttons (three of at least 20 pixels).
    EXPECT_GE(box.width(), QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + 60);
    EXPECT_TRUE(areaOf(box).contains(box.frameGeometry()));
    EXPECT_TRUE(box.grab().save(artefact(QStringLiteral("new_configuration_box.png"))));
}

} // namespace
