// Unit Unit1 of QZSOskilKDI3: TForm1, the dBASE customer import in three numbered steps with a
// log. Widgets only: the work is done by qz::takeover::KundImport.
#pragma once

#include "legacy/kund_import.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class tqzAdsConnection;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The folder dialog IMDIR: the chosen folder, or empty when cancelled.
    std::function<QString(const QString& current)> chooseFolder;

    qz::takeover::KundImport& import() { return *fImport; }
    tqzAdsConnection* QZConnection = nullptr;

    // The registry key of the tool's settings (AdminPassword).
    static QString settingsKey();

    QLineEdit* importdir = nullptr;
    QPushButton* FlatButton1 = nullptr;
    QLineEdit* startnr = nullptr;
    QCheckBox* vrefresh = nullptr;
    QCheckBox* vretf = nullptr;
    QCheckBox* vDBLOGIN = nullptr;
    QGroupBox* box2 = nullptr;
    QPushButton* FlatButton2 = nullptr;
    QProgressBar* checkbar = nullptr;
    QGroupBox* box3 = nullptr;
    QPushButton* FlatButton3 = nullptr;
    QProgressBar* bar = nullptr;
    QPlainTextEdit* vLOG = nullptr;

    void FlatButton1Click();
    void FlatButton2Click();
    void FlatButton3Click();

private:
    void showStep(QGroupBox* box, bool on);
    void setupConnection();
    std::unique_ptr<qz::takeover::KundImport> fImport;
    QString fLastFolder;
};
