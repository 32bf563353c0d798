// SPDX-License-Identifier: Apache-2.0
// The complex elementary functions: exact results where the compositions fix them
// (special values, infinities, NaNs, the division fallback), and approximate values,
// whose last digits depend on the platform's math library, within a tolerance.

#include <gtest/gtest.h>

#include <cmath>

#include <ruduravu3/vorcu_comp128.hpp>
#include <ruduravu3/vorcu_comp64.hpp>

#include "support/same_value.hpp"

namespace {

using dudezoz::cmp::cucomp128;
using dudezoz::cmp::cucomp64;
using dudezoz::cmp::dtocomp;
using test_support::same_value;

constexpr double nan = dudezoz::nan;
constexpr double inf = dudezoz::inf;

using Unary128 = cucomp128 (*)(cucomp128);
using Unary64 = cucomp64 (*)(const cucomp64&);

struct Case {
  const char* name;
  Unary128 f128;
  Unary64 f64;
  double re, im;               // argument
  double result_re, result_im;
};

#define BOTH(f) #f, dudezoz::cmp::f, dudezoz::cmp::f

// Results fixed by the formulas alone, in both precisions.
const Case exact_cases[] = {
    {BOTH(exp), 0, 0, 1, 0},
    {BOTH(sin), 0, 0, 0, 0},
    {BOTH(cos), 0, 0, 1, 0},
    {BOTH(tan), 0, 0, 0, 0},
    {BOTH(sin), 0, 1000, nan, nan},  // exp(1000) overflows: (-inf, NaN) / (0, 2)
    {BOTH(sinh), 1000, 0, nan, nan},
    {BOTH(cosh), 1000, 0, nan, nan},
    {BOTH(tanh), 1000, 0, inf, inf},  // (NaN, NaN) / (NaN, NaN): the division fallback
    {BOTH(log), 1, 0, 0, 0},
    {BOTH(log), 0, 0, -inf, 0},
};

TEST(ComplexFunctions, ExactResultsInBothPrecisions) {
  for (const auto& c : exact_cases) {
    cucomp128 z = c.f128(dtocomp(c.re, c.im));
    EXPECT_TRUE(same_value(z.re, c.result_re) && same_value(z.im, c.result_im))
        << c.name << "(" << c.re << ", " << c.im << ") = (" << z.re << ", " << z.im << ")";
    cucomp64 w = c.f64(cucomp64(static_cast<float>(c.re), static_cast<float>(c.im)));
    EXPECT_TRUE(same_value(w.re, static_cast<float>(c.result_re)) && same_value(w.im, static_cast<float>(c.result_im)))
        << c.name << "f(" << c.re << ", " << c.im << ") = (" << w.re << ", " << w.im << ")";
  }
}

TEST(ComplexFunctions, ExponentialOverflowTimesZeroSineIsNaN) {
  cucomp128 z = dudezoz::cmp::exp(dtocomp(800, 0));
  EXPECT_EQ(z.re, inf);
  EXPECT_TRUE(std::isnan(z.im));
  cucomp64 w = dudezoz::cmp::exp(cucomp64(100, 0));
  EXPECT_EQ(w.re, dudezoz::finf);
  EXPECT_TRUE(std::isnan(w.im));
}

TEST(ComplexFunctions, LogarithmTakesItsImaginaryPartFromArg) {
  EXPECT_EQ(dudezoz::cmp::log(dtocomp(-1, 0)).im, 3.141592653589793);
  EXPECT_EQ(dudezoz::cmp::log(dtocomp(0, -1)).im, 4.712388980384691);
  // The branch cut lies along the positive real axis.
  EXPECT_EQ(dudezoz::cmp::log(dtocomp(1, -1e-300)).im, 6.283185307179587);
  EXPECT_EQ(dudezoz::cmp::log(cucomp64(1, -1e-30f)).im, 6.2831854820251465f);
  EXPECT_EQ(dudezoz::cmp::log(cucomp64(0, -1)).im, 4.71238899230957f);
}

TEST(ComplexFunctions, PowerOfAZeroMagnitudeBaseIsZero) {
  const cucomp128 exponents[] = {dtocomp(0, 0), dtocomp(1, 0), dtocomp(-2, 3), dtocomp(nan, nan)};
  for (const auto& b : exponents) {
    cucomp128 z = dudezoz::cmp::pow(dtocomp(0, 0), b);
    EXPECT_TRUE(same_value(z.re, 0.0) && same_value(z.im, 0.0)) << b.re << ", " << b.im;
    cucomp64 w = dudezoz::cmp::pow(cucomp64(0, 0), cucomp64(static_cast<float>(b.re), static_cast<float>(b.im)));
    EXPECT_TRUE(same_value(w.re, 0.0f) && same_value(w.im, 0.0f)) << b.re << ", " << b.im;
  }
  cucomp128 z = dudezoz::cmp::pow(dtocomp(nan, 0), dtocomp(1, 0));
  EXPECT_TRUE(same_value(z.re, 0.0) && same_value(z.im, 0.0));
  z = dudezoz::cmp::pow(dtocomp(1e-200, 0), dtocomp(1, 0));  // double magnitude underflows
  EXPECT_TRUE(same_value(z.re, 0.0) && same_value(z.im, 0.0));
  cucomp64 w = dudezoz::cmp::pow(cucomp64(1e-30f, 0), cucomp64(1, 0));  // float magnitude underflows
  EXPECT_TRUE(same_value(w.re, 0.0f) && same_value(w.im, 0.0f));
  w = dudezoz::cmp::pow(cucomp64(dudezoz::fnan, 0), cucomp64(1, 0));
  EXPECT_TRUE(same_value(w.re, 0.0f) && same_value(w.im, 0.0f));
}

struct Approximate {
  const char* name;
  Unary128 f128;
  Unary64 f64;
  double re, im, result_re, result_im;
};

const double pi_value = 3.141592653589793;

const Approximate approximate_cases[] = {
    {BOTH(exp), 0, pi_value, -1, 1.2246e-16},
    {BOTH(sin), 1, 1, 1.2984575814, 0.6349639148},
    {BOTH(cos), 1, 1, 0.8337300251, -0.9888977058},
    {BOTH(tan), 1, 1, 0.2717525853, 1.0839233273},
    {BOTH(sinh), 1, 1, 0.6349639148, 1.2984575814},
    {BOTH(cosh), 1, 1, 0.8337300251, 0.9888977058},
    {BOTH(tanh), 1, 1, 1.0839233273, 0.2717525853},
    {BOTH(log), 1, 1, 0.3465735903, 0.7853981634},
    {BOTH(sin), -0.5, 2, -1.8036926955321817, 3.1828694483371494},
    {BOTH(log), -2, -1, 0.8047189562170503, 3.6052402625905993},  // angle in [0, 2 pi], not (-pi, pi]
};

#undef BOTH

// The reference values carry ten digits; single precision keeps about seven.
constexpr double tolerance128 = 1e-9;
constexpr double tolerance64 = 1e-5;

TEST(ComplexFunctions, ApproximateValuesInBothPrecisions) {
  for (const auto& c : approximate_cases) {
    cucomp128 z = c.f128(dtocomp(c.re, c.im));
    EXPECT_NEAR(z.re, c.result_re, tolerance128) << c.name << "(" << c.re << ", " << c.im << ")";
    EXPECT_NEAR(z.im, c.result_im, tolerance128) << c.name << "(" << c.re << ", " << c.im << ")";
    cucomp64 w = c.f64(cucomp64(static_cast<float>(c.re), static_cast<float>(c.im)));
    EXPECT_NEAR(w.re, c.result_re, tolerance64) << c.name << "f(" << c.re << ", " << c.im << ")";
    EXPECT_NEAR(w.im, c.result_im, tolerance64) << c.name << "f(" << c.re << ", " << c.im << ")";
  }
}

TEST(ComplexFunctions, ApproximatePowers) {
  struct Power {
    double a_re, a_im, b_re, b_im, result_re, result_im;
  } const cases[] = {
      {2, 0, 2, 0, 4, 0},
      {0, 1, 2, 0, -1, 1.2246e-16},
      {-1, 0, 0.5, 0, 6.1232e-17, 1},
  };
  for (const auto& c : cases) {
    cucomp128 z = dudezoz::cmp::pow(dtocomp(c.a_re, c.a_im), dtocomp(c.b_re, c.b_im));
    EXPECT_NEAR(z.re, c.result_re, tolerance128) << c.a_re << ", " << c.a_im;
    EXPECT_NEAR(z.im, c.result_im, tolerance128) << c.a_re << ", " << c.a_im;
    cucomp64 w = dudezoz::cmp::pow(cucomp64(static_cast<float>(c.a_re), static_cast<float>(c.a_im)),
                                   cucomp64(static_cast<float>(c.b_re), static_cast<float>(c.b_im)));
    EXPECT_NEAR(w.re, c.result_re, tolerance64) << c.a_re << ", " << c.a_im;
    EXPECT_NEAR(w.im, c.result_im, tolerance64) << c.a_re << ", " << c.a_im;
  }
}

}  // namespace
