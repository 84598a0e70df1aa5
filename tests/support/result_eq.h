#pragma once
// Comparing a Result with the value it should hold, for EXPECT_EQ: equal only when it holds a
// value equal to the expected one; a failed expectation prints the error it holds instead.

#include <gtest/gtest.h>

#include <ostream>

#include "core/result.h"

namespace qv {

template <class T, class U>
requires requires(const T& t, const U& u) {
    t == u;
}
bool operator==(const Result<T>& result, const U& expected) {
    return result.ok() && result.value() == expected;
}

template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
    if (result.ok()) {
        *os << ::testing::PrintToString(result.value());
    } else {
        *os << "error: " << result.error();
    }
}

}  // namespace qv
