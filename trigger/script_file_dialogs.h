// The file dialogs of scripts ("qzff_SaveDialog", "qzff_OpenDialog", ...) behind a replaceable
// handler, so that no unattended run waits on a dialog and tests answer for the user.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qz::trigger {

struct ScriptFileDialogRequest {
    enum class Kind { Save, Open, OpenMultiple };
    Kind kind = Kind::Open;
    QString title;
    QString folder; // initial folder; blank: the dialog's default
    QString filter; // Qt form ("Text (*.txt);;All (*)")
};

// The chosen files in the dialog's order; empty when cancelled.
using ScriptFileDialogHandler = std::function<QStringList(const ScriptFileDialogRequest&)>;

// Installs the handler for the whole process; an empty function restores the default, which
// shows a QFileDialog when a person can answer (qz::ui::canAskUser) and is cancelled otherwise.
void setScriptFileDialogHandler(ScriptFileDialogHandler vhandler);
QStringList askScriptFileDialog(const ScriptFileDialogRequest& vrequest);

// A filter of the Windows dialogs ("Text|*.txt|All|*.*": pairs of description and patterns
// separated by ";") in Qt's form "Text (*.txt);;All (*)"; "*.*" is every file.
QString qtFileDialogFilter(const QString& vfilter);

} // namespace qz::trigger
