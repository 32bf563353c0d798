// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: half precision (IEEE binary16), `__half` and `__half2`, with the GPU's
/// results: conversions round as named (to nearest even by default), and arithmetic on
/// halves is computed exactly in double precision and rounded once to half, which gives
/// the correctly rounded result a GPU's half instructions give. A NaN result is the
/// GPU's canonical 0x7FFF.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <hostcuda/float_intrinsics.hpp>
#include <hostcuda/vector_functions.hpp>
#include <hostcuda/vector_types.hpp>
#include <limits>

namespace hostcuda::detail {

/// The binary16 bits of x rounded in mode r (out-of-range values overflow to infinity
/// or stop at the largest half, as the mode says).
inline std::uint16_t half_bits(double x, rounding r) {
  if (x != x) return 0x7FFF;
  const std::uint16_t sign = std::signbit(x) ? 0x8000 : 0;
  const double a = std::fabs(x);
  const bool away_from_zero_up = sign == 0 ? r == rounding::up : r == rounding::down;  // the mode's direction
  const bool toward_zero = r == rounding::toward_zero || (r != rounding::nearest_even && !away_from_zero_up);
  std::uint16_t magnitude;
  if (std::isinf(a)) {
    magnitude = 0x7C00;
  } else {
    int e;
    std::frexp(a, &e);  // a = m 2^e, m in [0.5, 1)
    const int quantum_exponent = (e - 1 < -14 ? -14 : e - 1) - 10;
    const double n = std::ldexp(a, -quantum_exponent);  // exact: the value in units of the last place
    double rounded;
    if (r == rounding::nearest_even) {
      rounded = round_integral(n, rounding::nearest_even);
    } else {
      rounded = toward_zero ? std::floor(n) : std::ceil(n);
    }
    const double v = std::ldexp(rounded, quantum_exponent);
    if (v > 65504.0) {
      magnitude = (r == rounding::nearest_even || !toward_zero) ? 0x7C00 : 0x7BFF;
    } else if (v < 0x1p-14) {
      magnitude = static_cast<std::uint16_t>(std::ldexp(v, 24));  // subnormal: units of 2^-24
    } else {
      int ve;
      const double m = std::frexp(v, &ve);
      magnitude = static_cast<std::uint16_t>((ve - 1 + 15) << 10 | static_cast<int>((2 * m - 1) * 1024));
    }
  }
  return static_cast<std::uint16_t>(sign | magnitude);
}

/// The value of binary16 bits (exact in float).
inline float half_value(std::uint16_t b) {
  const int exponent = b >> 10 & 0x1F, mantissa = b & 0x3FF;
  float v;
  if (exponent == 0x1F) {
    v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<float>(mantissa), -24);
  } else {
    v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return b & 0x8000 ? -v : v;
}

}  // namespace hostcuda::detail

/// A half-precision value: converts from and to float (rounding to nearest even).
struct __half {
  __half() = default;
  __half(float f) : bits(hostcuda::detail::half_bits(f, hostcuda::detail::rounding::nearest_even)) {}
  __half(double d) : bits(hostcuda::detail::half_bits(d, hostcuda::detail::rounding::nearest_even)) {}
  __half(int i) : __half(static_cast<double>(i)) {}
  operator float() const { return hostcuda::detail::half_value(bits); }
  std::uint16_t bits;
};

/// Two halves, as one 32-bit value (x in the low half).
struct alignas(4) __half2 {
  __half x, y;
};

using half = __half;
using half2 = __half2;

/// Conversions from float and double in the named rounding mode, and back (exact).
inline __half __ushort_as_half(unsigned short b) {
  __half h;
  h.bits = b;
  return h;
}
inline unsigned short __half_as_ushort(__half h) { return h.bits; }
inline short __half_as_short(__half h) { return static_cast<short>(h.bits); }
inline __half __short_as_half(short b) { return __ushort_as_half(static_cast<unsigned short>(b)); }
inline __half __float2half(float f) { return __ushort_as_half(hostcuda::detail::half_bits(f, hostcuda::detail::rn)); }
inline __half __float2half_rn(float f) { return __float2half(f); }
inline __half __float2half_rz(float f) {
  return __ushort_as_half(hostcuda::detail::half_bits(f, hostcuda::detail::rz));
}
inline __half __float2half_ru(float f) {
  return __ushort_as_half(hostcuda::detail::half_bits(f, hostcuda::detail::ru));
}
inline __half __float2half_rd(float f) {
  return __ushort_as_half(hostcuda::detail::half_bits(f, hostcuda::detail::rd));
}
inline __half __double2half(double d) { return __ushort_as_half(hostcuda::detail::half_bits(d, hostcuda::detail::rn)); }
inline float __half2float(__half h) { return hostcuda::detail::half_value(h.bits); }
inline __half __int2half_rn(int i) { return __double2half(i); }
inline int __half2int_rz(__half h) { return __float2int_rz(__half2float(h)); }
inline int __half2int_rn(__half h) { return __float2int_rn(__half2float(h)); }

/// Arithmetic, correctly rounded to nearest even: a sum, difference, product or
/// quotient of halves is exact or correctly rounded in double, whose rounding to half
/// is then the only one that counts.
inline __half __hadd(__half a, __half b) { return __double2half(double(float(a)) + double(float(b))); }
inline __half __hsub(__half a, __half b) { return __double2half(double(float(a)) - double(float(b))); }
inline __half __hmul(__half a, __half b) { return __double2half(double(float(a)) * double(float(b))); }
inline __half __hdiv(__half a, __half b) { return __double2half(double(float(a)) / double(float(b))); }
inline __half __hneg(__half a) { return __ushort_as_half(static_cast<unsigned short>(a.bits ^ 0x8000u)); }
inline __half __habs(__half a) { return __ushort_as_half(static_cast<unsigned short>(a.bits & 0x7FFFu)); }
/// a * b + c rounded once: the product is exact in double, the sum is rounded in double
/// first, which can differ from a GPU's single rounding in rare halfway cases.
inline __half __hfma(__half a, __half b, __half c) {
  return __double2half(std::fma(double(float(a)), double(float(b)), double(float(c))));
}
inline __half hsqrt(__half a) { return __double2half(std::sqrt(double(float(a)))); }

/// Comparisons (false with a NaN, except __hne's unordered counterpart is not declared)
/// and classification.
inline bool __heq(__half a, __half b) { return float(a) == float(b); }
inline bool __hne(__half a, __half b) { return float(a) != float(b) && float(a) == float(a) && float(b) == float(b); }
inline bool __hlt(__half a, __half b) { return float(a) < float(b); }
inline bool __hle(__half a, __half b) { return float(a) <= float(b); }
inline bool __hgt(__half a, __half b) { return float(a) > float(b); }
inline bool __hge(__half a, __half b) { return float(a) >= float(b); }
inline bool __hisnan(__half a) { return (a.bits & 0x7FFFu) > 0x7C00u; }
inline int __hisinf(__half a) { return (a.bits & 0x7FFFu) == 0x7C00u ? (a.bits & 0x8000u ? -1 : 1) : 0; }
inline __half __hmax(__half a, __half b) { return __hisnan(a) ? b : (__hisnan(b) || float(a) >= float(b) ? a : b); }
inline __half __hmin(__half a, __half b) { return __hisnan(a) ? b : (__hisnan(b) || float(a) <= float(b) ? a : b); }

/// The operators of the half type, as the CUDA header declares them for C++.
inline __half operator+(__half a, __half b) { return __hadd(a, b); }
inline __half operator-(__half a, __half b) { return __hsub(a, b); }
inline __half operator*(__half a, __half b) { return __hmul(a, b); }
inline __half operator/(__half a, __half b) { return __hdiv(a, b); }
inline __half operator-(__half a) { return __hneg(a); }
inline __half& operator+=(__half& a, __half b) { return a = a + b; }
inline __half& operator-=(__half& a, __half b) { return a = a - b; }
inline __half& operator*=(__half& a, __half b) { return a = a * b; }
inline __half& operator/=(__half& a, __half b) { return a = a / b; }
inline bool operator==(__half a, __half b) { return __heq(a, b); }
inline bool operator!=(__half a, __half b) { return !__heq(a, b); }
inline bool operator<(__half a, __half b) { return __hlt(a, b); }
inline bool operator<=(__half a, __half b) { return __hle(a, b); }
inline bool operator>(__half a, __half b) { return __hgt(a, b); }
inline bool operator>=(__half a, __half b) { return __hge(a, b); }

/// Pairs: built from halves or floats, taken apart, and the element-wise arithmetic.
inline __half2 __halves2half2(__half lo, __half hi) { return __half2{lo, hi}; }
inline __half2 __half2half2(__half a) { return __half2{a, a}; }
inline __half2 __floats2half2_rn(float lo, float hi) { return __half2{__float2half(lo), __float2half(hi)}; }
inline __half2 __float2half2_rn(float a) { return __half2half2(__float2half(a)); }
inline float2 __half22float2(__half2 a) { return make_float2(float(a.x), float(a.y)); }
inline __half2 __float22half2_rn(float2 a) { return __floats2half2_rn(a.x, a.y); }
inline __half __low2half(__half2 a) { return a.x; }
inline __half __high2half(__half2 a) { return a.y; }
inline float __low2float(__half2 a) { return float(a.x); }
inline float __high2float(__half2 a) { return float(a.y); }
inline __half2 __hadd2(__half2 a, __half2 b) { return __half2{__hadd(a.x, b.x), __hadd(a.y, b.y)}; }
inline __half2 __hsub2(__half2 a, __half2 b) { return __half2{__hsub(a.x, b.x), __hsub(a.y, b.y)}; }
inline __half2 __hmul2(__half2 a, __half2 b) { return __half2{__hmul(a.x, b.x), __hmul(a.y, b.y)}; }
inline __half2 __h2div(__half2 a, __half2 b) { return __half2{__hdiv(a.x, b.x), __hdiv(a.y, b.y)}; }
inline __half2 __hfma2(__half2 a, __half2 b, __half2 c) {
  return __half2{__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y)};
}
inline __half2 operator+(__half2 a, __half2 b) { return __hadd2(a, b); }
inline __half2 operator-(__half2 a, __half2 b) { return __hsub2(a, b); }
inline __half2 operator*(__half2 a, __half2 b) { return __hmul2(a, b); }
inline __half2 operator/(__half2 a, __half2 b) { return __h2div(a, b); }
