// Unit qzImgBtn: the image button of the configuration list.
#pragma once

#include <QPushButton>

// A push button with a picture left of its text; its colour is the system's button face.
class tqzImgBtn : public QPushButton {
    Q_OBJECT
public:
    explicit tqzImgBtn(QWidget* parent = nullptr);

    // The text that names the button's command (the configuration it starts).
    QString commandLinkHint() const { return fCommandLinkHint; }
    void setCommandLinkHint(const QString& vhint) { fCommandLinkHint = vhint; }
    int tag() const { return fTag; }
    void setTag(int vtag) { fTag = vtag; }

private:
    QString fCommandLinkHint;
    int fTag = 0;
};
