#pragma once
/// Scalar math helpers for host and device code: absolute values, a modulus that is
/// never negative for a positive modulus, division rounded toward negative infinity,
/// NaN-ignoring minimum and maximum, a polar angle in [0, 2 pi], azimuth and elevation.
/// `fabs`, `mod`, `min`, `max` and `arg` are the library's own, beside the standard ones.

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
/// (instantiated for double and float).
template <class T>
VORCU_HD T min(const T& a, const T& b);
/// The larger of a and b ignoring a NaN operand, b when they compare equal
/// (instantiated for double and float).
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
void test_vorcumath1();

}  // namespace dudezoz
