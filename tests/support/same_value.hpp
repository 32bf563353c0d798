// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support: exact floating-point identity, where NaN matches NaN and +0 differs from -0.

#include <cmath>

namespace test_support {

/// True when a and b are both NaN, or equal with the same sign (so +0 and -0 differ).
template <class T>
bool same_value(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace test_support
