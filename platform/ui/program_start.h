// What every program of the suite does first in main(): before its QApplication exists
// (prepareProgramEnvironment) and right after (prepareProgramWindows).
//
// Programs run as root (administrators, scheduled tasks, CI) and from sessions without a
// desktop, where XDG_RUNTIME_DIR is not set; Qt then prints a warning on every start and falls
// back to a shared folder below /tmp. Here the process gets a private runtime folder of its
// own instead. Qt's platform plugins also report what they cannot do ("This plugin does not
// support propagateSizeHints()" on every window of an offscreen run), which would fill the mail
// of every scheduled run; those reports are dropped, so that stderr carries only the program's
// own messages.
#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

namespace qz::ui {

// Call first in main(). Sets XDG_RUNTIME_DIR to a private folder (owned by the running user,
// mode 0700, not a link) when it is unset or names an unusable folder; leaves a usable setting
// alone. Installs the filter of Qt's messages (isPlatformNoise; everything else goes on to the
// handler that was in place). Returns the runtime folder in use, empty when none could be made
// (Qt then falls back as before).
QString prepareProgramEnvironment();

// True for a message of Qt's platform layer that says nothing to the program's user: the
// platform plugin's notes on features it lacks ("This plugin does not support ..."), X errors
// about windows already gone, and the platform layer's debug and info lines. Its warnings
// about the display itself and every critical and fatal message pass.
bool isPlatformNoise(QtMsgType vtype, const char* vcategory, const QString& vtext);

// Call right after the QApplication is made. Qt's own texts (message-box buttons, file, folder
// and input dialogs) in the program's language: vlanguage, or with 0 the user's language
// (tsiLanguage, German when it is not set; see platform/ui/program_language.h). File and folder
// dialogs are Qt's own, so their texts follow that language too, their file lists show sizes,
// types and dates in it with columns that fit (platform/ui/file_dialogs.h), and every window
// opens inside its screen's available area (platform/ui/window_placement.h).
//
// Test seam: with QZ_WINDOW_SHOT naming a file, the first main window the program shows is
// saved there as PNG once the event loop runs, and the program then ends with exit code 0.
void prepareProgramWindows(int vlanguage = 0);

} // namespace qz::ui
