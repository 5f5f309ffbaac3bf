/*
 * Keeps one process-wide reporter behind a mutex and passes messages to it, or to stderr while it
 * is empty.
 */
#include "platform/fs/error_report.h"

#include <QMutex>
#include <cstdio>

namespace qz::fs {
namespace {

QMutex reporterMutex;

ErrorReporter& currentReporter() {
    static ErrorReporter reporter;
    return reporter;
}

} // namespace

void reportError(const QString& message) {
    ErrorReporter reporter;
    {
        QMutexLocker lock(&reporterMutex);
        // The copy lets the call run outside the lock, so a reporter may itself call
        // setErrorReporter without deadlocking.
        reporter = currentReporter();
    }
    if (reporter) {
        reporter(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

ErrorReporter setErrorReporter(ErrorReporter reporter) {
    QMutexLocker lock(&reporterMutex);
    ErrorReporter previous = std::move(currentReporter());
    currentReporter() = std::move(reporter);
    return previous;
}

} // namespace qz::fs
