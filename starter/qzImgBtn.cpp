/*
 * Keeps the full caption apart from the text on display and derives that text again when the
 * caption or the button's size changes. setCaption() and resizeEvent() both end in fitCaption(),
 * which starts from the stored caption, so a button that grows gets back what was cut before.
 */
#include "starter/qzImgBtn.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>

tqzImgBtn::tqzImgBtn(QWidget* parent) : QPushButton(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
    setPalette(p);
}

void tqzImgBtn::setCaption(const QString& vcaption) {
    fCaption = vcaption;
    fitCaption();
}

int tqzImgBtn::textWidth() const {
    // A button 200 wide leaves 200 - 64 = 136; one narrower than 64 gives 0 instead of a negative
    // width.
    return qMax(0, width() - kTextInset);
}

void tqzImgBtn::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // Without a caption a text given through setText() stays; fitting would replace it with an
    // empty one.
    if (!fCaption.isEmpty()) fitCaption();
}

void tqzImgBtn::fitCaption() {
    const QFontMetrics metrics = fontMetrics();
    const int room = textWidth();
    QStringList lines = fCaption.split(QLatin1Char('\n'));
    bool cut = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString fitted =
            metrics.elidedText(lines.at(i), i == 0 ? Qt::ElideRight : Qt::ElideMiddle, room);
        cut = cut || fitted != lines.at(i);
        lines[i] = fitted;
    }
    // The button takes "&" as a shortcut mark; descriptions and paths are shown as they are.
    setText(lines.join(QLatin1Char('\n')).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The empty string removes a tip left over from a narrower width.
    setToolTip(cut ? fCaption : QString());
}
