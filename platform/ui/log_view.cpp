#include "platform/ui/log_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>

namespace qz::ui {

void appendLogLines(QPlainTextEdit& log, const QStringList& lines) {
    if (lines.isEmpty()) return;
    log.appendPlainText(lines.join(QLatin1Char('\n')));
    // appendPlainText follows only when the view was at the end already.
    QScrollBar* bar = log.verticalScrollBar();
    bar->setValue(bar->maximum());
}

void appendLogLine(QPlainTextEdit& log, const QString& line) {
    appendLogLines(log, QStringList{line});
}

} // namespace qz::ui
