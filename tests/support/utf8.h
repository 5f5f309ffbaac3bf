// Test helper: a QString from a UTF-8 literal (test data with umlauts and other non-ASCII text).
// Test files take it with `using qz::test::q;`, which may repeat in one translation unit.
#pragma once
#include <QString>

namespace qz::test {

inline QString q(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace qz::test
