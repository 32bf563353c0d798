// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: single-precision logarithm and cosine written without branches or
/// library calls, so that the compiler vectorises the per-element loops that use them
/// (calls into the C library, which may set errno, stop it), and the hardware square
/// root. The logarithm and cosine differ from the correctly rounded results in the last
/// bits only, and keep the exact values at the ends of their ranges.

#include <cstdint>
#include <cstring>
#include <limits>

namespace hostcuda {
namespace detail {

inline std::uint32_t float_bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline float bits_float(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// `c ? a : b` as a blend of bits. A float ternary would let the compiler move the
// arithmetic of an arm under a branch, which it then may not vectorise since the
// arithmetic could raise a floating-point exception.
inline float pick(bool c, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
  return bits_float((float_bits(a) & mask) | (float_bits(b) & ~mask));
}

}  // namespace detail

namespace detail {

// log(x 2^scale) for a positive normal finite x: the polynomial path of simd_logf.
inline float log_of_normal(float x, std::int32_t scale) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)), so that f = m - 1 is exact and small.
  const std::uint32_t bits = float_bits(x);
  const std::int32_t e = static_cast<std::int32_t>(bits - 0x3F3504F3u) >> 23;  // arithmetic shift: floor
  const float f = bits_float(bits - (static_cast<std::uint32_t>(e) << 23)) - 1.0f;
  const float ef = static_cast<float>(e + scale);
  // log(1 + f) = f - f^2 / 2 + f^3 P(f), with ln 2 split in two for the exponent part.
  const float z = f * f;
  float p = 7.0376836292e-2f;
  p = p * f - 1.1514610310e-1f;
  p = p * f + 1.1676998740e-1f;
  p = p * f - 1.2420140846e-1f;
  p = p * f + 1.4249322787e-1f;
  p = p * f - 1.6668057665e-1f;
  p = p * f + 2.0000714765e-1f;
  p = p * f - 2.4999993993e-1f;
  p = p * f + 3.3333331174e-1f;
  float y = p * f * z;
  y = y + ef * -2.12194440e-4f;
  y = y - 0.5f * z;
  y = f + y;
  return y + ef * 0.693359375f;
}

}  // namespace detail

/// Natural logarithm within 1 ulp: +0 at 1, -infinity at ±0, +infinity at +infinity,
/// NaN below 0 and for NaN. Subnormal arguments are scaled into the normal range.
inline float simd_logf(float x) {
  const bool subnormal = x < std::numeric_limits<float>::min();
  const float y = detail::log_of_normal(detail::pick(subnormal, x * 0x1p23f, x), -23 * static_cast<std::int32_t>(subnormal));
  const float inf = std::numeric_limits<float>::infinity();
  const float special = detail::pick(x == 0.0f, -inf, detail::pick(x == inf, inf, std::numeric_limits<float>::quiet_NaN()));
  return detail::pick((x > 0.0f) & (x < inf), y, special);
}

/// simd_logf's bits for ±0 (-infinity) and positive normal finite arguments, in fewer
/// operations: for callers whose arguments cannot be subnormal, negative, infinite or
/// NaN (for those the result is meaningless).
inline float simd_logf_zero_or_normal(float x) {
  return detail::pick(x == 0.0f, -std::numeric_limits<float>::infinity(), detail::log_of_normal(x, 0));
}

/// Square root: the hardware's, correctly rounded (±0 at ±0, NaN below 0). Loops
/// vectorise it where math functions need not set errno (-fno-math-errno, as the
/// library's buffer operations are compiled); otherwise the compiler keeps a call for
/// the negative arguments.
inline float simd_sqrtf(float x) { return __builtin_sqrtf(x); }

namespace detail {

// cos(j pi/4 + z) for an even j and |z| <= pi/4: the polynomials of the cosine and the
// sine of z, chosen and signed by the octant.
inline float cos_of_octant(std::int32_t j, float z) {
  const float zz = z * z;
  float c = 2.443315711809948e-5f;
  c = c * zz - 1.388731625493765e-3f;
  c = c * zz + 4.166664568298827e-2f;
  c = 1.0f - 0.5f * zz + zz * zz * c;
  float s = -1.9515295891e-4f;
  s = s * zz + 8.3321608736e-3f;
  s = s * zz - 1.6666654611e-1f;
  s = z + z * zz * s;
  // Octant 0: cos z; 2: -sin z; 4: -cos z; 6: sin z.
  const std::int32_t octant = j & 7;
  const float r = pick((octant & 2) != 0, s, c);
  return pick(((octant + 2) & 4) != 0, -r, r);
}

// The even octant nearest x / (pi/4), for 0 <= x <= 64.
inline std::int32_t even_octant(float x) { return (static_cast<std::int32_t>(x * 1.27323954473516f) + 1) & ~1; }

}  // namespace detail

/// Cosine within 2 ulps for |x| <= 64, which holds the angles of one turn and a few
/// more; NaN for larger or non-finite arguments.
inline float simd_cosf(float x) {
  constexpr float range = 64.0f;  // beyond it the reduction below loses ulps near the zeros
  const float ax = detail::bits_float(detail::float_bits(x) & 0x7FFFFFFFu);
  const bool in_range = ax <= range;  // false for NaN too
  const std::int32_t j = detail::even_octant(detail::pick(in_range, ax, 0.0f));
  // z = ax - j pi/4 in [-pi/4, pi/4], reduced in double precision so that z stays
  // accurate near the zeros of the cosine.
  const float z = static_cast<float>(static_cast<double>(ax) - static_cast<double>(j) * 0.78539816339744830962);
  return detail::pick(in_range, detail::cos_of_octant(j, z), std::numeric_limits<float>::quiet_NaN());
}

/// simd_cosf's bits for 0 <= x <= 7 (a turn and a little more), in fewer operations:
/// the reduction stays in single precision, subtracting j pi/4 as a float and its
/// rounding error, which gives the same z as the double-precision reduction at every
/// float of that range. Other arguments give meaningless results.
inline float simd_cosf_turn(float x) {
  const std::int32_t j = detail::even_octant(x);
  // j pi/4 = q pi/2 for q = j / 2 in 0 .. 4: q times pi/2 as a float is the float
  // nearest j pi/4, and q times that float's error is the rest of it, except for q = 3,
  // whose float product rounds and leaves a rest of its own.
  const float q = static_cast<float>(j >> 1);
  const float rest = detail::pick(j == 6, -0x1.99bc5cp-27f, q * -0x1.777a5cp-25f);
  return detail::cos_of_octant(j, (x - q * 0x1.921fb6p+0f) - rest);
}

}  // namespace hostcuda
