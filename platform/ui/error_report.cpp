/*
 * Runs a handler between two catch clauses that turn exceptions into a message and false; one of
 * any other type passes on.
 */
#include "platform/ui/error_report.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"

namespace qz::ui {

bool reportErrors(const std::function<void()>& vfn) {
    try {
        vfn();
        return true;
    } catch (const qz::rtl::Exception& e) {
        if (!e.isSilent()) showError(e.message());
    } catch (const std::exception& e) {
        showError(qz::rtl::messageOf(e));
    }
    return false;
}

} // namespace qz::ui
