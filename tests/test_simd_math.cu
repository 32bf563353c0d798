// The host backend's vectorisable logarithm, square root and cosine: exact values at
// the ends of their ranges, within their ulp bounds of the correctly rounded result on
// a sweep of bit patterns, and the same bits whether vectorised or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <hostcuda/simd_math.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <vector>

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

struct sweep_case {
  const char* what;
  float (*fn)(float);
  double (*reference)(double);
  float lo, hi;  // the arguments swept
  long max_ulps;
};

TEST(SimdMath, WithinTheirUlpBoundsOnASweep) {
  const sweep_case cases[] = {
      {"log", hostcuda::simd_logf, [](double x) { return std::log(x); }, from_bits(1), 3.0e38f, 1},
      {"sqrt", hostcuda::simd_sqrtf, [](double x) { return std::sqrt(x); }, from_bits(1), 3.0e38f, 1},
      {"cos", hostcuda::simd_cosf, [](double x) { return std::cos(x); }, 0.0f, 64.0f, 2},
      {"cos of negative angles", hostcuda::simd_cosf, [](double x) { return std::cos(x); }, -64.0f, -0.0f, 2},
  };
  for (const sweep_case& c : cases) {
    long worst = 0;
    float worst_at = 0;
    // Every 1021st bit pattern between the bounds (both bounds of one sign).
    const std::uint32_t first = bits(c.lo) < bits(c.hi) ? bits(c.lo) : bits(c.hi);
    const std::uint32_t last = bits(c.lo) < bits(c.hi) ? bits(c.hi) : bits(c.lo);
    for (std::uint64_t b = first; b <= last; b += 1021) {
      const float x = from_bits(static_cast<std::uint32_t>(b));
      const long d = ulps(c.fn(x), static_cast<float>(c.reference(x)));
      if (d > worst) {
        worst = d;
        worst_at = x;
      }
    }
    EXPECT_LE(worst, c.max_ulps) << c.what << " at " << worst_at;
  }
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
