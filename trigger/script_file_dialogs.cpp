/*
 * Answers a script's request for file names and converts Windows filter strings to Qt's form. A
 * request goes to the installed handler if there is one, otherwise to a QFileDialog that appears
 * only when a person can answer. The handler is shared by the whole process, and one mutex guards
 * both its replacement and its reading.
 */
#include "trigger/script_file_dialogs.h"

#include "platform/ui/message_dialog.h"

#include <QFileDialog>
#include <QMutex>

namespace qz::trigger {

namespace {

QMutex& dialogMutex() {
    static QMutex m;
    return m;
}

ScriptFileDialogHandler& dialogHandler() {
    static ScriptFileDialogHandler h;
    return h;
}

QStringList showQtFileDialog(const ScriptFileDialogRequest& r) {
    if (!qz::ui::canAskUser()) return {};
    QFileDialog dialog(nullptr, r.title, r.folder.trimmed(), r.filter);
    dialog.setOption(QFileDialog::ReadOnly, false);
    switch (r.kind) {
    case ScriptFileDialogRequest::Kind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case ScriptFileDialogRequest::Kind::Open:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case ScriptFileDialogRequest::Kind::OpenMultiple:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

} // namespace

void setScriptFileDialogHandler(ScriptFileDialogHandler vhandler) {
    QMutexLocker lock(&dialogMutex());
    dialogHandler() = std::move(vhandler);
}

QStringList askScriptFileDialog(const ScriptFileDialogRequest& vrequest) {
    ScriptFileDialogHandler handler;
    {
        // The lock covers only the copy: a handler may run as long as a dialog stays open, and it
        // can call setScriptFileDialogHandler itself without deadlocking on this non-recursive
        // mutex.
        QMutexLocker lock(&dialogMutex());
        handler = dialogHandler();
    }
    return handler ? handler(vrequest) : showQtFileDialog(vrequest);
}

QString qtFileDialogFilter(const QString& vfilter) {
    const QStringList parts = vfilter.split(QLatin1Char('|'));
    QStringList filters;
    // Steps through description and pattern pairs; a last part without a partner is dropped, so
    // "Images|*.png; *.jpg|All" gives "Images (*.png *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        filters << QStringLiteral("%1 (%2)").arg(parts.at(i).trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace qz::trigger
