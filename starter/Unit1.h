// Unit Unit1: the notice that stands where the former administration program was installed.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Tells the user that the administration is now started from the main ERP program.
class TQZS3ADMIN : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 342;
    static constexpr int kClientHeight = 219;

    explicit TQZS3ADMIN(QWidget* parent = nullptr);

    QLabel* noticeLabel() const { return fNotice; }
    QPushButton* okButton() const { return Button1; }

public Q_SLOTS:
    void Button1Click();

private:
    QLabel* fPicture = nullptr;
    QLabel* fNotice = nullptr;
    QPushButton* Button1 = nullptr;
};
