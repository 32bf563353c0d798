// SPDX-License-Identifier: Apache-2.0
// The host backend's vectorisable logarithm, square root and cosine: exact values at
// the ends of their ranges, within their ulp bounds of the correctly rounded result on
// a sweep of bit patterns, and the same bits whether vectorised or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

#include <vector>

#include <hostcuda/simd_math.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "vorcu_simd_math.hpp"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

float from_bits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Distance in units in the last place between two finite floats of the same sign.
long ulps(float a, float b) {
  return std::labs(static_cast<long>(bits(a) & 0x7FFFFFFFu) - static_cast<long>(bits(b) & 0x7FFFFFFFu)) +
         (std::signbit(a) != std::signbit(b) && a != b ? 1L << 31 : 0);
}

struct exact_case {
  const char* what;
  float (*fn)(float);
  float x;
  float expected;  // compared bit for bit, NaN by NaN-ness
};

TEST(SimdMath, ExactAtTheEndsOfTheRanges) {
  const exact_case cases[] = {
      {"log +0", hostcuda::simd_logf, 0.0f, -inf},      {"log -0", hostcuda::simd_logf, -0.0f, -inf},
      {"log 1", hostcuda::simd_logf, 1.0f, 0.0f},       {"log +inf", hostcuda::simd_logf, inf, inf},
      {"log -1", hostcuda::simd_logf, -1.0f, qnan},     {"log nan", hostcuda::simd_logf, qnan, qnan},
      {"log -inf", hostcuda::simd_logf, -inf, qnan},    {"sqrt +0", hostcuda::simd_sqrtf, 0.0f, 0.0f},
      {"sqrt -0", hostcuda::simd_sqrtf, -0.0f, -0.0f},  {"sqrt 1", hostcuda::simd_sqrtf, 1.0f, 1.0f},
      {"sqrt 4", hostcuda::simd_sqrtf, 4.0f, 2.0f},     {"sqrt +inf", hostcuda::simd_sqrtf, inf, inf},
      {"sqrt -1", hostcuda::simd_sqrtf, -1.0f, qnan},   {"sqrt nan", hostcuda::simd_sqrtf, qnan, qnan},
      {"cos +0", hostcuda::simd_cosf, 0.0f, 1.0f},      {"cos -0", hostcuda::simd_cosf, -0.0f, 1.0f},
      {"cos +inf", hostcuda::simd_cosf, inf, qnan},     {"cos nan", hostcuda::simd_cosf, qnan, qnan},
      {"cos beyond 64", hostcuda::simd_cosf, 64.5f, qnan},
  };
  for (const exact_case& c : cases) {
    const float got = c.fn(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << c.what << ": " << got;
    }
  }
}

// The correctly rounded results: the double-precision functions are accurate to well
// under half a float ulp, and a square root is exact in single precision.
float rounded_log(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float rounded_cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float c_log(float x) { return ::logf(x); }
float c_cos(float x) { return ::cosf(x); }
float c_sqrt(float x) { return ::sqrtf(x); }

struct sweep_case {
  const char* what;
  float (*fn)(float);
  float (*rounded)(float);  // the correctly rounded result
  float (*c_library)(float);
  float lo, hi;  // the arguments swept, both of one sign
  long max_ulps;
};

const sweep_case sweeps[] = {
    {"log", hostcuda::simd_logf, rounded_log, c_log, from_bits(1), 3.4028235e38f, 1},
    {"cos", hostcuda::simd_cosf, rounded_cos, c_cos, 0.0f, 64.0f, 2},
    {"cos of negative angles", hostcuda::simd_cosf, rounded_cos, c_cos, -64.0f, -0.0f, 2},
    {"sqrt", hostcuda::simd_sqrtf, c_sqrt, c_sqrt, 0.0f, 3.4028235e38f, 0},
};

// The largest distance of fn from reference over every step-th bit pattern of a sweep.
long worst_ulps(const sweep_case& c, float (*fn)(float), float (*reference)(float), std::uint32_t step) {
  const std::int64_t first = bits(c.lo) < bits(c.hi) ? bits(c.lo) : bits(c.hi);
  const std::int64_t last = bits(c.lo) < bits(c.hi) ? bits(c.hi) : bits(c.lo);
  long worst = 0;
#pragma omp parallel for reduction(max : worst) schedule(static, 65536)
  for (std::int64_t b = first; b <= last; b += step) {
    const float x = from_bits(static_cast<std::uint32_t>(b));
    const long d = ulps(fn(x), reference(x));
    worst = d > worst ? d : worst;
  }
  return worst;
}

TEST(SimdMath, WithinTheirUlpBoundsOnASweep) {
  for (const sweep_case& c : sweeps) EXPECT_LE(worst_ulps(c, c.fn, c.rounded, 251), c.max_ulps) << c.what;
}

// The figures the README states: every float of each sweep, against the correctly
// rounded result and against the C library. Takes minutes; run on demand with
//   test_simd_math --gtest_also_run_disabled_tests --gtest_filter='*EveryFloat*'
TEST(SimdMath, DISABLED_MeasuredOverEveryFloat) {
  for (const sweep_case& c : sweeps) {
    const long rounded = worst_ulps(c, c.fn, c.rounded, 1);
    std::printf("%s: at most %ld ulp from the correctly rounded result, %ld from the C library's, "
                "which is %ld from the correctly rounded result\n",
                c.what, rounded, worst_ulps(c, c.fn, c.c_library, 1), worst_ulps(c, c.c_library, c.rounded, 1));
    EXPECT_LE(rounded, c.max_ulps) << c.what;
  }
}

// Every argument a normal fill passes: the first draw u = (float)k * 2^-29 for k in
// 0 .. 2^29 feeds the logarithm, -2 times that the square root, and the second draw
// times 6.2831855f the cosine. For u >= 2^-5 every float up to 1 is such a draw; below,
// the multiples of 2^-29. normal_fill_draw(i) is the i-th of them.
constexpr std::int64_t draws_below_2_to_minus_5 = 1 << 24;  // k * 2^-29 for k < 2^24
const std::int64_t normal_fill_draws = draws_below_2_to_minus_5 + bits(1.0f) - bits(0x1p-5f) + 1;

float normal_fill_draw(std::int64_t i) {
  return i < draws_below_2_to_minus_5
             ? static_cast<float>(i) * 0x1p-29f
             : from_bits(static_cast<std::uint32_t>(bits(0x1p-5f) + (i - draws_below_2_to_minus_5)));
}

TEST(SimdMath, ExactOrWithinTheirBoundsForEveryArgumentOfANormalFill) {
  long worst_log = 0, worst_cos = 0, worst_sqrt = 0;
#pragma omp parallel for reduction(max : worst_log, worst_cos, worst_sqrt) schedule(static, 65536)
  for (std::int64_t i = 0; i < normal_fill_draws; ++i) {
    const float u = normal_fill_draw(i);
    const float l = hostcuda::simd_logf(u);
    const long dl = u > 0.0f ? ulps(l, rounded_log(u)) : (l == -inf ? 0 : 1L << 31);
    const float angle = u * 6.2831855f;
    const long dc = ulps(hostcuda::simd_cosf(angle), rounded_cos(angle));
    const long ds = ulps(hostcuda::simd_sqrtf(l * -2.0f), ::sqrtf(l * -2.0f));
    worst_log = dl > worst_log ? dl : worst_log;
    worst_cos = dc > worst_cos ? dc : worst_cos;
    worst_sqrt = ds > worst_sqrt ? ds : worst_sqrt;
  }
  EXPECT_LE(worst_log, 1);
  EXPECT_LE(worst_cos, 2);
  EXPECT_EQ(worst_sqrt, 0);
}

// The narrow forms, which the normal fill calls, give the general forms' bits there.
TEST(SimdMath, NarrowFormsGiveTheGeneralBitsForEveryArgumentOfANormalFill) {
  long long differing_logs = 0, differing_cosines = 0;
#pragma omp parallel for reduction(+ : differing_logs, differing_cosines) schedule(static, 65536)
  for (std::int64_t i = 0; i < normal_fill_draws; ++i) {
    const float u = normal_fill_draw(i);
    differing_logs += bits(hostcuda::simd_logf_zero_or_normal(u)) != bits(hostcuda::simd_logf(u));
    const float angle = u * 6.2831855f;
    differing_cosines += bits(hostcuda::simd_cosf_turn(angle)) != bits(hostcuda::simd_cosf(angle));
  }
  EXPECT_EQ(differing_logs, 0);
  EXPECT_EQ(differing_cosines, 0);
}

// The same over every float the narrow forms take: every normal float and ±0 for the
// logarithm, [0, 7] for the cosine. Takes a minute; run on demand with
//   test_simd_math --gtest_also_run_disabled_tests --gtest_filter='*NarrowFormsOverEveryFloat*'
TEST(SimdMath, DISABLED_NarrowFormsOverEveryFloatOfTheirRanges) {
  struct narrow_case {
    const char* what;
    float (*narrow)(float);
    float (*general)(float);
    float lo, hi;
  };
  const narrow_case cases[] = {
      {"log", hostcuda::simd_logf_zero_or_normal, hostcuda::simd_logf, std::numeric_limits<float>::min(),
       std::numeric_limits<float>::max()},
      {"cos", hostcuda::simd_cosf_turn, hostcuda::simd_cosf, 0.0f, 7.0f},
  };
  for (const narrow_case& c : cases) {
    long long differing = 0;
#pragma omp parallel for reduction(+ : differing) schedule(static, 65536)
    for (std::int64_t b = bits(c.lo); b <= bits(c.hi); ++b) {
      const float x = from_bits(static_cast<std::uint32_t>(b));
      differing += bits(c.narrow(x)) != bits(c.general(x));
    }
    EXPECT_EQ(differing, 0) << c.what;
  }
  for (float zero : {0.0f, -0.0f})
    EXPECT_EQ(bits(hostcuda::simd_logf_zero_or_normal(zero)), bits(-inf)) << zero;
}

// Applies the three functions to every argument in a grid-stride launch, whose loops
// the compiler vectorises (for the widest vectors the CPU has).
struct apply_all {
  const float* args;
  float* logs;
  float* roots;
  float* cosines;
  VORCU_HD dudezoz::vorcu_no_state begin(long long) const { return {}; }
  VORCU_HD void visit(dudezoz::vorcu_no_state&, long long i) const {
    logs[i] = dudezoz::vorcu_simd_logf(args[i]);
    roots[i] = dudezoz::vorcu_simd_sqrtf(args[i]);
    cosines[i] = dudezoz::vorcu_simd_cosf(args[i]);
  }
  VORCU_HD void end(dudezoz::vorcu_no_state&, long long) const {}
};

TEST(SimdMath, VectorisedLoopsGiveTheScalarBits) {
  // Arguments from every binade, both signs, the ends of the ranges and the specials.
  std::vector<float> args = {0.0f, -0.0f, 1.0f, inf, -inf, qnan, 64.0f, 64.5f, from_bits(1)};
  for (std::uint32_t b = 0; b < 0xFF800000u; b += 65521) args.push_back(from_bits(b));
  const long long n = static_cast<long long>(args.size());
  std::vector<float> logs(args.size()), roots(args.size()), cosines(args.size());
  dudezoz::vorcu_launch_grid_stride(4, 256, n, apply_all{args.data(), logs.data(), roots.data(), cosines.data()});
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const float x = args[i];
    EXPECT_EQ(bits(logs[i]), bits(hostcuda::simd_logf(x))) << "log " << x;
    EXPECT_EQ(bits(roots[i]), bits(hostcuda::simd_sqrtf(x))) << "sqrt " << x;
    EXPECT_EQ(bits(cosines[i]), bits(hostcuda::simd_cosf(x))) << "cos " << x;
  }
}

}  // namespace
