// Unit qzsliveupdate3unit: the window of the live update, TQZUpdate.
//
// The form only shows LiveUpdateWizard's state and passes clicks on; the start, the settings,
// the page steps, the downloads and the close are the wizard's. Texts are translation ids
// looked up through the wizard's translator (the form bases' hooks).
#pragma once

#include "foundation/qzForm.h"
#include "liveupdate/live_update_wizard.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TqzWizardWidget;

class TQZUpdate : public TqzForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 727;
    static constexpr int kClientHeight = 502;

    // vprogramFile: the running program (empty: this process's file).
    explicit TQZUpdate(const QString& vprogramFile = QString(), qz::rtl::Component* AOwner = nullptr);
    ~TQZUpdate() override;

    LiveUpdateWizard& wizard() { return *fWizard; }
    // Runs the start; false when the program is to end.
    bool FormCreate();

    // The translation hooks handed to the form base.
    QString dotranslate(const QString& vid) const;
    void translate_editor();
    int qzMessageDlg(const QString& vtext, qz::ui::MsgDlgType vtype, int vbuttons, int vhelp,
                     const QString& vcaption, int vdefault, int vlevel);

    TqzWizardWidget* qzWizard() const { return fWizardWidget; }
    QWidget* pageInfo() const { return fPageInfo; }
    QWidget* pageConfig() const { return fPageConfig; }
    QWidget* pageSystemInfo() const { return fPageSystemInfo; }
    QWidget* pageLizenzvereinbarung() const { return fPageLizenz; }
    QWidget* pageStartDownloads() const { return fPageDownloads; }

public Q_SLOTS:
    void qzWizardButtonClick(int vbutton);
    void bie_saveClick();
    void bie_abortClick();
    void babortupdateClick();
    void pactiveClick();
    void finishscriptDblClick();
    void siLangRT_QZUpdateChangeLanguage();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPages();
    void refresh();
    void readSettingsPage();
    void writeSettingsPage();

    std::unique_ptr<LiveUpdateWizard> fWizard;
    TqzWizardWidget* fWizardWidget = nullptr;
    QWidget* fPageInfo = nullptr;
    QWidget* fPageConfig = nullptr;
    QWidget* fPageSystemInfo = nullptr;
    QWidget* fPageLizenz = nullptr;
    QWidget* fPageDownloads = nullptr;
    QLabel* fInfoText = nullptr;
    QLabel* fInfoNotice = nullptr;
    QGroupBox* fProxyGroup = nullptr;
    QCheckBox* pactive = nullptr;
    QLineEdit* pserver = nullptr;
    QLineEdit* pport = nullptr;
    QLineEdit* puser = nullptr;
    QLineEdit* ppass = nullptr;
    QLineEdit* finishscript = nullptr;
    QLabel* fFinishNote = nullptr;
    QPushButton* bie_save = nullptr;
    QPushButton* bie_abort = nullptr;
    QLabel* vlabelsystem = nullptr;
    QPlainTextEdit* fLizenzText = nullptr;
    QRadioButton* lizenzok = nullptr;
    QRadioButton* lizenzabort = nullptr;
    QLabel* fCurrLabel = nullptr;
    QLabel* fCurrItem = nullptr;
    QProgressBar* currbar = nullptr;
    QLabel* fAllLabel = nullptr;
    QProgressBar* allbar = nullptr;
    QLabel* fLogLabel = nullptr;
    QPlainTextEdit* vLOG = nullptr;
    QPushButton* babortupdate = nullptr;
    int fLogShown = 0;
    bool fClosing = false;
};
