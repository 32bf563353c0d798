// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the floating-point functions of device code. Conversions with a named
/// rounding mode and bit casts give the GPU's results bit for bit (out-of-range values
/// saturate; NaN gives 0, or 0x8000000000000000 for 64-bit integers, as the GPU's cvt
/// does). The fast and the extra math functions are computed in a wider type and
/// rounded once, within the GPU's error bounds of them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace hostcuda::detail {

enum class rounding { nearest_even, toward_zero, up, down };

/// The bits of `from` as a To of the same size.
template <class To, class From>
To bit_cast(From from) {
  static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

/// x rounded to an integral value in mode r, independent of the host's rounding mode.
inline double round_integral(double x, rounding r) {
  if (!std::isfinite(x)) return x;
  switch (r) {
    case rounding::toward_zero:
      return std::trunc(x);
    case rounding::up:
      return std::ceil(x);
    case rounding::down:
      return std::floor(x);
    case rounding::nearest_even:
      break;
  }
  const double t = std::trunc(x), fraction = std::fabs(x - t);  // both exact
  const bool away = fraction > 0.5 || (fraction == 0.5 && std::fmod(t, 2.0) != 0.0);
  return away ? t + std::copysign(1.0, x) : t;
}

/// x (a float or a double) converted to the integer type I as the GPU converts: rounded
/// in mode r, then saturated to I's range; NaN gives 0, or the top bit alone for 64 bits.
template <class I, rounding R>
I to_integer(double x) {
  using limits = std::numeric_limits<I>;
  if (std::isnan(x)) return sizeof(I) == 8 ? static_cast<I>(std::uint64_t{1} << 63) : I{0};
  const double v = round_integral(x, R);
  if (v < static_cast<double>(limits::min())) return limits::min();  // the minima are exact doubles
  if (v >= std::ldexp(1.0, limits::digits)) return limits::max();    // one above the maximum
  return static_cast<I>(v);
}

/// x converted to the floating type F, rounded in mode r: the host's conversion rounds
/// to nearest, and a directed mode steps to the neighbour on the other side of x where
/// that lies on the wrong side. `exact` compares the result with x without rounding.
template <class F, class X, class Exact>
F directed(X x, rounding r, Exact exact) {
  const F f = static_cast<F>(x);
  if (r == rounding::nearest_even || f != f) return f;
  const int c = exact(f);  // the sign of f - x
  if (c == 0) return f;
  const bool negative_x = static_cast<double>(x) < 0;
  const bool too_big = c > 0 && (r == rounding::down || (r == rounding::toward_zero && !negative_x));
  const bool too_small = c < 0 && (r == rounding::up || (r == rounding::toward_zero && negative_x));
  if (too_big) return std::nextafter(f, -std::numeric_limits<F>::infinity());
  if (too_small) return std::nextafter(f, std::numeric_limits<F>::infinity());
  return f;
}
template <class F, rounding R, class I>
F integer_to(I x) {
  return directed<F>(x, R, [x](F f) {  // f is integral: exact in 128 bits (2^64 at most)
    const __int128 a = static_cast<__int128>(f), b = x;
    return a < b ? -1 : a > b;
  });
}
template <rounding R>
float double_to_float(double x) {
  return directed<float>(x, R, [x](float f) {
    const double a = f;
    return a < x ? -1 : a > x;
  });
}

/// sin(pi x) and cos(pi x), exact at the integers and half-integers (+0 for cos, and
/// the sign of x for sin), computed in W, a type wider than X.
template <class W, class X>
W sinpi_reduced(X x, bool cosine) {
  W t = static_cast<W>(x) - 2 * std::nearbyint(static_cast<W>(x) / 2);  // exact, in [-1, 1]
  if (cosine) t = W(0.5) - std::fabs(t);                                // cos(pi t) = sin(pi (1/2 - |t|))
  if (std::fabs(t) > W(0.5)) t = std::copysign(W(1), t) - t;            // sin(pi - a) = sin(a)
  const W s = std::sin(W(3.141592653589793238462643383279502884L) * t);
  return s == 0 ? (cosine ? W(0) : std::copysign(W(0), static_cast<W>(x))) : s;
}

/// The inverse of erfc on [0, 2], in W: Newton steps kept inside a shrinking bracket
/// of the root (a bisection where a step would leave it). Below erfc = 1/2 it solves
/// erfc(x) = p; above, erf(x) = 1 - p, which keeps the small roots near 1 accurate.
template <class W>
W erfc_inverse(W y) {
  if (!(y >= 0 && y <= 2)) return std::numeric_limits<W>::quiet_NaN();
  if (y == 0) return std::numeric_limits<W>::infinity();
  if (y == 2) return -std::numeric_limits<W>::infinity();
  const W p = y <= 1 ? y : 2 - y;  // exact; erfcinv(2 - p) = -erfcinv(p)
  const bool tail = p <= W(0.5);
  const auto excess = [&](W x) { return tail ? std::erfc(x) - p : (1 - p) - std::erf(x); };  // > 0: x too small
  W lo = 0, hi = 28;  // erfc(28) is below every positive double
  W x = tail ? std::sqrt(-std::log(p)) : (1 - p) * W(0.88622692545275801365);
  for (int i = 0; i < 200 && hi - lo > std::numeric_limits<W>::epsilon() * hi; ++i) {
    const W e = excess(x);
    if (e == 0) break;
    (e > 0 ? lo : hi) = x;
    W next = x + e / (W(1.1283791670955125739) * std::exp(-x * x));
    if (!(next > lo && next < hi)) next = lo + (hi - lo) / 2;
    if (next == x) break;
    x = next;
  }
  return y <= 1 ? x : -x;
}

/// sqrt(a^2 + b^2 + c^2), +infinity if any coordinate is infinite (even with a NaN).
template <class W>
W norm3(W a, W b, W c) {
  if (std::isinf(a) || std::isinf(b) || std::isinf(c)) return std::numeric_limits<W>::infinity();
  return std::sqrt(a * a + b * b + c * c);
}

constexpr rounding rn = rounding::nearest_even, rz = rounding::toward_zero, ru = rounding::up, rd = rounding::down;

}  // namespace hostcuda::detail

/// x / y; a divisor of magnitude above 2^126 gives a signed zero (NaN for an infinite
/// x), as the GPU's approximate reciprocal does.
inline float __fdividef(float x, float y) {
  const float ay = std::fabs(y);
  if (ay > 0x1p126f && ay <= std::numeric_limits<float>::max()) return x * std::copysign(0.0f, y);
  return x / y;
}
inline float fdividef(float x, float y) { return __fdividef(x, y); }
/// The fast forms of the elementary functions.
inline float __expf(float x) { return std::exp(x); }
inline float __exp10f(float x) { return std::pow(10.0f, x); }
inline float __logf(float x) { return std::log(x); }
inline float __log2f(float x) { return std::log2(x); }
inline float __log10f(float x) { return std::log10(x); }
inline float __sinf(float x) { return std::sin(x); }
inline float __cosf(float x) { return std::cos(x); }
inline float __tanf(float x) { return std::tan(x); }
inline float __powf(float x, float y) { return std::pow(x, y); }
inline void __sincosf(float x, float* s, float* c) {
  *s = std::sin(x);
  *c = std::cos(x);
}
/// x clamped to [+0, 1]; NaN gives +0.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }

/// Correctly rounded arithmetic in round-to-nearest-even (never contracted into a
/// fused multiply-add, as on a GPU).
inline float __fadd_rn(float x, float y) { return x + y; }
inline float __fsub_rn(float x, float y) { return x - y; }
inline float __fmul_rn(float x, float y) { return x * y; }
inline float __fdiv_rn(float x, float y) { return x / y; }
inline float __fmaf_rn(float x, float y, float z) { return std::fma(x, y, z); }
inline float __frcp_rn(float x) { return 1.0f / x; }
inline float __fsqrt_rn(float x) { return std::sqrt(x); }
inline double __dadd_rn(double x, double y) { return x + y; }
inline double __dsub_rn(double x, double y) { return x - y; }
inline double __dmul_rn(double x, double y) { return x * y; }
inline double __ddiv_rn(double x, double y) { return x / y; }
inline double __fma_rn(double x, double y, double z) { return std::fma(x, y, z); }
inline double __drcp_rn(double x) { return 1.0 / x; }
inline double __dsqrt_rn(double x) { return std::sqrt(x); }

/// Float to integer conversions, rounded to nearest even (rn), toward zero (rz), up (ru)
/// or down (rd).
inline int __float2int_rn(float x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rn>(x); }
inline int __float2int_rz(float x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rz>(x); }
inline int __float2int_ru(float x) { return hostcuda::detail::to_integer<int, hostcuda::detail::ru>(x); }
inline int __float2int_rd(float x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rd>(x); }
inline unsigned __float2uint_rn(float x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rn>(x); }
inline unsigned __float2uint_rz(float x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rz>(x); }
inline unsigned __float2uint_ru(float x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::ru>(x); }
inline unsigned __float2uint_rd(float x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rd>(x); }
inline long long __float2ll_rn(float x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rn>(x); }
inline long long __float2ll_rz(float x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rz>(x); }
inline long long __float2ll_ru(float x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::ru>(x); }
inline long long __float2ll_rd(float x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rd>(x); }
inline unsigned long long __float2ull_rn(float x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rn>(x);
}
inline unsigned long long __float2ull_rz(float x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rz>(x);
}
inline unsigned long long __float2ull_ru(float x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::ru>(x);
}
inline unsigned long long __float2ull_rd(float x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rd>(x);
}

/// Double to integer and to float conversions, in the same four modes.
inline int __double2int_rn(double x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rn>(x); }
inline int __double2int_rz(double x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rz>(x); }
inline int __double2int_ru(double x) { return hostcuda::detail::to_integer<int, hostcuda::detail::ru>(x); }
inline int __double2int_rd(double x) { return hostcuda::detail::to_integer<int, hostcuda::detail::rd>(x); }
inline unsigned __double2uint_rn(double x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rn>(x); }
inline unsigned __double2uint_rz(double x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rz>(x); }
inline unsigned __double2uint_ru(double x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::ru>(x); }
inline unsigned __double2uint_rd(double x) { return hostcuda::detail::to_integer<unsigned, hostcuda::detail::rd>(x); }
inline long long __double2ll_rn(double x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rn>(x); }
inline long long __double2ll_rz(double x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rz>(x); }
inline long long __double2ll_ru(double x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::ru>(x); }
inline long long __double2ll_rd(double x) { return hostcuda::detail::to_integer<long long, hostcuda::detail::rd>(x); }
inline unsigned long long __double2ull_rn(double x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rn>(x);
}
inline unsigned long long __double2ull_rz(double x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rz>(x);
}
inline unsigned long long __double2ull_ru(double x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::ru>(x);
}
inline unsigned long long __double2ull_rd(double x) {
  return hostcuda::detail::to_integer<unsigned long long, hostcuda::detail::rd>(x);
}
inline float __double2float_rn(double x) { return hostcuda::detail::double_to_float<hostcuda::detail::rn>(x); }
inline float __double2float_rz(double x) { return hostcuda::detail::double_to_float<hostcuda::detail::rz>(x); }
inline float __double2float_ru(double x) { return hostcuda::detail::double_to_float<hostcuda::detail::ru>(x); }
inline float __double2float_rd(double x) { return hostcuda::detail::double_to_float<hostcuda::detail::rd>(x); }

/// Integer to float conversions, in the four modes.
inline float __int2float_rn(int x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rn>(x); }
inline float __int2float_rz(int x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rz>(x); }
inline float __int2float_ru(int x) { return hostcuda::detail::integer_to<float, hostcuda::detail::ru>(x); }
inline float __int2float_rd(int x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rd>(x); }
inline float __uint2float_rn(unsigned x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rn>(x); }
inline float __uint2float_rz(unsigned x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rz>(x); }
inline float __uint2float_ru(unsigned x) { return hostcuda::detail::integer_to<float, hostcuda::detail::ru>(x); }
inline float __uint2float_rd(unsigned x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rd>(x); }
inline float __ll2float_rn(long long x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rn>(x); }
inline float __ll2float_rz(long long x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rz>(x); }
inline float __ll2float_ru(long long x) { return hostcuda::detail::integer_to<float, hostcuda::detail::ru>(x); }
inline float __ll2float_rd(long long x) { return hostcuda::detail::integer_to<float, hostcuda::detail::rd>(x); }
inline float __ull2float_rn(unsigned long long x) {
  return hostcuda::detail::integer_to<float, hostcuda::detail::rn>(x);
}
inline float __ull2float_rz(unsigned long long x) {
  return hostcuda::detail::integer_to<float, hostcuda::detail::rz>(x);
}
inline float __ull2float_ru(unsigned long long x) {
  return hostcuda::detail::integer_to<float, hostcuda::detail::ru>(x);
}
inline float __ull2float_rd(unsigned long long x) {
  return hostcuda::detail::integer_to<float, hostcuda::detail::rd>(x);
}

/// Integer to double conversions: exact from 32 bits, in the four modes from 64.
inline double __int2double_rn(int x) { return x; }
inline double __uint2double_rn(unsigned x) { return x; }
inline double __ll2double_rn(long long x) { return hostcuda::detail::integer_to<double, hostcuda::detail::rn>(x); }
inline double __ll2double_rz(long long x) { return hostcuda::detail::integer_to<double, hostcuda::detail::rz>(x); }
inline double __ll2double_ru(long long x) { return hostcuda::detail::integer_to<double, hostcuda::detail::ru>(x); }
inline double __ll2double_rd(long long x) { return hostcuda::detail::integer_to<double, hostcuda::detail::rd>(x); }
inline double __ull2double_rn(unsigned long long x) {
  return hostcuda::detail::integer_to<double, hostcuda::detail::rn>(x);
}
inline double __ull2double_rz(unsigned long long x) {
  return hostcuda::detail::integer_to<double, hostcuda::detail::rz>(x);
}
inline double __ull2double_ru(unsigned long long x) {
  return hostcuda::detail::integer_to<double, hostcuda::detail::ru>(x);
}
inline double __ull2double_rd(unsigned long long x) {
  return hostcuda::detail::integer_to<double, hostcuda::detail::rd>(x);
}

/// Bit casts between floating-point values and integers of their size, and the two
/// 32-bit halves of a double.
inline float __int_as_float(int x) { return hostcuda::detail::bit_cast<float>(x); }
inline int __float_as_int(float x) { return hostcuda::detail::bit_cast<int>(x); }
inline float __uint_as_float(unsigned x) { return hostcuda::detail::bit_cast<float>(x); }
inline unsigned __float_as_uint(float x) { return hostcuda::detail::bit_cast<unsigned>(x); }
inline double __longlong_as_double(long long x) { return hostcuda::detail::bit_cast<double>(x); }
inline long long __double_as_longlong(double x) { return hostcuda::detail::bit_cast<long long>(x); }
inline double __hiloint2double(int hi, int lo) {
  return hostcuda::detail::bit_cast<double>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 |
                                            static_cast<std::uint32_t>(lo));
}
inline int __double2hiint(double x) {
  return static_cast<int>(static_cast<std::uint32_t>(hostcuda::detail::bit_cast<std::uint64_t>(x) >> 32));
}
inline int __double2loint(double x) {
  return static_cast<int>(static_cast<std::uint32_t>(hostcuda::detail::bit_cast<std::uint64_t>(x)));
}

/// 1 / sqrt(x) (±infinity at ±0) and 1 / cbrt(x).
inline float rsqrtf(float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); }
inline double rsqrt(double x) { return 1.0 / std::sqrt(x); }
inline float rcbrtf(float x) { return static_cast<float>(1.0 / std::cbrt(static_cast<double>(x))); }
inline double rcbrt(double x) { return 1.0 / std::cbrt(x); }

// glibc 2.41 declares sinpi and cospi of C23 itself.
#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 41)))
/// sin(pi x) and cos(pi x).
inline float sinpif(float x) { return static_cast<float>(hostcuda::detail::sinpi_reduced<double>(x, false)); }
inline float cospif(float x) { return static_cast<float>(hostcuda::detail::sinpi_reduced<double>(x, true)); }
inline double sinpi(double x) { return static_cast<double>(hostcuda::detail::sinpi_reduced<long double>(x, false)); }
inline double cospi(double x) { return static_cast<double>(hostcuda::detail::sinpi_reduced<long double>(x, true)); }
#endif
/// sin(pi x) and cos(pi x) at once.
inline void sincospif(float x, float* s, float* c) {
  *s = sinpif(x);
  *c = cospif(x);
}
inline void sincospi(double x, double* s, double* c) {
  *s = sinpi(x);
  *c = cospi(x);
}

/// The standard normal distribution function, and the inverse of erfc (NaN outside
/// [0, 2], +infinity at 0, -infinity at 2).
inline float normcdff(float x) {
  return static_cast<float>(0.5 * std::erfc(-static_cast<double>(x) * 0.70710678118654752));
}
inline double normcdf(double x) {
  return static_cast<double>(0.5L * std::erfc(-static_cast<long double>(x) * 0.70710678118654752440L));
}
inline float erfcinvf(float x) { return static_cast<float>(hostcuda::detail::erfc_inverse<double>(x)); }
inline double erfcinv(double x) { return static_cast<double>(hostcuda::detail::erfc_inverse<long double>(x)); }

/// The length of (a, b, c), and its reciprocal; an infinite coordinate gives +infinity
/// (0 for the reciprocal) even beside a NaN.
inline float norm3df(float a, float b, float c) { return static_cast<float>(hostcuda::detail::norm3<double>(a, b, c)); }
inline float rnorm3df(float a, float b, float c) {
  return static_cast<float>(1.0 / hostcuda::detail::norm3<double>(a, b, c));
}
inline double norm3d(double a, double b, double c) {
  return static_cast<double>(hostcuda::detail::norm3<long double>(a, b, c));
}
inline double rnorm3d(double a, double b, double c) {
  return static_cast<double>(1.0L / hostcuda::detail::norm3<long double>(a, b, c));
}
