// SPDX-License-Identifier: Apache-2.0
// Scalar math helpers: absolute values, mod, truediv, min/max, arg and azimuth-elevation.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <type_traits>

#include <ruduravu3/vorcumath.hpp>

#include "support/capture.hpp"
#include "support/same_value.hpp"

namespace {

using test_support::same_value;
constexpr double dnan = dudezoz::nan;

TEST(Abs, KeepsNegativeZeroAndNaN) {
  EXPECT_TRUE(same_value(dudezoz::dabs(-0.0), -0.0));
  EXPECT_TRUE(same_value(dudezoz::dabs(dnan), dnan));
  EXPECT_EQ(dudezoz::dabs(-3.5), 3.5);
  EXPECT_TRUE(same_value(dudezoz::fabs(-0.0f), -0.0f));
  EXPECT_EQ(dudezoz::fabs(-2.5f), 2.5f);
  EXPECT_EQ(dudezoz::fabs(2.5f), 2.5f);
}

template <class T>
struct Binary {
  T a, b, expected;
};

TEST(Mod, FloatingPointAddsTheModulusToNegativeRemainders) {
  const Binary<double> cases[] = {
      {-1.0, 3.0, 2.0}, {7.5, 2.0, 1.5},  {-7.0, -3.0, -4.0}, {7.0, -3.0, 1.0},
      {-1e-20, 1.0, 1.0},  // the sum rounds up to the modulus
      {5.0, 0.0, dnan},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_value(dudezoz::mod(c.a, c.b), c.expected)) << c.a << " mod " << c.b;
    float af = static_cast<float>(c.a), bf = static_cast<float>(c.b);
    EXPECT_TRUE(same_value(dudezoz::mod(af, bf), static_cast<float>(c.expected))) << af << " mod " << bf;
  }
}

TEST(Mod, IntegersFollowTheSameRule) {
  const Binary<int> cases[] = {{-7, 3, 2}, {7, 3, 1}, {-7, -3, -4}, {7, -3, 1}, {-6, 3, 0}, {0, 5, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(dudezoz::mod(c.a, c.b), c.expected) << c.a << " mod " << c.b;
    EXPECT_EQ(dudezoz::mod(long{c.a}, long{c.b}), long{c.expected}) << c.a << " mod " << c.b;
  }
  EXPECT_EQ(dudezoz::mod(-((1L << 40) + 1), 1L << 40), 1099511627775L);
}

TEST(Truediv, RoundsTowardNegativeInfinity) {
  const Binary<int> cases[] = {{7, 2, 3},   {-7, 2, -4},  {7, -2, -4}, {-7, -2, 3},
                               {-6, 3, -2}, {6, -3, -2},  {0, -5, 0},  {5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(dudezoz::truediv(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(dudezoz::truediv(long{c.a}, long{c.b}), long{c.expected}) << c.a << " / " << c.b;
  }
  EXPECT_EQ(dudezoz::truediv(-(1L << 40), 3L), -366503875926L);
}

TEST(Truediv, IsConsistentWithModForPositiveDivisors) {
  for (int a = -20; a <= 20; ++a)
    for (int b = 1; b <= 6; ++b) EXPECT_EQ(b * dudezoz::truediv(a, b) + dudezoz::mod(a, b), a) << a << ", " << b;
}

// Inputs where the plain operators trap; the helpers give defined values instead.
TEST(IntegerHelpers, DoNotTrapOnZeroOrMinusOneDivisors) {
  EXPECT_EQ(dudezoz::mod(7, 0), 7);
  EXPECT_EQ(dudezoz::mod(7L, 0L), 7L);
  EXPECT_EQ(dudezoz::mod(INT_MIN, -1), 0);
  EXPECT_EQ(dudezoz::mod(LONG_MIN, -1L), 0L);
  EXPECT_EQ(dudezoz::truediv(INT_MIN, -1), INT_MIN);
  EXPECT_EQ(dudezoz::truediv(LONG_MIN, -1L), LONG_MIN);
  EXPECT_EQ(dudezoz::truediv(7, -1), -7);
}

struct MinMax {
  double a, b, min, max;
};

TEST(MinMax, IgnoreNaNAndPickBetweenSignedZerosByPosition) {
  const MinMax cases[] = {
      {dnan, 2.0, 2.0, 2.0}, {2.0, dnan, 2.0, 2.0}, {0.0, -0.0, 0.0, -0.0},
      {1.0, 2.0, 1.0, 2.0},  {2.0, 1.0, 1.0, 2.0},  {dnan, dnan, dnan, dnan},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_value(dudezoz::min(c.a, c.b), c.min)) << c.a << ", " << c.b;
    EXPECT_TRUE(same_value(dudezoz::max(c.a, c.b), c.max)) << c.a << ", " << c.b;
    float af = static_cast<float>(c.a), bf = static_cast<float>(c.b);
    EXPECT_TRUE(same_value(dudezoz::min(af, bf), static_cast<float>(c.min))) << af << ", " << bf;
    EXPECT_TRUE(same_value(dudezoz::max(af, bf), static_cast<float>(c.max))) << af << ", " << bf;
  }
}

TEST(Arg, AngleOfOrdinateOverAbscissaWrappedIntoZeroToTwoPi) {
  const Binary<double> cases[] = {
      {0, 0, 0},
      {dnan, 1, 0},
      {0, 1, 0},
      {1, 0, 1.5707963267948966},
      {0, -1, 3.141592653589793},
      {-1, 0, 4.712388980384691},
      {-1, -1, 3.9269908169872423},
      {-1e-300, 1, 6.283185307179587},  // a tiny negative angle gives 2 pi itself
      {1e-200, 1e-200, 0},              // the squares underflow
  };
  for (const auto& c : cases) EXPECT_EQ(dudezoz::arg(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

TEST(Arg, SinglePrecisionFormAddsTwoPiInDouble) {
  static_assert(std::is_same_v<decltype(dudezoz::argf(0.0f, 0.0f)), double>);
  EXPECT_EQ(dudezoz::argf(-1.0f, 0.0f), 4.7123889366733005);
  EXPECT_EQ(dudezoz::argf(1.0f, 0.0f), static_cast<double>(1.5707964f));
  EXPECT_EQ(dudezoz::argf(0.0f, 0.0f), 0.0);
  EXPECT_EQ(dudezoz::argf(1e-30f, 1e-30f), 0.0);  // the float squares underflow
  EXPECT_EQ(dudezoz::argf(dudezoz::fnan, 1.0f), 0.0);
}

struct AzEl {
  double x, y, z, az, el;
};

TEST(AzEl, AzimuthFromNorthTowardEastAndElevation) {
  const double half_pi_up = 1.5707963267948968;  // half the library pi
  const AzEl cases[] = {
      {1, 0, 0, 1.5707963267948966, 0},
      {0, 1, 0, 0, 0},
      {1, 1, std::sqrt(2.0), 0.7853981633974483, 0.7853981633974483},
      {0, 0, 2, 0, half_pi_up},
      {0, 0, -2, 0, -half_pi_up},
      {0, 0, 0, 0, 0},
      {dnan, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    double az = -9, el = -9;
    dudezoz::get_azel(c.x, c.y, c.z, az, el);
    EXPECT_EQ(az, c.az) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_EQ(el, c.el) << c.x << ", " << c.y << ", " << c.z;
    double paz = -9, pel = -9;
    dudezoz::get_azel(c.x, c.y, c.z, &paz, &pel);
    EXPECT_EQ(paz, c.az);
    EXPECT_EQ(pel, c.el);
    // Null pointers are skipped on every path.
    dudezoz::get_azel(c.x, c.y, c.z, nullptr, &pel);
    dudezoz::get_azel(c.x, c.y, c.z, &paz, nullptr);
    dudezoz::get_azel(c.x, c.y, c.z, nullptr, nullptr);
    EXPECT_EQ(paz, c.az);
    EXPECT_EQ(pel, c.el);
  }
}

TEST(AzEl, SinglePrecisionOnAndOffTheAxis) {
  float az = -9, el = -9;
  dudezoz::get_azelf(0, 0, 2, az, el);
  EXPECT_EQ(az, 0.0f);
  EXPECT_EQ(el, 1.5707964f);
  dudezoz::get_azelf(0, 0, -2, az, el);
  EXPECT_EQ(el, -1.5707964f);
  dudezoz::get_azelf(1, 0, 0, az, el);
  EXPECT_EQ(az, 1.5707964f);
  EXPECT_EQ(el, 0.0f);
  dudezoz::get_azelf(0, -1, 0, az, el);
  EXPECT_EQ(az, static_cast<float>(dudezoz::argf(0.0f, -1.0f)));
}

TEST(AzEl, ResultsMayAliasTheCoordinates) {
  double x = 1, y = 0, z = 0;
  dudezoz::get_azel(x, y, z, y, x);  // the azimuth overwrites y only after x and y are read
  EXPECT_EQ(y, 1.5707963267948966);
  EXPECT_EQ(x, 0.0);
}

TEST(SelfTests, VorcumathPrintsPiWithSixteenDecimals) {
  EXPECT_EQ(test_support::capture_stdout(dudezoz::test_vorcumath1), "pi = 3.1415926535897936\n");
}

}  // namespace
