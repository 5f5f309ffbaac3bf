// The edge between a control's handler and the event loop: errors are shown through the
// message hook and never cross the event loop.
#pragma once

#include <functional>

namespace qz::ui {

// Runs vfn; a qz::rtl::Exception (unless silent) or std::exception is shown with showError.
// Returns false when vfn raised.
bool reportErrors(const std::function<void()>& vfn);

} // namespace qz::ui
