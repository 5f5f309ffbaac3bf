// Logs shown in a read-only text box (QPlainTextEdit): lines go to the end, and the end is
// brought into view, so the lines of a new run are seen also after an earlier run filled the
// box or the user scrolled up.
#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace qz::ui {

void appendLogLines(QPlainTextEdit& log, const QStringList& lines);
void appendLogLine(QPlainTextEdit& log, const QString& line);

} // namespace qz::ui
