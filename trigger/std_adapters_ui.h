// The standard user-interface classes and dialogs for scripts: TControl and TForm over QWidget,
// MessageDlg through the platform's message hook, InputBox and InputQuery through the input
// hook below. Registered before the own adapters.
#pragma once

#include <QString>
#include <functional>

namespace qz::script {
class HostLibrary;
}

void registerStdUiAdapters(qz::script::HostLibrary& lib);

// Asks for a line of text; value holds the default on entry. False when the user cancelled or
// nobody can be asked (value is then ignored).
using ScriptInputHandler = std::function<bool(const QString& caption, const QString& prompt, QString& value)>;
// Installs the handler for the whole process; an empty function restores the default one, which
// shows an input dialog when a person can answer and otherwise keeps the default.
void setScriptInputHandler(ScriptInputHandler handler);
// Asks through the installed handler (or the default one) as InputQuery does; for host code.
bool qzScriptInputQuery(const QString& caption, const QString& prompt, QString& value);
