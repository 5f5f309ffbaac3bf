// Unit Unit1: TForm1, the four-tab wizard of qzkdi_from_ascii. Widgets only: the work is done
// by KdiWizard (start, loading, mapping, side files) and KdiImportRun (the import run).
#pragma once

#include "addrimport/kdi_wizard.h"
#include "foundation/qzForm.h"

#include <functional>
#include <memory>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TqzDBGrid;

namespace qz::addrimport {
class KdiImportRun;
class PascalHighlighter;
} // namespace qz::addrimport

class TForm1 : public TqzForm {
    Q_OBJECT
public:
    // Builds the form and runs FormCreate (the start) unless startNow is false.
    explicit TForm1(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr, bool startNow = true);
    ~TForm1() override;

    qz::addrimport::KdiWizard& wizard() { return *fWizard; }
    qz::addrimport::KdiImportRun& importRun() { return *fRun; }

    // Chooses the import file; empty when cancelled. Defaults to the dialog dlgOPEN.
    std::function<QString()> chooseImportFile;

    // ---- Controls (named as on the form) ----
    QTabWidget* cPAGE = nullptr;
    QWidget* tabVORSCHAU = nullptr;
    QWidget* cxTabSheet1 = nullptr;
    QWidget* tabSTART = nullptr;
    QWidget* tabKKURZTRIGGER = nullptr;
    QLabel* lHeading = nullptr;
    QLabel* lPicture = nullptr;

    QLineEdit* eDatei = nullptr;
    QPushButton* fsBitBtn1 = nullptr;
    QLineEdit* efielddelim = nullptr;
    QLineEdit* equote = nullptr;
    QLineEdit* enlnummer = nullptr;
    QRadioButton* idx_nummer = nullptr;
    QRadioButton* idx_kurz = nullptr;
    QRadioButton* idx_kurzauto = nullptr;
    QLineEdit* ekredfeld = nullptr;
    QLineEdit* edebfeld = nullptr;
    QCheckBox* kdkat[6] = {};
    QLineEdit* mKATID = nullptr;
    QCheckBox* fAsANSI = nullptr;
    TqzDBGrid* fsDBGrid1 = nullptr;
    QLabel* lMisfits = nullptr; // names the lines whose number of values differs from the header's

    TqzDBGrid* fsDBGrid2 = nullptr;
    QListWidget* listImportfelder = nullptr;
    QPushButton* bsavefields = nullptr;
    QLineEdit* eQuelle = nullptr;   // the current mapping row's source, editable (templates)
    QPushButton* bQuelle = nullptr; // takes eQuelle into the current mapping row

    QPlainTextEdit* elog = nullptr;
    QCheckBox* vowerwrite = nullptr;
    QCheckBox* vnewknummer = nullptr;
    QPushButton* bStart = nullptr;
    QPushButton* bAbort = nullptr;
    QLabel* lSideScripts = nullptr; // names the scripts the loaded file brought with it
    QLabel* lProgress = nullptr;    // "Zeile n von N" of a run
    QProgressBar* pProgress = nullptr;

    QPlainTextEdit* myTrigger = nullptr;
    QPlainTextEdit* myTriggerKurz = nullptr;

    QFileDialog* dlgOPEN = nullptr;

    // ---- Event handlers ----
    void FormCreate();
    void fsBitBtn1Click();
    // Enter in eDatei: loads the typed file, or shows the error and names the loaded one again.
    void eDateiReturnPressed();
    void listImportfelderDblClick();
    void bsavefieldsClick();
    void bStartClick();
    void bAbortClick();
    void bQuelleClick();

    // Control values into the wizard's options and back.
    void optionsFromControls();
    void controlsFromOptions();

private:
    QWidget* buildFileTab();
    QWidget* buildMappingTab();
    QWidget* buildStartTab();
    QWidget* buildScriptTab();
    bool loadImportFile(const QString& file);
    void showLoadedFile();
    void showCurrentSource();
    void setRunning(bool running);
    void showProgress(int done, int rows);
    // The separator line that opens each run's part of the log.
    void logRunStart();
    // A start that did not happen: its log line, and no bar of an earlier run left standing.
    void refuseStart(const QString& line);
    void hideProgress();
    void showSideScripts();

    std::unique_ptr<qz::addrimport::KdiWizard> fWizard;
    std::unique_ptr<qz::addrimport::KdiImportRun> fRun;
    qz::addrimport::PascalHighlighter* fRowHighlighter = nullptr;
    qz::addrimport::PascalHighlighter* fShortHighlighter = nullptr;
};
