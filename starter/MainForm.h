// Unit MainForm: the start window of vrax3.
//
// A borderless splash window that lists the configurations as buttons and shows the progress
// of the clean-up, the update installation and the launch. The decisions are TqzStarter's.
#pragma once

#include "starter/qzStarter.h"

#include <QPoint>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;
class QToolButton;
class TqzProgramWatch;
class TqzScrollBox;
class tqzERPsettings;
class tqzImgBtn;

class TQZ3START : public QWidget, public TqzStarterView {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 480;
    static constexpr int kClientHeight = 330;

    explicit TQZ3START(std::unique_ptr<TqzStarter> vstarter, QWidget* parent = nullptr);
    ~TQZ3START() override;

    TqzStarter& starter() const { return *fStarter; }
    tqzERPsettings* erpConfig() const { return vERPconfig.get(); }
    QString lastConfig() const { return vlastconfig; }

    // Lists the configurations and starts the only one, or waits for a click.
    void goVRAX3RUN();
    // Installs, activates and launches a configuration; then the program ends (finished()).
    void GOVRAX3(const QString& vconfigname);
    // Shows or hides the selection label, the line and the abort button together.
    void pSELECTvisible(bool vvisible);

    void AddToUserPath() const { fStarter->AddToUserPath(); }
    void CleanBackupFiles() const { fStarter->CleanBackupFiles(); }
    void RegisterURLProtocols() const { fStarter->RegisterURLProtocols(); }

    // TqzStarterView
    void setStatusText(const QString& vtext) override;
    void setProgress(int vmin, int vmax, int vposition) override;
    void showUpdatesFolder(const QString& vfolder) override;
    void hideWindow() override { hide(); }
    QProgressBar* updateBar() override;

Q_SIGNALS:
    // The starter's work is done (launched, failed or aborted): the program ends.
    void finished();

public Q_SLOTS:
    void tSTARTTimer();
    void configcallbtnClick();
    void lSELECTDblClick();
    void bAbortClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormResize();
    // The always-on-top hint, dropped while a program the starter started runs.
    void setStaysOnTop(bool von);
    void centre();
    QWidget* bottomAnchored(QWidget* w, int top);
    // The buttons, the hidden list and the window's height for these configurations; the
    // default button (null: none).
    tqzImgBtn* showConfigurations(const TqzStarterListing& listing);
    // After the setup program it started has ended: its changes are shown, nothing starts.
    void readConfigurationsAgain();

    std::unique_ptr<TqzStarter> fStarter;
    std::unique_ptr<tqzERPsettings> vERPconfig;
    QString vlastconfig;
    QPoint vstart;
    bool fDragging = false;

    QLabel* JvImage1 = nullptr;
    QLabel* vVERSION = nullptr;
    QLabel* notice = nullptr;
    QProgressBar* statusbar = nullptr;
    QLabel* statusbartxt = nullptr;
    QLabel* lSELECT = nullptr;
    QToolButton* bAbort = nullptr;
    QProgressBar* cu_bar = nullptr;
    QFrame* strich = nullptr;
    QListWidget* vSETUPSBOX = nullptr;
    TqzScrollBox* vConfigNamesBox = nullptr;
    QTimer* tSTART = nullptr;
    QList<QPair<QWidget*, int>> fBottomAnchored; // widgets that keep their distance to the bottom
    QList<TqzProgramWatch*> fChildPrograms;      // the programs started from here that still run
};
