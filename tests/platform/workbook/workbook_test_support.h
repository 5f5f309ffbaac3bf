// Test helpers of the workbook tests: Debian's python for the independent readers and writers.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace qz::test {

constexpr const char* kDebianPython = "/usr/bin/python3";

// Runs a python program with Debian's modules; its stdout.
inline QByteArray runPython(const QString& program, const QStringList& args = {}) {
    QProcess p;
    p.start(QString::fromLatin1(kDebianPython), QStringList{QStringLiteral("-c"), program} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qz::test
