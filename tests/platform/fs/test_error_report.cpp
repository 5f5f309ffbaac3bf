/*
 * Installs a reporter that collects messages, then puts back the one setErrorReporter had returned
 * and checks that later reports no longer reach the list.
 */
#include "platform/fs/error_report.h"

#include <gtest/gtest.h>

using namespace qz::fs;

TEST(FsErrorReport, ReporterCanBeReplacedAndRestored) {
    QStringList seen;
    ErrorReporter previous = setErrorReporter([&seen](const QString& m) { seen.append(m); });
    reportError(QStringLiteral("start failed"));
    EXPECT_EQ(seen, QStringList({"start failed"}));
    setErrorReporter(previous);
    reportError(QStringLiteral("to stderr")); // must not reach the removed reporter
    EXPECT_EQ(seen.size(), 1);
}
