// Shared helpers for the run-time library tests.
#pragma once

#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatting.h"
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>
#include <ostream>

namespace qz::rtl {

// googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Variant. The type name comes first because variants of different types can have the same
// text.
inline void PrintTo(const Variant& v, std::ostream* os) {
    QString text;
    // A value that has no text form raises here. Catching it keeps the report of a failed test
    // from throwing itself.
    try {
        text = v.toString();
    } catch (const Exception&) {
        text = QStringLiteral("?");
    }
    *os << v.typeName().toStdString() << "(" << text.toStdString() << ")";
}

} // namespace qz::rtl

// These macros open Qt's own namespace where Qt was built with one, so that the lookup finds the
// function beside QString. The quotes make empty strings and blanks visible.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

// Runs `expr` and expects an exception of type E with the given message.
#define QZ_EXPECT_RAISES(expr, E, expectedMessage)                                                           \
    do {                                                                                                     \
        try {                                                                                                \
            (void)(expr);                                                                                    \
            ADD_FAILURE() << #expr " raised nothing";                                                        \
        } catch (const E& e) {                                                                               \
            EXPECT_EQ(e.message(), QString(expectedMessage)) << #expr;                                       \
        }                                                                                                    \
    } while (0)
