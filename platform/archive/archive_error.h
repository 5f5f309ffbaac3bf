// The one exception of the archive layer: its message names the archive (and the entry or file
// that failed); cancelled() tells a cancel by the progress handler from a failure.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QString>
#include <functional>
#include <stdexcept>

namespace qz::archive {

class ArchiveError : public qz::rtl::EInOutError {
public:
    explicit ArchiveError(const QString& message, bool cancelled = false)
        : EInOutError(message), m_cancelled(cancelled) {}
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled;
};

// Progress of packing or extracting: the entry at hand with its own share done, and the share
// of all bytes done (both 0 to 100). Answering true cancels the operation.
using ProgressHandler = std::function<bool(const QString& entry, double filePercent, double overallPercent)>;

} // namespace qz::archive
