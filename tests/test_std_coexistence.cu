// SPDX-License-Identifier: Apache-2.0
// The library's fabs, min, max, mod, abs and arg live beside the standard ones: code that
// includes <cmath> and <algorithm> keeps calling the standard functions, and qualified
// or argument-dependent calls reach the library's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include <ruduravu3/ruduravu3.hpp>

namespace {

TEST(StdCoexistence, QualifiedCallsPickTheirOwnNamespace) {
  EXPECT_EQ(std::fabs(-2.5f), 2.5f);
  EXPECT_EQ(std::fabs(-2.5), 2.5);
  EXPECT_EQ(::fabs(-2.5), 2.5);
  EXPECT_EQ(dudezoz::fabs(-2.5f), 2.5f);
  EXPECT_TRUE(std::signbit(dudezoz::fabs(-0.0f)));  // the library's keeps -0
  EXPECT_FALSE(std::signbit(std::fabs(-0.0f)));

  EXPECT_EQ(std::min(1, 2), 1);
  EXPECT_EQ(std::max(1.0, 2.0), 2.0);
  EXPECT_TRUE(std::isnan(std::min(dudezoz::nan, 2.0)));  // std::min keeps its first operand
  EXPECT_EQ(dudezoz::min(dudezoz::nan, 2.0), 2.0);
  EXPECT_EQ(dudezoz::max(2.0f, dudezoz::fnan), 2.0f);

  EXPECT_EQ(std::fmod(-7.0, 3.0), -1.0);
  EXPECT_EQ(dudezoz::mod(-7.0, 3.0), 2.0);
  EXPECT_EQ(std::abs(-3), 3);
  EXPECT_EQ(std::abs(std::complex<double>(3, 4)), 5.0);
  EXPECT_EQ(dudezoz::cmp::abs(dudezoz::cmp::dtocomp(3, 4)), 5.0);
  EXPECT_EQ(std::arg(std::complex<double>(0, -1)), -1.5707963267948966);
  EXPECT_EQ(dudezoz::arg(-1.0, 0.0), 4.712388980384691);
  EXPECT_EQ(dudezoz::cmp::arg(dudezoz::cmp::cucomp64(0, -1)), 4.71238899230957f);
}

TEST(StdCoexistence, UnqualifiedCallsUnderUsingDirectives) {
  using namespace std;
  using namespace dudezoz::cmp;
  // Real arguments go to the standard functions, complex ones to the library's by lookup
  // in their namespace.
  EXPECT_EQ(exp(0.0), 1.0);
  EXPECT_EQ(sqrt(4.0f), 2.0f);
  EXPECT_EQ(abs(-2.5), 2.5);
  cucomp64 w(3, 4);
  EXPECT_EQ(abs(w), 5.0f);
  cucomp128 z = exp(dtocomp(0, 0));
  EXPECT_EQ(z.re, 1.0);
  EXPECT_EQ(log(dtocomp(-1, 0)).im, 3.141592653589793);
  EXPECT_EQ(max(3, 4), 4);
}

}  // namespace
