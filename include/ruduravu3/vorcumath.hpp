// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// Scalar math helpers for host and device code: absolute values, a modulus that is
/// never negative for a positive modulus, division rounded toward negative infinity,
/// NaN-ignoring minimum and maximum, a polar angle in [0, 2 pi], azimuth and elevation.
/// `fabs`, `mod`, `min`, `max` and `arg` are the library's own, beside the standard ones.

#include <math.h>

#include <type_traits>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// -x when x < 0, else x unchanged (so -0 stays -0 and NaN stays NaN).
VORCU_HD double dabs(const double& x);
/// -x when x < 0, else x unchanged (so -0 stays -0 and NaN stays NaN).
VORCU_HD float fabs(const float& x);

/// Truncating remainder of a by m, plus m when it is negative; NaN when m is 0.
VORCU_HD double mod(const double& a, const double& m);
/// Truncating remainder of a by m, plus m when it is negative; NaN when m is 0.
VORCU_HD float mod(const float& a, const float& m);
/// Truncating remainder of a by m, plus m when it is negative; a itself when m is 0.
VORCU_HD int mod(const int& a, const int& m);
/// Truncating remainder of a by m, plus m when it is negative; a itself when m is 0.
VORCU_HD long mod(const long& a, const long& m);

/// a / b rounded toward negative infinity; 0 when b is 0.
VORCU_HD int truediv(const int& a, const int& b);
/// a / b rounded toward negative infinity; 0 when b is 0.
VORCU_HD long truediv(const long& a, const long& b);

/// The smaller of a and b ignoring a NaN operand, a when they compare equal
/// (for double and float).
template <class T>
VORCU_HD T min(const T& a, const T& b);
/// The larger of a and b ignoring a NaN operand, b when they compare equal
/// (for double and float).
template <class T>
VORCU_HD T max(const T& a, const T& b);

/// Angle of the point with ordinate a and abscissa b, in [0, 2 pi]; 0 for a zero or NaN point.
VORCU_HD double arg(const double& a, const double& b);
/// Single-precision arg: the float angle widened to double, with 2 pi added in double.
VORCU_HD double argf(const float& a, const float& b);

/// Azimuth (from +y toward +x, in [0, 2 pi]) and elevation of (x, y, z); each result is
/// stored only through a non-null pointer.
VORCU_HD void get_azel(const double& x, const double& y, const double& z, double* az, double* el);
/// Azimuth (from +y toward +x, in [0, 2 pi]) and elevation of (x, y, z).
VORCU_HD void get_azel(const double& x, const double& y, const double& z, double& az, double& el);
/// Single-precision azimuth and elevation of (x, y, z).
VORCU_HD void get_azelf(const float& x, const float& y, const float& z, float& az, float& el);

/// Self-test: prints the library constant pi with sixteen decimals.
/// \ingroup self_tests
void test_vorcumath1();

// Definitions, inline so that they compile into each caller's code.

namespace detail {

VORCU_HD_CONSTEXPR double two_pi = 2.0 * pi;

// NaN is the only value unequal to itself; works alike for float and double on both sides.
template <class T>
VORCU_HD inline bool is_nan(const T& v) {
  return v != v;
}

template <class T>
VORCU_HD inline T integer_mod(const T& a, const T& m) {
  // Guards for the two inputs where % traps: any remainder by -1 is 0, and by 0 we
  // keep a, so that a == m * truediv(a, m) + mod(a, m) holds there too.
  if (m == 0) return a;
  if (m == -1) return 0;
  T r = a % m;
  return r < 0 ? r + m : r;
}

template <class T, class U>
VORCU_HD inline T integer_truediv(const T& a, const T& b) {
  if (b == 0) return 0;
  // The quotient of the most negative value by -1 wraps to itself instead of trapping.
  if (b == -1) return static_cast<T>(U{0} - static_cast<U>(a));
  T q = a / b;
  bool opposite_signs = (a < 0) != (b < 0);
  return (a - q * b != 0 && opposite_signs) ? q - 1 : q;
}

}  // namespace detail

VORCU_HD inline double dabs(const double& x) { return x < 0 ? -x : x; }

VORCU_HD inline float fabs(const float& x) { return x < 0 ? -x : x; }

VORCU_HD inline double mod(const double& a, const double& m) {
  double r = ::fmod(a, m);
  return r < 0 ? r + m : r;
}

VORCU_HD inline float mod(const float& a, const float& m) {
  float r = ::fmodf(a, m);
  return r < 0 ? r + m : r;
}

VORCU_HD inline int mod(const int& a, const int& m) { return detail::integer_mod(a, m); }

VORCU_HD inline long mod(const long& a, const long& m) { return detail::integer_mod(a, m); }

VORCU_HD inline int truediv(const int& a, const int& b) { return detail::integer_truediv<int, unsigned>(a, b); }

VORCU_HD inline long truediv(const long& a, const long& b) { return detail::integer_truediv<long, unsigned long>(a, b); }

template <class T>
VORCU_HD inline T min(const T& a, const T& b) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "dudezoz::min is defined for double and float");
  if (detail::is_nan(a)) return b;
  if (detail::is_nan(b)) return a;
  return (a > b) ? b : a;
}

template <class T>
VORCU_HD inline T max(const T& a, const T& b) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "dudezoz::max is defined for double and float");
  if (detail::is_nan(a)) return b;
  if (detail::is_nan(b)) return a;
  return (a > b) ? a : b;
}

VORCU_HD inline double arg(const double& a, const double& b) {
  double m = ::sqrt(a * a + b * b);
  if (!(m > 0)) return 0;
  double r = ::atan2(a, b);
  return r < 0 ? r + detail::two_pi : r;
}

VORCU_HD inline double argf(const float& a, const float& b) {
  float m = ::sqrtf(a * a + b * b);
  if (!(m > 0)) return 0;
  double r = ::atan2f(a, b);
  return r < 0 ? r + detail::two_pi : r;
}

namespace detail {

// Precision-matched platform functions for the shared azimuth-elevation steps.
VORCU_HD inline double root(double v) { return ::sqrt(v); }
VORCU_HD inline float root(float v) { return ::sqrtf(v); }
VORCU_HD inline double arctan(double v) { return ::atan(v); }
VORCU_HD inline float arctan(float v) { return ::atanf(v); }
VORCU_HD inline double azimuth(const double& x, const double& y) { return arg(x, y); }
VORCU_HD inline float azimuth(const float& x, const float& y) { return static_cast<float>(argf(x, y)); }

// The results are written last, so they may alias the coordinates.
template <class T>
VORCU_HD inline void azimuth_elevation(const T& x, const T& y, const T& z, T& az, T& el) {
  T s = y * y + x * x;
  T r = root(z * z + s);
  T a = 0;
  T e = 0;
  if (r > 0) {
    T h = root(s);
    if (h > 0) {
      a = azimuth(x, y);
      e = arctan(z / h);
    } else {
      // pi / 2 rounds to pif / 2 in single precision.
      T half_pi = static_cast<T>(pi / 2);
      e = z > 0 ? half_pi : -half_pi;
    }
  }
  az = a;
  el = e;
}

}  // namespace detail

VORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  double a, e;
  get_azel(x, y, z, a, e);
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

VORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  detail::azimuth_elevation(x, y, z, az, el);
}

VORCU_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
  detail::azimuth_elevation(x, y, z, az, el);
}

}  // namespace dudezoz
