// Unit qzImgBtn: the image button of the configuration list.
#pragma once

#include <QPushButton>

// A push button with a picture left of its text; its colour is the system's button face.
class tqzImgBtn : public QPushButton {
    Q_OBJECT
public:
    // Room of the button beside its text: the picture, the gap before the text and the frame.
    static constexpr int kTextInset = 32 + 10 + 10 + 12;

    explicit tqzImgBtn(QWidget* parent = nullptr);

    // The text that names the button's command (the configuration it starts).
    QString commandLinkHint() const { return fCommandLinkHint; }
    void setCommandLinkHint(const QString& vhint) { fCommandLinkHint = vhint; }
    int tag() const { return fTag; }
    void setTag(int vtag) { fTag = vtag; }

    // Shows a text of one or more lines as it is ("&" is no shortcut mark). A line too long for
    // the button is cut with an ellipsis: the first line at its end, the others (paths) in the
    // middle, so that the start and the end of a path stay readable; the whole text is the
    // button's tool tip then. The lines are fitted again when the button's width changes.
    void setCaption(const QString& vcaption);
    QString caption() const { return fCaption; }
    // The width a line of text may take on the button.
    int textWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitCaption();

    QString fCommandLinkHint;
    QString fCaption;
    int fTag = 0;
};
