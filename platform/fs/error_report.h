// Where the file and process layer sends the errors a person should see (a failed program
// start, for instance). Writes to stderr until the application installs its own reporter.
#pragma once

#include <QString>
#include <functional>

namespace qz::fs {

using ErrorReporter = std::function<void(const QString& message)>;

// Hands the message to the installed reporter (stderr by default).
void reportError(const QString& message);

// Installs a reporter and returns the previous one; an empty function restores stderr.
ErrorReporter setErrorReporter(ErrorReporter reporter);

} // namespace qz::fs
