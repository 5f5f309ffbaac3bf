// Unit uScrollBox: a borderless scroll box that takes its look from its parent.
#pragma once

#include <QScrollArea>

// Scrolls by itself when its content is larger; no frame, the parent's background shows.
class TqzScrollBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TqzScrollBox(QWidget* parent = nullptr);

    // The widget that holds the boxed controls; its size follows them.
    QWidget* content() const { return widget(); }
    // Sizes the content to the bounds of its child widgets.
    void fitContent();
};
