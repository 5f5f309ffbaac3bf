/*
 * Draws a label's text on one line, shortened in the middle to the width at hand, and offers the
 * full text as a tool tip while it is cut. Painting and the tool tip test use the same shortened
 * text, so they agree.
 */
#include "backup/status_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace qz::backup {

namespace {
// The width a status line asks for: the layout gives it the page's width anyway.
constexpr int kHintChars = 20;

QString oneLine(QString text) {
    // The pair goes first, so "a\r\nb" gets one space, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
} // namespace

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize StatusLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * kHintChars + m.left() + m.right(),
                 fontMetrics().height() + m.top() + m.bottom());
}

// Leaves the text's width out, so a long text cannot stop the layout from narrowing the label.
QSize StatusLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom());
}

QString StatusLabel::shownText() const {
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideMiddle, contentsRect().width());
}

void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

bool StatusLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Both sides have their line breaks flattened; against the raw text, a break alone would
        // count as a cut.
        if (shownText() != oneLine(text()))
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

} // namespace qz::backup
