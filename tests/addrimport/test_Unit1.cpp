/*
 * Drives the address import form by calling its click handlers and checks what the user would see:
 * captions, message boxes, log, progress and the stored rows. A test first sets up a configuration
 * in env and then builds the form, which tries to connect while it is constructed. It then writes
 * a CSV file, with side files where needed, loads it with the file dialog replaced and starts the
 * run; the start handler returns when the run has ended. env collects the message texts and
 * answers the boxes, so no dialog waits for a user. The tests are skipped when the ERP tests run
 * on PostgreSQL.
 */
#include "addrimport/Unit1.h"

#include "foundation/qzDBGridUnit.h"
#include "platform/memtable/mem_table.h"
#include "tests/addrimport/kdi_test_env.h"
#include "tests/support/artefacts.h"
#include "tests/support/qt_application_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {

// One header and three rows in WINDOWS-1252: \xFC is ü, \xE4 is ä, \xF6 is ö, so the bytes are not
// valid UTF-8. The third row's literal is split after \xE4 because the following c is a hex digit
// and would be taken into the escape. The doubled quotes in the second row stand for one quote
// inside a quoted value.
const QByteArray kSample = "Name;Ort;PLZ;Land\r\n"
                           "\"Transporte Meier\";\"M\xFCnchen\";80331;DE\r\n"
                           "\"Spedition \"\"Nord\"\"\";Hamburg;20095;DE\r\n"
                           "\"B\xE4"
                           "cker & S\xF6hne\";Wien;1010;AT\r\n";

// Holds the environment and the helpers the tests share. Each test gets a fresh fixture, hence its
// own temporary folder, message list and database.
class TForm1Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before the application is set up; GTEST_SKIP returns from SetUp and the
        // test body does not run.
        if (qz::test::erpOnPostgres()) GTEST_SKIP() << qz::test::kConfigurationNeedsSqlite;
        ASSERT_TRUE(qz::test::ensureWidgetApp());
    }

    // Call env.makeDatabase() or env.activate() first: the form reads the active configuration
    // during construction and reports a failed connection right there.
    std::unique_ptr<TForm1> makeForm() {
        auto form = std::make_unique<TForm1>();
        form->resize(960, 640);
        return form;
    }
    // Loads a file through the button with the dialog replaced.
    void loadThroughButton(TForm1& form, const QString& path) {
        // The click handler asks chooseImportFile for the path, so no file dialog opens. The
        // replacement stays in the form until the next assignment; an empty string stands for a
        // cancelled dialog.
        form.chooseImportFile = [path] { return path; };
        form.fsBitBtn1Click();
    }

    static void pressReturn(QLineEdit& edit) {
        // sendEvent delivers the key directly, so the handlers of the Enter key have finished when
        // this helper returns. The event goes to the edit itself, which therefore needs neither
        // the focus nor a visible window.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&edit, &press);
    }

    // The line that opens a run's part of the log: the time and the import file.
    static bool isRunSeparator(const QString& line, const QString& file) {
        // Fits a line such as "--- Importvorgang 05.03.2024 14:07:09: /tmp/x.csv ---" and captures
        // "/tmp/x.csv". The time is checked for its shape alone, as its value differs from run to
        // run; the path is compared exactly below.
        static const QRegularExpression re(
            QStringLiteral("^-+ Importvorgang \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: (.*) -+$"));
        const QRegularExpressionMatch m = re.match(line);
        return m.hasMatch() && m.captured(1) == file;
    }

    // A fixture member outlives the test body. The forms are locals of the bodies, so they are
    // destroyed before env removes its message handler and the temporary folder.
    qz::test::KdiEnvironment env;
};

// Checks the freshly built form before any file is loaded. Texts are compared literally, including
// the line break in the heading, so a changed caption has to be changed here too.
TEST_F(TForm1Test, ControlsCarryTheirCaptionsAndDefaults) {
    env.makeDatabase();
    auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("QZ Kundendatenimport aus ASCII Datei"));
    EXPECT_EQ(form->lHeading->text(), QStringLiteral("Adressenimport aus \nASCII- / Textdatei"));
    // An assertion and not an expectation, because the loop below asks for four tab texts.
    ASSERT_EQ(form->cPAGE->count(), 4);
    const QStringList tabs = {"1. Import-Datei selektieren", "2. Felder zuordnen",
                              "3. Importvorgang ausführen", "Triggersystem"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->cPAGE->tabText(i), tabs[i]);
    EXPECT_EQ(form->cPAGE->currentWidget(), form->tabVORSCHAU);
    EXPECT_EQ(form->efielddelim->text(), QStringLiteral(";"));
    EXPECT_EQ(form->equote->text(), QStringLiteral("\""));
    EXPECT_EQ(form->enlnummer->text(), QStringLiteral("1"));
    EXPECT_TRUE(form->eDatei->text().isEmpty());
    EXPECT_EQ(form->fsBitBtn1->text(), QStringLiteral("suchen ..."));
    EXPECT_EQ(form->kdkat[2]->text(), QStringLiteral("Frachtführer"));
    EXPECT_EQ(form->kdkat[5]->text(), QStringLiteral("Empfänger"));
    EXPECT_EQ(form->idx_kurzauto->text(), QStringLiteral("Kurzname (Name,land,plz,ort) erzeugen?"));
    EXPECT_EQ(form->fAsANSI->text(), QStringLiteral("ANSI?"));
    EXPECT_EQ(form->bStart->text(), QStringLiteral("Datenübernahme starten"));
    // isHidden() tells whether the widget itself was hidden. isVisible() would be false for every
    // control here, since the form is not shown.
    EXPECT_TRUE(form->bAbort->isHidden());
    EXPECT_EQ(form->vowerwrite->text(), QStringLiteral("Überschreiben anhand Index? VORSICHT!!"));
    EXPECT_EQ(form->bsavefields->text(), QStringLiteral("Felddefinitionen speichern und weiter >>"));
    EXPECT_EQ(form->fsDBGrid2->Columns().at(1)->Title()->Caption(),
              QStringLiteral("Quellfeldname aus Importdatei"));
    EXPECT_EQ(form->dlgOPEN->windowTitle(), QStringLiteral("Ascii- / Textdatei für Importvorgang auswählen"));
    // findChild looks for the object name, not the C++ member, so a control needs setObjectName
    // with exactly this text. The category boxes are named from 1 (kdkat1 to kdkat6) while the
    // array kdkat starts at 0.
    for (const char* name :
         {"eDatei",        "fsBitBtn1",    "efielddelim", "equote",    "enlnummer",        "idx_nummer",
          "idx_kurz",      "idx_kurzauto", "ekredfeld",   "edebfeld",  "kdkat1",           "kdkat6",
          "mKATID",        "fAsANSI",      "fsDBGrid1",   "fsDBGrid2", "listImportfelder", "bsavefields",
          "elog",          "vowerwrite",   "vnewknummer", "bStart",    "bAbort",           "myTrigger",
          "myTriggerKurz", "cPAGE"})
        EXPECT_NE(form->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // With a database in place, building the form must not raise a message box.
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(TForm1Test, StartWithoutDatabaseShowsTheErrorWithThePath) {
    // The folder is not created, so the configuration is valid but its database cannot be opened.
    // The root ends with a slash, because the expected message appends "db/zuvore3.add" to it
    // directly.
    const QString root = env.files() + QStringLiteral("gone/");
    env.activate(root);
    auto form = makeForm();
    ASSERT_FALSE(env.messages.isEmpty());
    EXPECT_EQ(env.messages.last(),
              QStringLiteral("Keine Verbindung mit Datenbank: ") + root + "db/zuvore3.add");
    EXPECT_FALSE(form->wizard().started());

    // The form stays usable: loading still works, the start button explains itself.
    env.write(env.file("x.csv"), "Name\r\nA\r\n");
    // Reading the file and filling the field list do not depend on the connection; only the start
    // of the run does.
    loadThroughButton(*form, env.file("x.csv"));
    EXPECT_EQ(form->listImportfelder->count(), 1);
    // Drops the messages of the construction, so that the count of one below belongs to the start
    // click alone.
    env.messages.clear();
    form->bStartClick();
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages.first().startsWith(QStringLiteral("Keine Verbindung mit Datenbank: ")));
}

TEST_F(TForm1Test, LoadingFillsPreviewListAndMappingAndTheDoubleClickAssigns) {
    env.makeDatabase();
    auto form = makeForm();
    // The base name links the side files: kunden.csv picks up kunden.felder (the field mapping)
    // and kunden.setup (the options) from the same folder. They are written before loading because
    // the load reads them.
    const QString path = env.file("kunden.csv");
    env.write(path, kSample);
    env.write(env.file("kunden.felder"), "\"K_NAME\";\"Name\";\r\n\"K_ORT\";;\r\n\"K_KURZ\";;\r\n");
    env.write(env.file("kunden.setup"), "[setup]\r\nasansi=1\r\nindex=0\r\nkdkat2=1\r\n");

    loadThroughButton(*form, path);
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(form->eDatei->text(), path);
    // The tick comes from asansi=1 in kunden.setup. It matters for this sample, whose umlauts are
    // single bytes and would be refused without it.
    EXPECT_TRUE(form->fAsANSI->isChecked());
    // index=0 in the setup file selects idx_kurz; further down idx_kurzauto is saved as index=2.
    EXPECT_TRUE(form->idx_kurz->isChecked());
    // kdkat2 in the setup file is kdkat[1] here: the file counts from 1, the array from 0.
    EXPECT_TRUE(form->kdkat[1]->isChecked());
    ASSERT_EQ(form->listImportfelder->count(), 4);
    EXPECT_EQ(form->listImportfelder->item(1)->text(), QStringLiteral("Ort"));
    // The header line gives the four column names and is not counted as a row, which leaves the
    // three data lines.
    EXPECT_EQ(form->fsDBGrid1->gridModel()->rowCount(), 3);
    EXPECT_EQ(form->fsDBGrid1->gridModel()->data(form->fsDBGrid1->gridModel()->index(0, 1)).toString(),
              QStringLiteral("München"));

    auto* felder = form->wizard().tfelder();
    // locate() makes K_ORT the current row of the mapping. The double click then writes the
    // selected list entry into that current row, so both positions have to be set before the
    // handler is called.
    ASSERT_TRUE(felder->locate(QStringLiteral("vziel"), qz::rtl::Variant(QStringLiteral("K_ORT"))));
    form->listImportfelder->setCurrentRow(1);
    form->listImportfelderDblClick();
    EXPECT_EQ(form->wizard().sourceOf(QStringLiteral("K_ORT")), QStringLiteral("Ort"));
    EXPECT_EQ(form->eQuelle->text(), QStringLiteral("Ort"));

    // A template typed into the source line.
    ASSERT_TRUE(felder->locate(QStringLiteral("vziel"), qz::rtl::Variant(QStringLiteral("K_KURZ"))));
    // A source may be a column name or a template with column names between $$ signs. It is stored
    // as typed and does not have to match an entry of the list.
    form->eQuelle->setText(QStringLiteral("$$name$$, $$ort$$"));
    form->bQuelleClick();
    EXPECT_EQ(form->wizard().sourceOf(QStringLiteral("K_KURZ")), QStringLiteral("$$name$$, $$ort$$"));

    form->idx_kurzauto->setChecked(true);
    // Saving writes both side files again and moves on to the third tab.
    form->bsavefieldsClick();
    EXPECT_EQ(form->cPAGE->currentWidget(), form->tabSTART);
    EXPECT_TRUE(env.read(env.file("kunden.setup")).contains("index=2\r\n"));
    // Format of a mapping line: target field, source, then an empty third value, closed by CR LF.
    EXPECT_TRUE(env.read(env.file("kunden.felder")).contains("\"K_KURZ\";\"$$name$$, $$ort$$\";\r\n"));
}

// The file field and the loaded import table always name the same file.
TEST_F(TForm1Test, TheFieldNamesTheLoadedFile) {
    env.makeDatabase();
    auto form = makeForm();
    // The files differ in their number of rows, one against two, so the preview's row count also
    // tells which of them is loaded.
    const QString first = env.file("erste.csv"), second = env.file("zweite.csv");
    env.write(first, "K_KURZ;K_NAME\r\neins;Eins\r\n");
    env.write(second, "K_KURZ;K_NAME\r\nzwei;Zwei\r\nzwo;Zwo\r\n");
    loadThroughButton(*form, first);
    ASSERT_EQ(form->wizard().loadedFile(), first);

    // A cancelled dialog keeps the field and the loaded file.
    form->chooseImportFile = [] { return QString(); };
    // The click runs the whole choosing step; an empty path must leave both the field and the
    // import table alone.
    form->fsBitBtn1Click();
    EXPECT_EQ(form->eDatei->text(), first);
    EXPECT_EQ(form->wizard().loadedFile(), first);

    // A typed path that does not exist: the error, then the loaded file's name again.
    form->eDatei->setText(env.file("gibtsnicht.csv"));
    pressReturn(*form->eDatei);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("gibtsnicht.csv")))
        << env.messages.first().toStdString();
    EXPECT_EQ(form->eDatei->text(), first);
    EXPECT_EQ(form->wizard().loadedFile(), first);
    // One row is the content of the first file: the failed load has not emptied the preview.
    EXPECT_EQ(form->fsDBGrid1->gridModel()->rowCount(), 1);

    // A typed path that exists is loaded on Enter.
    env.messages.clear();
    // The blanks around the path are removed before loading, and the field then shows the trimmed
    // path.
    form->eDatei->setText(QStringLiteral("  ") + second + QStringLiteral(" "));
    pressReturn(*form->eDatei);
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(form->eDatei->text(), second);
    EXPECT_EQ(form->wizard().loadedFile(), second);
    EXPECT_EQ(form->fsDBGrid1->gridModel()->rowCount(), 2);

    // A path typed without Enter is not imported in place of the loaded one.
    form->eDatei->setText(first);
    // The field names the first file while the second is loaded. The start is refused with a
    // message naming the loaded file, and the log stays empty, without even a separator line.
    form->bStartClick();
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages.first().contains(second)) << env.messages.first().toStdString();
    EXPECT_TRUE(form->elog->toPlainText().isEmpty());
    form->bsavefieldsClick();
    // The messages were not cleared since the start click, so two means one more from saving.
    // Saving is refused as well: writing the mapping of the loaded file under the typed name would
    // create a wrong erste.felder.
    EXPECT_EQ(env.messages.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(env.file("erste.felder")));
}

TEST_F(TForm1Test, LinesThatDoNotFitAreNamedAndTheRunAsksFirst) {
    env.makeDatabase();
    auto form = makeForm();
    const QString path = env.file("kurzlang.csv");
    env.write(path, "K_NUMMER;K_KURZ;K_NAME;K_ORT;K_TEL\r\n"
                    "1;a;A;Berlin;030 1\r\n"
                    "2;b;B;040 2\r\n"
                    "3;c;C;Bonn;0228 3;zu viel\r\n");
    loadThroughButton(*form, path);
    EXPECT_FALSE(form->lMisfits->isHidden());
    EXPECT_TRUE(form->lMisfits->text().contains(QStringLiteral("Zeile 3 (4 Werte), Zeile 4 (6 Werte)")))
        << form->lMisfits->text().toStdString();

    QList<qz::ui::MsgDlgType> asked;
    int answer = qz::ui::mrNo;
    // The handler captures answer by reference: setting it to mrYes further down changes the reply
    // without installing a new handler. Boxes other than the question get their default result.
    env.answer = [&](const qz::ui::MessageRequest& r) {
        asked << r.type;
        return r.type == qz::ui::MsgDlgType::Confirmation ? answer : r.defaultResult;
    };
    form->bStartClick();
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(asked, QList<qz::ui::MsgDlgType>{qz::ui::MsgDlgType::Confirmation});
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("Zeile 3 (4 Werte)")));
    // The refused start leaves its line in the log.
    QStringList logged = form->elog->toPlainText().split(QLatin1Char('\n'));
    // The separator line and the reason, nothing else: no row was processed.
    ASSERT_EQ(logged.size(), 2) << form->elog->toPlainText().toStdString();
    EXPECT_TRUE(isRunSeparator(logged[0], path)) << logged[0].toStdString();
    EXPECT_EQ(logged[1], QStringLiteral("Import nicht gestartet: 2 Zeilen passen nicht zur Kopfzeile."));
    // The count is taken after a refresh so that it reflects the database and not an earlier state
    // of the table.
    form->wizard().tadressen()->refresh();
    EXPECT_EQ(form->wizard().tadressen()->recordCount(), 0);

    answer = qz::ui::mrYes;
    env.messages.clear();
    form->bStartClick();
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("Zeile 3 (4 Werte)"))); // asked again
    EXPECT_EQ(env.messages.last(), QStringLiteral("Fertig."));
    // After "Ja" the lines that do not fit are imported too, hence three new customers from three
    // rows and no failures.
    EXPECT_TRUE(form->elog->toPlainText().contains(QStringLiteral(
        "Ergebnis: 3 angelegt, 0 aktualisiert, 0 übersprungen, 0 fehlgeschlagen (von 3 Zeilen)")))
        << form->elog->toPlainText().toStdString();

    // A file whose lines all fit is not asked about.
    env.write(path, "K_NUMMER;K_KURZ\r\n4;d\r\n");
    // The changed file has to be loaded again; the run works on the loaded table, not on the file
    // on disk.
    loadThroughButton(*form, path);
    EXPECT_TRUE(form->lMisfits->isHidden());
    asked.clear();
    form->bStartClick();
    // Looks for the question alone, because a finished run still shows its closing box through the
    // same handler.
    EXPECT_FALSE(asked.contains(qz::ui::MsgDlgType::Confirmation));
}

// A long run: the log comes in batches with every line in order, and tab 3 shows the progress.
TEST_F(TForm1Test, LongRunShowsProgressAndTheWholeLog) {
    env.makeDatabase();
    auto form = makeForm();
    const QString path = env.file("lang.csv");
    // Large enough for several progress steps and log batches, and for the log to need its scroll
    // bar.
    constexpr int kRows = 10000;
    QByteArray data = "K_NUMMER;K_KURZ;K_NAME\r\n";
    for (int i = 1; i <= kRows; ++i)
        data += QByteArray::number(i) + ";kd" + QByteArray::number(i) + ";Spedition " +
                QByteArray::number(i) + "\r\n";
    env.write(path, data);
    loadThroughButton(*form, path);
    ASSERT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    // Tab 3 is in front and the form shown before the start, so that the image taken during the
    // run contains the progress bar and the log has a real size for its scroll range.
    form->cPAGE->setCurrentWidget(form->tabSTART);
    form->show();

    QStringList lines;
    // Collects the lines as the run emits them, independent of the batches in which the form adds
    // them to its log.
    QObject::connect(&form->importRun(), &qz::addrimport::KdiImportRun::logLine,
                     [&](const QString& l) { lines << l; });
    int textChanges = 0;
    QObject::connect(form->elog, &QPlainTextEdit::textChanged, [&] { ++textChanges; });
    // A shot of the form after the first progress step inside the run (taken while the run
    // processes its window messages).
    QImage shot;
    QString shotProgress;
    bool shotPending = false;
    // Takes the first value strictly between 0 and kRows; shotPending keeps it to one image. The
    // zero set at the start and the final value would not show a run in progress.
    QObject::connect(form->pProgress, &QProgressBar::valueChanged, [&](int value) {
        if (value <= 0 || value >= kRows || shotPending) return;
        shotPending = true;
        // The grab is put off to the run's next round of event processing, outside the signal
        // handler. The running() check drops it if the run has ended by then.
        QTimer::singleShot(0, [&] {
            if (!form->importRun().running()) return;
            shot = form->grab().toImage();
            shotProgress = form->lProgress->text();
        });
    });
    // Returns after the whole run, so the results can be read directly below.
    form->bStartClick();

    const QStringList shown = form->elog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(isRunSeparator(shown.first(), path)) << shown.first().toStdString();
    // The separator is written by the form and is not part of logLine, so it is skipped. The rest
    // must agree line by line, which shows that batching neither loses nor reorders lines.
    EXPECT_EQ(shown.mid(1), lines);
    // The log shows its end.
    EXPECT_GT(form->elog->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(form->elog->verticalScrollBar()->value(), form->elog->verticalScrollBar()->maximum());
    // One line per row and three closing lines. Row 10000 therefore sits at index 9999, which the
    // next check reads.
    EXPECT_EQ(lines.size(), kRows + 3);
    EXPECT_EQ(lines.at(kRows - 1), QStringLiteral("Kunde wird angelegt: 10000 | kd10000"));
    // With 10000 rows fewer than 2500 changes are allowed, which leaves the batch size open.
    EXPECT_LT(textChanges, kRows / 4); // batches, not a change per line
    EXPECT_EQ(form->lProgress->text(), QStringLiteral("Zeile 10000 von 10000"));
    EXPECT_EQ(form->pProgress->value(), kRows);
    EXPECT_FALSE(form->pProgress->isHidden());

    // Fails here if the run did not process events while it worked, as the timer would then find
    // it already ended.
    ASSERT_FALSE(shot.isNull()) << "no shot during the run";
    EXPECT_TRUE(shotProgress.startsWith(QStringLiteral("Zeile "))) << shotProgress.toStdString();
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/addrimport_tab3_fortschritt.png")));
    form->hide();
}

TEST_F(TForm1Test, ScriptsFromSideFilesAreNamedAndAskedForBeforeTheRun) {
    env.makeDatabase();
    auto form = makeForm();
    const QString path = env.file("s.csv");
    env.write(path, "K_NAME;K_KURZ\r\nMeier;meier\r\n");
    // The mapping names both columns, and the setup file sets the tick and the index, so the
    // script file is the one thing left that needs the user's consent.
    env.write(env.file("s.felder"), "\"K_NAME\";\"K_NAME\";\r\n\"K_KURZ\";\"K_KURZ\";\r\n");
    env.write(env.file("s.setup"), "[setup]\r\nindex=0\r\nasansi=1\r\n");
    env.write(env.file("s.qztsetup"),
              "begin\r\n  tadressen.fieldbyname('k_ort').asstring := 'Skriptort';\r\nend;\r\n");
    loadThroughButton(*form, path);
    // The CR LF line ends become plain \n in the editor, and the one at the end of the file is
    // dropped.
    EXPECT_EQ(form->myTrigger->toPlainText(),
              QStringLiteral("begin\n  tadressen.fieldbyname('k_ort').asstring := 'Skriptort';\nend;"));
    EXPECT_FALSE(form->lSideScripts->isHidden());
    // The label names the editor together with the file its text came from.
    EXPECT_TRUE(form->lSideScripts->text().contains(QStringLiteral("myTrigger aus s.qztsetup")));

    env.messages.clear();
    // Refuses whatever is asked. The single message below thus proves that the run stops after the
    // first refusal.
    env.answer = [](const qz::ui::MessageRequest&) { return int(qz::ui::mrNo); };
    form->bStartClick();
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("s.qztsetup")));
    EXPECT_TRUE(form->elog->toPlainText().endsWith(
        QStringLiteral("\nImport nicht gestartet: die Skripte der Importdatei sind nicht freigegeben.")))
        << form->elog->toPlainText().toStdString(); // nothing ran
    // A refusal is not remembered as consent, so the next start asks again.
    EXPECT_FALSE(form->wizard().sideScriptsConfirmed());

    env.messages.clear();
    // Agrees to the question only; the closing box of the run gets its default result.
    env.answer = [](const qz::ui::MessageRequest& r) {
        return r.type == qz::ui::MsgDlgType::Confirmation ? int(qz::ui::mrYes) : r.defaultResult;
    };
    form->bStartClick();
    EXPECT_TRUE(form->wizard().sideScriptsConfirmed());
    EXPECT_TRUE(form->elog->toPlainText().contains(QStringLiteral("Fertig")))
        << form->elog->toPlainText().toStdString();
    // After the run the buttons are back in their idle state: start visible, abort hidden, file
    // choice enabled.
    EXPECT_FALSE(form->bStart->isHidden());
    EXPECT_TRUE(form->bAbort->isHidden());
    EXPECT_TRUE(form->fsBitBtn1->isEnabled());
}

// The file decides its encoding: a byte-order mark, else UTF-8 when it is UTF-8 and not plain
// 7-bit, whatever "ANSI?" says; only a file in neither goes by the tick (ANSI, else refused).
TEST_F(TForm1Test, TheFileDecidesItsEncodingWhateverTheAnsiTick) {
    env.makeDatabase();
    auto form = makeForm();
    // The characters used here have the same byte in Latin-1 and WINDOWS-1252, so toLatin1() below
    // can produce the ANSI file.
    const QString umlauts = QStringLiteral("K_NUMMER;K_KURZ;K_NAME;K_ORT;Straße\r\n"
                                           "1;grün;Ärztehaus Grün;Köln;Hauptstraße 1\r\n");
    const QString ascii = QStringLiteral("K_NUMMER;K_KURZ;K_NAME;K_ORT;Strasse\r\n"
                                         "1;gruen;Aerztehaus Gruen;Koeln;Hauptstrasse 1\r\n");
    const QByteArray bom("\xEF\xBB\xBF");
    struct Case {
        const char* file;
        QByteArray bytes;
        QString expected; // the text the preview shows (empty: refused)
    };
    const Case cases[] = {
        {"utf8_bom.csv", bom + umlauts.toUtf8(), umlauts},
        {"utf8.csv", umlauts.toUtf8(), umlauts},
        {"cp1252.csv", umlauts.toLatin1(), umlauts},
        {"ascii.csv", ascii.toLatin1(), ascii},
    };
    for (const Case& c : cases) {
        // Without the tick first: the refused cp1252.csv must not be the loaded file. In the other
        // order it would have been loaded just before, a failed load keeps the earlier file, and
        // the loadedFile() check would fail.
        for (const bool ticked : {false, true}) {
            const QString path = env.file(c.file);
            const std::string what = std::string(c.file) + (ticked ? " ticked" : " not ticked");
            env.write(path, c.bytes);
            env.messages.clear();
            form->fAsANSI->setChecked(ticked);
            loadThroughButton(*form, path);
            // One of the eight combinations is refused. The BOM file and the UTF-8 file are
            // recognised by their content, and plain ASCII reads the same either way.
            const bool refused = QByteArray(c.file) == "cp1252.csv" && !ticked;
            if (refused) {
                ASSERT_EQ(env.messages.size(), 1) << what;
                // 0xFC is the ü of "grün" in the second line. The message must name the file, the
                // line and the byte as well as the remedy, so it is compared as a whole.
                EXPECT_EQ(env.messages.first(),
                          path +
                              QStringLiteral(", Zeile 2: das Byte 0xFC ist kein ASCII-Zeichen, und die Datei "
                                             "ist nicht in UTF-8 geschrieben. Mit \"ANSI?\" wird sie im "
                                             "ANSI-Zeichensatz (WINDOWS-1252) gelesen: ankreuzen und die "
                                             "Datei neu laden."))
                    << what;
                EXPECT_NE(form->wizard().loadedFile(), path) << what;
                continue;
            }
            ASSERT_TRUE(env.messages.isEmpty())
                << what << ": " << env.messages.join(QStringLiteral(" | ")).toStdString();
            // The text ends with CR LF, so the split gives the header, the data row and an empty
            // string; the first two are used.
            const QStringList lines = c.expected.split(QStringLiteral("\r\n"));
            QStringList columns, values;
            for (int i = 0; i < form->listImportfelder->count(); ++i)
                columns << form->listImportfelder->item(i)->text();
            auto* model = form->fsDBGrid1->gridModel();
            // Reads row 0 across the columns. Joined again with semicolons, the row can be
            // compared with the source line in one step.
            for (int i = 0; i < model->columnCount(); ++i)
                values << model->data(model->index(0, i)).toString();
            EXPECT_EQ(columns.join(QLatin1Char(';')), lines[0]) << what;
            EXPECT_EQ(values.join(QLatin1Char(';')), lines[1]) << what;
            // Recognising the encoding must not change the user's tick.
            EXPECT_EQ(form->fAsANSI->isChecked(), ticked) << what;
        }
    }

    // The case of the complaint: UTF-8 without mark, "ANSI?" ticked, imported.
    const QString path = env.file("utf8.csv");
    // The loop left cp1252 and ASCII files behind as well; the file is written and loaded anew so
    // that the import surely runs on the UTF-8 text.
    env.write(path, umlauts.toUtf8());
    form->fAsANSI->setChecked(true);
    loadThroughButton(*form, path);
    env.messages.clear();
    form->bStartClick();
    EXPECT_EQ(env.messages.last(), QStringLiteral("Fertig."))
        << env.messages.join(QStringLiteral(" | ")).toStdString();
    auto* adressen = form->wizard().tadressen();
    adressen->refresh();
    ASSERT_TRUE(adressen->locate(QStringLiteral("K_NUMMER"), qz::rtl::Variant(1)));
    // Read as WINDOWS-1252, the two UTF-8 bytes of an umlaut would become two characters and
    // "grün" would be stored as "grÃ¼n". The checks cover the stored values, not just the preview.
    EXPECT_EQ(adressen->fieldByName(QStringLiteral("K_NAME"))->asString(), QStringLiteral("Ärztehaus Grün"));
    EXPECT_EQ(adressen->fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("grün"));
    EXPECT_EQ(adressen->fieldByName(QStringLiteral("K_ORT"))->asString(), QStringLiteral("Köln"));
}

// Lets a size change pass up through the nested layouts to the window and back (each level
// handles its layout request in a round of its own).
void settleLayout() {
    constexpr int kLayoutLevels = 8;
    for (int i = 0; i < kLayoutLevels; ++i)
        QCoreApplication::processEvents();
}

// The room a line edit has for its text (its frame, margins and the cursor margins taken off).
int textRoom(QLineEdit& edit) {
    // Rebuilds the style option a line edit uses to paint itself, since its own initStyleOption()
    // is protected. Frame width and the sunken state have to be set, as the style's content
    // rectangle depends on them.
    QStyleOptionFrame opt;
    opt.initFrom(&edit);
    opt.rect = edit.rect();
    opt.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &edit);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &edit);
    const QMargins m = edit.textMargins();
    constexpr int kCursorMargins = 2 * 2; // QLineEdit keeps 2 px on either side of its text
    // Example: a content rectangle 60 px wide without text margins leaves 56 px for the text.
    return contents.width() - m.left() - m.right() - kCursorMargins;
}

// Preview columns fit their title and values, the narrow boxes their content, at the font in use.
TEST_F(TForm1Test, PreviewColumnsAndNarrowBoxesFitTheirContent) {
    env.makeDatabase();
    auto form = makeForm();
    QFont font = QApplication::font();
    font.setPointSize(font.pointSize() + 3); // a larger font than the forms were drawn for
    // The font is set on the form and passes to its children. It is in place before the form is
    // shown and the file loaded, so the widths are worked out with it.
    form->setFont(font);
    form->show();
    const QString path = env.file("breit.csv");
    // Both directions occur: the long street is wider than its title K_STRAS, while the title
    // KREDITORNR is wider than 4711. The column E is narrow in both.
    env.write(path, QStringLiteral("K_NUMMI;K_STRAS;KREDITORNR;E\r\n"
                                   "1;Hauptstraße 123;4711;x\r\n"
                                   "2;Am Güterbahnhof 7a, Hinterhaus;4712;y\r\n")
                        .toUtf8());
    loadThroughButton(*form, path);
    ASSERT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    QCoreApplication::processEvents();

    TqzDBGrid& grid = *form->fsDBGrid1;
    auto* model = grid.gridModel();
    ASSERT_EQ(model->columnCount(), 4);
    // Titles and values are measured with their own fonts, as the header may use another one than
    // the cells.
    const QFontMetrics values = grid.fontMetrics();
    const QFontMetrics titles = grid.horizontalHeader()->fontMetrics();
    for (int c = 0; c < model->columnCount(); ++c) {
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        // Strictly greater, because a column exactly as wide as its text would leave no room for
        // the cell's padding.
        EXPECT_GT(grid.columnWidth(c), titles.horizontalAdvance(title)) << title.toStdString();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString value = model->data(model->index(r, c)).toString();
            EXPECT_GT(grid.columnWidth(c), values.horizontalAdvance(value)) << value.toStdString();
        }
    }
    EXPECT_LT(grid.columnWidth(3), grid.columnWidth(1)); // sized to content, not one width for all

    // Texts of typical length for these boxes. The layout is settled before measuring, since the
    // new widths arrive with later layout events.
    form->efielddelim->setText(QStringLiteral(";"));
    form->equote->setText(QStringLiteral("\""));
    form->enlnummer->setText(QStringLiteral("12345"));
    form->ekredfeld->setText(QStringLiteral("KREDITORNR"));
    form->edebfeld->setText(QStringLiteral("DEBITORNR"));
    settleLayout();
    // At least the text's width must remain after frame and margins, otherwise the edit would
    // scroll and cut the text.
    for (QLineEdit* box : {form->efielddelim, form->equote, form->enlnummer, form->ekredfeld, form->edebfeld})
        EXPECT_GE(textRoom(*box), box->fontMetrics().horizontalAdvance(box->text()))
            << box->objectName().toStdString() << " " << box->width();
    // A longer column name widens its box.
    form->ekredfeld->setText(QStringLiteral("KREDITORENKONTO_ALT"));
    settleLayout();
    EXPECT_GE(textRoom(*form->ekredfeld),
              form->ekredfeld->fontMetrics().horizontalAdvance(form->ekredfeld->text()));

    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    settleLayout();
    // The tab has the room its controls need: nothing of it is cut.
    EXPECT_GE(form->tabVORSCHAU->width(), form->tabVORSCHAU->minimumSizeHint().width());
    EXPECT_TRUE(form->grab().save(dir + QStringLiteral("/addrimport_tab1_grosse_schrift.png")));
    form->hide();
}

// Each run opens its part of the log with a separator line, and its bar starts at nothing.
TEST_F(TForm1Test, EachRunStartsItsLogPartAndItsBarAfresh) {
    env.makeDatabase();
    auto form = makeForm();
    // Three rows against five, so numbers left over from the first run would be noticed in the
    // second.
    const QString first = env.file("drei.csv"), second = env.file("fuenf.csv");
    env.write(first, "K_NUMMER;K_KURZ\r\n1;a\r\n2;b\r\n3;c\r\n");
    env.write(second, "K_NUMMER;K_KURZ\r\n4;d\r\n5;e\r\n6;f\r\n7;g\r\n8;h\r\n");
    loadThroughButton(*form, first);
    form->bStartClick();
    EXPECT_EQ(form->lProgress->text(), QStringLiteral("Zeile 3 von 3"));

    loadThroughButton(*form, second);
    QString atStart;
    // -1 is not a value the bar should have, so it shows when the callback below was not reached.
    int barAtStart = -1;
    // The form's own handler sits in this one slot. It is kept and called first, since replacing
    // it would take away the form's reaction, and the label and bar are to be read after it has
    // reset them.
    const auto formHandler = form->importRun().onRunningChanged;
    form->importRun().onRunningChanged = [&](bool running) {
        formHandler(running);
        // The same callback reports the end of the run; without this return the end state would
        // overwrite the values noted at the start.
        if (!running) return;
        atStart = form->lProgress->text();
        barAtStart = form->pProgress->value();
    };
    form->bStartClick();
    // The total is already that of the new file while no row is done yet.
    EXPECT_EQ(atStart, QStringLiteral("Zeile 0 von 5"));
    EXPECT_EQ(barAtStart, 0);
    EXPECT_EQ(form->lProgress->text(), QStringLiteral("Zeile 5 von 5"));

    const QStringList log = form->elog->toPlainText().split(QLatin1Char('\n'));
    QList<int> separators;
    // Finds the separators by their leading dashes; their position shows where each run's part of
    // the log begins.
    for (int i = 0; i < log.size(); ++i)
        if (log[i].startsWith(QStringLiteral("----------"))) separators << i;
    ASSERT_EQ(separators.size(), 2) << form->elog->toPlainText().toStdString();
    EXPECT_EQ(separators[0], 0);
    EXPECT_TRUE(isRunSeparator(log[0], first)) << log[0].toStdString();
    EXPECT_EQ(log[separators[1] - 1], QStringLiteral("Fertig")); // right after the first run's end
    EXPECT_TRUE(isRunSeparator(log[separators[1]], second)) << log[separators[1]].toStdString();
    // The new part goes straight on with the first row of the second file.
    EXPECT_EQ(log[separators[1] + 1], QStringLiteral("Kunde wird angelegt: 4 | d"));
}

// A row script that does not compile would fail on every row: the start is refused with one
// box and nothing is stored. A script that raises at run time is shown by the trigger system, the
// row is kept, and the result line names it. A refused start leaves no bar of the last run.
TEST_F(TForm1Test, ABrokenRowScriptRefusesTheStartAndFailingRowsAreNamed) {
    env.makeDatabase();
    auto form = makeForm();
    const QString path = env.file("skript.csv");
    env.write(path, "K_NUMMER;K_KURZ\r\n1;a\r\n2;b\r\n3;c\r\n");
    loadThroughButton(*form, path);
    ASSERT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();
    QList<qz::ui::MsgDlgType> kinds;
    // Records the kind of each box beside the text that env keeps, so that errors can be told from
    // the closing information.
    env.answer = [&](const qz::ui::MessageRequest& r) {
        kinds << r.type;
        return r.defaultResult;
    };
    // Rereads the table before counting, as the runs change the data between the calls.
    auto stored = [&] {
        form->wizard().tadressen()->refresh();
        return form->wizard().tadressen()->recordCount();
    };

    // The assignment lacks its right-hand side, so the script cannot be compiled.
    form->myTrigger->setPlainText(
        QStringLiteral("begin\n  tadressen.fieldbyname('k_ort').asstring := ;\nend;"));
    form->bStartClick();
    ASSERT_EQ(env.messages.size(), 1) << env.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(kinds, QList<qz::ui::MsgDlgType>{qz::ui::MsgDlgType::Error});
    EXPECT_TRUE(env.messages.first().startsWith(QStringLiteral("Fehler im Script: ")))
        << env.messages.first().toStdString();
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("Zeile ")))
        << env.messages.first().toStdString();
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("nichts importiert")));
    QStringList log = form->elog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(log.size(), 2) << form->elog->toPlainText().toStdString();
    EXPECT_TRUE(isRunSeparator(log[0], path)) << log[0].toStdString();
    // The log takes the first line of the box only; section() cuts the message at its first line
    // break.
    EXPECT_EQ(log[1], QStringLiteral("Import nicht gestartet: ") +
                          env.messages.first().section(QLatin1Char('\n'), 0, 0));
    EXPECT_EQ(stored(), 0);
    // The progress display belongs to a run, and none has started.
    EXPECT_TRUE(form->lProgress->isHidden());
    EXPECT_FALSE(form->bStart->isHidden());

    // Compiles, raises on the rows 2 and 3 only.
    env.messages.clear();
    kinds.clear();
    // Row "a" passes the condition and gets its place. The rows "b" and "c" raise before the
    // assignment and so keep an empty k_ort.
    form->myTrigger->setPlainText(QStringLiteral(
        "begin\n  if tadressen.fieldbyname('k_kurz').asstring <> 'a' then raise Exception.Create('kaputt');\n"
        "  tadressen.fieldbyname('k_ort').asstring := 'Skriptort';\nend;"));
    form->bStartClick();
    // Two failing rows give two error boxes, followed by the closing box of the run.
    EXPECT_EQ(kinds, (QList<qz::ui::MsgDlgType>{qz::ui::MsgDlgType::Error, qz::ui::MsgDlgType::Error,
                                                qz::ui::MsgDlgType::Information}))
        << env.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(env.messages.first().contains(QStringLiteral("kaputt")));
    EXPECT_TRUE(form->elog->toPlainText().contains(QStringLiteral(
        "\nErgebnis: 3 angelegt, 0 aktualisiert, 0 übersprungen, 0 fehlgeschlagen (von 3 Zeilen); "
        "Script-Fehler in Zeilen 2, 3\n")))
        << form->elog->toPlainText().toStdString();
    EXPECT_EQ(stored(), 3);
    // Commas separate the columns and semicolons the rows, so "b," is a row with an empty k_ort.
    EXPECT_EQ(qz::test::queryText(*form->wizard().QZKDIADSDB(),
                                  QStringLiteral("SELECT k_kurz, k_ort FROM adressen ORDER BY k_nummer")),
              QStringLiteral("a,Skriptort;b,;c,"));
    EXPECT_EQ(form->lProgress->text(), QStringLiteral("Zeile 3 von 3"));

    // "Nein" to the question about lines that do not fit: nothing runs, the bar is gone.
    env.write(path, "K_NUMMER;K_KURZ\r\n4;d\r\n5;e;zu viel\r\n");
    loadThroughButton(*form, path);
    // Without a script the question about the lines is the only obstacle left, so the refusal
    // below can be put down to it.
    form->myTrigger->clear();
    env.answer = [](const qz::ui::MessageRequest&) { return int(qz::ui::mrNo); };
    form->bStartClick();
    // One line that does not fit uses the singular text; the plural appears in the test with two
    // such lines.
    EXPECT_TRUE(form->elog->toPlainText().endsWith(
        QStringLiteral("\nImport nicht gestartet: 1 Zeile passt nicht zur Kopfzeile.")));
    // The label still read "Zeile 3 von 3" from the last run; the refused start has to take it
    // away.
    EXPECT_TRUE(form->lProgress->isHidden());
    EXPECT_TRUE(form->pProgress->isHidden());
    EXPECT_EQ(stored(), 3);
}

TEST_F(TForm1Test, ScriptEditorsHighlightPascal) {
    env.makeDatabase();
    auto form = makeForm();
    // Puts the word end into three places: a string, a line comment and the code of the second
    // line. Keywords inside strings and comments must not be treated as keywords.
    form->myTrigger->setPlainText(QStringLiteral("begin { note } x := 'end'; // end\nend;"));
    QTextBlock block = form->myTrigger->document()->firstBlock();
    // A syntax highlighter stores its formats in the layout of the block, not in the document's
    // own character formats, so they are read from there.
    const auto formats = block.layout()->formats();
    auto formatAt = [&](int pos) {
        // A range covers start up to but not including start + length. A position outside the
        // ranges yields a default format, neither bold nor italic.
        for (const auto& f : formats)
            if (pos >= f.start && pos < f.start + f.length) return f.format;
        return QTextCharFormat();
    };
    EXPECT_EQ(formatAt(0).fontWeight(), QFont::Bold);  // begin
    EXPECT_TRUE(formatAt(7).fontItalic());             // the comment
    // Position 20 is the opening quote, so 22 is the n inside 'end'; position 30 below is the e
    // after the two slashes.
    EXPECT_NE(formatAt(22).fontWeight(), QFont::Bold); // 'end' is a string
    EXPECT_TRUE(formatAt(30).fontItalic());            // // end
}

TEST_F(TForm1Test, ScreenshotOfEachTabWithASampleFile) {
    env.makeDatabase();
    auto form = makeForm();
    const QString path = env.file("beispiel.csv");
    env.write(path, kSample);
    // The sample holds WINDOWS-1252 bytes and no setup file lies beside it, so the tick has to be
    // set by hand before loading.
    form->fAsANSI->setChecked(true);
    loadThroughButton(*form, path);
    ASSERT_TRUE(env.messages.isEmpty()) << env.messages.join(QStringLiteral(" | ")).toStdString();

    // A real run in the generated short-name mode fills the log of tab 3.
    auto& w = form->wizard();
    // The sample's column names differ from the target fields, so the mapping is set here;
    // setSource() must accept each pair.
    for (const char* pair : {"K_NAME=Name", "K_ORT=Ort", "K_PLZ=PLZ", "K_LAND=Land"}) {
        const QStringList p = QString::fromLatin1(pair).split(QLatin1Char('='));
        ASSERT_TRUE(w.setSource(p[0], p[1]));
    }
    form->idx_kurzauto->setChecked(true);
    form->kdkat[0]->setChecked(true);
    form->bStartClick();
    // The short name is put together from the first row: de from DE, 80 from 80331, mn from
    // München without its ü, and tran from Transporte.
    EXPECT_TRUE(
        form->elog->toPlainText().contains(QStringLiteral("Kunde wird angelegt (autokurz): de80mntran")))
        << form->elog->toPlainText().toStdString();
    EXPECT_TRUE(form->elog->toPlainText().endsWith(QStringLiteral("Fertig")));

    // Set after the run, so the scripts appear in the image of the fourth tab without having
    // changed the imported rows.
    form->myTrigger->setPlainText(
        QStringLiteral("begin\n  // Ort ins Info-Feld\n  tadressen.fieldbyname('k_info').asstring := "
                       "'Import ' + timport.fieldbyname('Ort').asstring;\nend;"));
    form->myTriggerKurz->setPlainText(
        QStringLiteral("begin\n  tMEMDATA.fieldbyname('k_kurz').asstring := "
                       "copy(timport.fieldbyname('Name').asstring, 1, 8);\nend;"));
    form->show();

    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    // Same order as the tabs, since the loop uses one index for both.
    const char* const names[] = {"addrimport_tab1_datei.png", "addrimport_tab2_felder.png",
                                 "addrimport_tab3_import.png", "addrimport_tab4_trigger.png"};
    for (int i = 0; i < 4; ++i) {
        form->cPAGE->setCurrentIndex(i);
        // Lets the newly chosen tab finish its layout before it is grabbed.
        QCoreApplication::processEvents();
        const QImage shot = form->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QString::fromLatin1(names[i])));
    }
    form->hide();
}

} // namespace
