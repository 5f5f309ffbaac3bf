// The wizard control of the live update: a header, the pages in a QStackedWidget, an optional
// information panel with a link, and a button row (a custom button on the left; Back, Next and
// Finish on the right). The widget changes no page by itself: a click emits buttonClicked and
// the owner decides, as the wizard of the Windows program did with a handled click.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

class TqzWizardWidget : public QWidget {
    Q_OBJECT
public:
    enum Button { btBack, btNext, btFinish, btCustom };
    static constexpr int kButtonWidth = 120;

    explicit TqzWizardWidget(QWidget* parent = nullptr);

    // Adds a page; its header is shown above it while it is the current page.
    int addPage(QWidget* vpage, const QString& vheader);
    void setPageHeader(QWidget* vpage, const QString& vheader);
    void setCurrentPage(QWidget* vpage);
    QWidget* currentPage() const;
    void setTitle(const QString& vtitle);

    QPushButton* button(Button vbutton) const;
    void setInfoPanel(const QString& vcaption, const QString& vurl);
    QLabel* infoPanel() const { return fInfo; }
    QLabel* headerLabel() const { return fHeader; }

Q_SIGNALS:
    void buttonClicked(int vbutton);
    void pageChanged(QWidget* vpage);

private:
    QLabel* fTitle;
    QLabel* fHeader;
    QStackedWidget* fStack;
    QLabel* fInfo;
    QPushButton* fButtons[4];
};
