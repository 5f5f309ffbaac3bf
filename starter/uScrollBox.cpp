/*
 * Wraps one plain inner widget in a frameless, transparent scroll area; widgetResizable is off, so
 * the inner widget keeps the size fitContent() gives it.
 */
#include "starter/uScrollBox.h"

TqzScrollBox::TqzScrollBox(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    setWidget(inner);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
}

void TqzScrollBox::fitContent() {
    QRect bounds;
    for (QObject* o : widget()->children()) {
        if (auto* w = qobject_cast<QWidget*>(o)) bounds |= w->geometry();
    }
    // right() is left + width - 1, hence the + 1; without child widgets the size becomes 0 x 0.
    widget()->resize(bounds.right() + 1, bounds.bottom() + 1);
}
