// Shared helpers of the script engine tests.
#pragma once

#include <QString>
#include <ostream>

// Readable QString values in gtest messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
