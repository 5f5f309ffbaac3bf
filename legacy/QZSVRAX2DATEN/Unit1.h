// Unit Unit1 of QZSVRAX2DATEN: TQZD, the takeover of the previous generation's tables with its
// check boxes, log and progress bar. Widgets only: the work is done by
// qz::takeover::Vrax2Takeover.
#pragma once

#include "legacy/vrax2_takeover.h"

#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class tqzAdsConnection;

class TQZD : public QWidget {
    Q_OBJECT
public:
    explicit TQZD(QWidget* parent = nullptr);
    ~TQZD() override;

    // The registry key of the tool's settings: AdminPassword, and the folder of the alias
    // "Norquell Vrax" (value of that name).
    static QString settingsKey();
    static QString aliasValue() { return QStringLiteral("Norquell Vrax"); }

    tqzAdsConnection* QZConnection = nullptr;

    QCheckBox* wkunden = nullptr;
    QCheckBox* wlander = nullptr;
    QCheckBox* wvpcodes = nullptr;
    QCheckBox* wtarife = nullptr;
    QCheckBox* wincoterms = nullptr;
    QCheckBox* wzollamter = nullptr;
    QCheckBox* wwahrungen = nullptr;
    QCheckBox* wlkw = nullptr;
    QCheckBox* wPOSTIONEN = nullptr;
    QCheckBox* vDEBUG = nullptr;
    QCheckBox* vOK = nullptr;
    QCheckBox* wdblogin = nullptr;
    QPlainTextEdit* vLOG = nullptr;
    QProgressBar* vBAR = nullptr;
    QPushButton* bSTART = nullptr;
    QPushButton* bEXIT = nullptr;

    // The takeover; true when it ran to its end.
    bool bSTARTClick();
    bool running() const { return fRunning; }

protected:
    // The window stays while a run is under way (it would be pulled from under the run).
    void closeEvent(QCloseEvent* event) override;

private:
    // Step 1's settings: the ERP connection on DBPATH, the source folder of the alias.
    QString setupConnection();
    bool fRunning = false;
};
