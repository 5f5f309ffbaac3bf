// Unit MainForm of qzssetup3: the window TQZ3SU of the connection setup. The logic is
// TqzSetupWizard's (starter/qzssetup3_wizard.h); the form binds the three pages to it.
#pragma once

#include "foundation/qzForm.h"
#include "starter/qzssetup3_wizard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;

// Construct it, then call FormCreate() to load and show the data; until then lists and fields are
// empty.
class TQZ3SU : public TqzForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 648;
    static constexpr int kClientHeight = 518;

    explicit TQZ3SU(const QString& vdictionaryFile, qz::rtl::Component* AOwner = nullptr);

    // Gives access to the live wizard. A change made through it does not appear in the controls by
    // itself, and a later readFields() overwrites its fields.
    TqzSetupWizard& setup() { return fSetup; }
    void FormCreate();
    QStackedWidget* PAGE() const { return fPage; }
    QString dotranslate(const QString& vid) const { return fSetup.tr(vid); }
    // Asks on close whether to save (messages off); false: close anyway without saving.
    bool askAndSaveOnClose();

public Q_SLOTS:
    void BWEITERClick();
    void bZURUCKClick();
    void bsu_NEUClick();
    void bSU_SaveClick();
    void bSU_DelClick();
    void button_qzrootClick();
    void vSETUPBOXChange();
    // vtag is the language number, 1 to 3, in the order of the heading's context menu.
    void Deutsch1Click(int vtag);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The show methods copy from wizard to controls, the read methods back.
    void showFields();
    void readFields();
    void showGrid();
    void readGrid();
    void retranslate();

    // Held by value, so it lives exactly as long as the form whose callbacks use it.
    TqzSetupWizard fSetup;
    // The pointers below are set in the constructor and belong to their Qt parents; the form must
    // not delete them.
    QStackedWidget* fPage = nullptr;
    QLabel* fHeading = nullptr;
    QLabel* fIntro = nullptr;
    QLabel* fNotice = nullptr;
    QLabel* vwinuser = nullptr;
    QLabel* vwinpc = nullptr;
    QListWidget* vSETUPBOX = nullptr;
    QLineEdit* econfig_description = nullptr;
    QLineEdit* sQZROOT = nullptr;
    QCheckBox* valocal = nullptr;
    QCheckBox* varemote = nullptr;
    QCheckBox* vaAIS = nullptr;
    QCheckBox* vaCompression = nullptr;
    QLineEdit* vaREMOTEPORT = nullptr;
    QComboBox* vaCOMMtype = nullptr;
    QLineEdit* eadsfile = nullptr;
    QTableWidget* vADSS = nullptr;
    // Controls whose texts follow the language.
    QLabel* fUserLabel = nullptr;
    QLabel* fPcLabel = nullptr;
    QLabel* fDescriptionLabel = nullptr;
    QLabel* fCommLabel = nullptr;
    QPushButton* fNewButton = nullptr;
    QPushButton* fSaveButton = nullptr;
    QPushButton* fDeleteButton = nullptr;
    QPushButton* fBrowseButton = nullptr;
    QPushButton* fBackButton = nullptr;
    QPushButton* fNextButton = nullptr;
    QPushButton* fEndButton = nullptr;
    QPushButton* fDoneButton = nullptr;
    // True while code refills vSETUPBOX; vSETUPBOXChange() then does nothing. Whoever sets it must
    // reset it and call showFields().
    bool fFilling = false;
    // Set at the first close event and never reset, so the question comes once per window.
    bool fCloseAsked = false;
};
