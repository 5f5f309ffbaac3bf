// Test helper: the folder where tests leave what a person looks at afterwards (screenshots,
// rendered pages). ctest names it in QZ_TEST_ARTEFACTS; a test program started by hand uses the
// same folder of its build (QZ_TEST_ARTEFACTS_DEFAULT, set by cmake/qz.cmake), never the
// current folder. Made when missing.
#pragma once
#include <QDir>
#include <QString>

namespace qz::test {

inline QString artefactsDir() {
    QString dir = qEnvironmentVariable("QZ_TEST_ARTEFACTS");
    if (dir.isEmpty()) dir = QStringLiteral(QZ_TEST_ARTEFACTS_DEFAULT);
    QDir().mkpath(dir);
    return dir;
}

} // namespace qz::test
