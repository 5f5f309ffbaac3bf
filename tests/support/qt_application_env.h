// Test helper: creates the one QApplication of a test program before its first test runs, so
// that tests may build widgets in any order (gtest_shuffle included). Include it from exactly
// one .cpp file of a test program.
#pragma once
#include <QApplication>
#include <gtest/gtest.h>

namespace qz::test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "qz-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // lives until the process ends
    }
};

// The QApplication of the test program (made on first use when the environment has not run yet);
// false when the process already has a non-widget application.
inline bool ensureWidgetApp() {
    QtApplicationEnvironment().SetUp();
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

inline const bool kQtApplicationEnvironmentAdded =
    (::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment), true);

} // namespace qz::test
