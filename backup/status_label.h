// A status line of the backup window (ldbinfo, the bar infos, lrestoreinfo, ...): one line, as
// wide as the layout gives it. A text longer than that (an archive path, a message of several
// lines) is shown shortened in the middle with "…" and whole in its tooltip, so the window never
// grows with what its status lines say. text() keeps the whole text.
#pragma once

#include <QLabel>

namespace qz::backup {

class StatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as it is drawn: on one line, shortened to the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace qz::backup
