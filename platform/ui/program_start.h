// What every program of the suite does first in main(), before its QApplication exists.
//
// Programs run as root (administrators, scheduled tasks, CI) and from sessions without a
// desktop, where XDG_RUNTIME_DIR is not set; Qt then prints a warning on every start and falls
// back to a shared folder below /tmp. Here the process gets a private runtime folder of its
// own instead, so that stderr carries only the program's own messages.
#pragma once

#include <QString>

namespace qz::ui {

// Call first in main(). Sets XDG_RUNTIME_DIR to a private folder (owned by the running user,
// mode 0700, not a link) when it is unset or names an unusable folder; leaves a usable setting
// alone. Returns the folder in use, empty when none could be made (Qt then falls back as before).
QString prepareProgramEnvironment();

} // namespace qz::ui
