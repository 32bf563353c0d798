// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// cucomp128: the double-precision complex number, for host and device code, with its
/// arithmetic, comparisons, predicates and elementary functions.

#include <math.h>

#include <cfloat>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>
#include <ruduravu3/vorcumath.hpp>

namespace dudezoz {
namespace cmp {

/// Double-precision complex number: two doubles, 128 bits. Values are built from two
/// parts with dtocomp; a real converts implicitly to (x, 0).
///
/// \code
/// using dudezoz::cmp::cucomp128;
/// const cucomp128 z = dudezoz::cmp::dtocomp(3.0, 4.0);
/// const double magnitude = abs(z);          // 5
/// const cucomp128 r = z / 2.0 + cucomp128(1.0);  // (2.5, 2)
/// const cucomp128 l = log(z);               // (log 5, atan2(4, 3))
/// \endcode
class cucomp128 {
 public:
  double re;  ///< Real part.
  double im;  ///< Imaginary part.

  /// The value (0, 0).
  VORCU_HD cucomp128();
  /// Copies both parts bit for bit.
  cucomp128(const cucomp128& other) = default;
  /// The value (x, 0).
  VORCU_HD cucomp128(const double& x);

  /// Copies both parts.
  cucomp128& operator=(cucomp128& other) = default;
  /// Copies both parts.
  cucomp128& operator=(const cucomp128& other) = default;
  /// Sets the value to (x, 0).
  VORCU_HD cucomp128& operator=(double& x);
  /// Sets the value to (x, 0).
  VORCU_HD cucomp128& operator=(const double& x);

  /// Writable part: re for index 0, im for every other index.
  VORCU_HD double& operator[](int& index);
  /// Read-only part: re for index 0, im for every other index.
  VORCU_HD const double& operator[](const int& index) const;

  /// Sum of the parts.
  VORCU_HD cucomp128 operator+(const cucomp128& b);
  /// Difference of the parts.
  VORCU_HD cucomp128 operator-(const cucomp128& b);
  /// Complex product.
  VORCU_HD cucomp128 operator*(const cucomp128& b);
  /// Complex quotient; (+inf, +inf) when b's squared magnitude is not positive (zero,
  /// underflowed or NaN).
  VORCU_HD cucomp128 operator/(const cucomp128& b);
  /// Adds s to the real part.
  VORCU_HD cucomp128 operator+(const double& s);
  /// Subtracts s from the real part.
  VORCU_HD cucomp128 operator-(const double& s);
  /// Scales both parts by s.
  VORCU_HD cucomp128 operator*(const double& s);
  /// Divides both parts by s; (+inf, +inf) when s is +0 or -0.
  VORCU_HD cucomp128 operator/(const double& s);

  /// Both parts equal (+0 equals -0; NaN equals nothing).
  VORCU_HD bool operator==(const cucomp128& b) const;
  /// Not ==.
  VORCU_HD bool operator!=(const cucomp128& b) const;
  /// Lexicographic: real parts first, then imaginary parts.
  VORCU_HD bool operator>(const cucomp128& b) const;
  /// Lexicographic: real parts first, then imaginary parts.
  VORCU_HD bool operator<(const cucomp128& b) const;
  /// == or >.
  VORCU_HD bool operator>=(const cucomp128& b) const;
  /// == or <.
  VORCU_HD bool operator<=(const cucomp128& b) const;

  /// Either part is NaN.
  VORCU_HD bool isnan() const;
  /// Either part is an infinity.
  VORCU_HD bool isinf() const;
  /// The imaginary part is zero.
  VORCU_HD bool isreal() const;
  /// The real part is zero.
  VORCU_HD bool isimag() const;
  /// Both parts are zero.
  VORCU_HD bool iszero() const;

  /// Polar angle in [0, 2 pi]; 0 when the magnitude is not positive.
  VORCU_HD double arg() const;
  /// sqrt(re * re + im * im), unscaled.
  VORCU_HD double mag() const;
  /// (re, -im).
  VORCU_HD cucomp128 conj() const;
};

/// The value (re, im).
VORCU_HD cucomp128 dtocomp(double re, double im);
/// (-re, -im), both signs flipped.
VORCU_HD cucomp128 operator-(const cucomp128& z);

/// Polar angle of z in [0, 2 pi].
VORCU_HD double arg(cucomp128 z);
/// Magnitude of z.
VORCU_HD double abs(cucomp128 z);
/// Real part of z.
VORCU_HD double real(cucomp128 z);
/// Imaginary part of z.
VORCU_HD double imag(cucomp128 z);
/// Conjugate of z.
VORCU_HD cucomp128 conj(cucomp128 z);

/// Complex exponential.
VORCU_HD cucomp128 exp(cucomp128 z);
/// Complex sine, (exp(iz) - exp(-iz)) / 2i.
VORCU_HD cucomp128 sin(cucomp128 z);
/// Complex cosine, (exp(iz) + exp(-iz)) / 2.
VORCU_HD cucomp128 cos(cucomp128 z);
/// Complex tangent, sin / cos.
VORCU_HD cucomp128 tan(cucomp128 z);
/// Natural logarithm: (log |z|, arg z), the branch cut along the positive real axis.
VORCU_HD cucomp128 log(cucomp128 z);
/// Hyperbolic cosine, (exp(z) + exp(-z)) / 2.
VORCU_HD cucomp128 cosh(cucomp128 z);
/// Hyperbolic sine, (exp(z) - exp(-z)) / 2.
VORCU_HD cucomp128 sinh(cucomp128 z);
/// Hyperbolic tangent, sinh / cosh.
VORCU_HD cucomp128 tanh(cucomp128 z);
/// a to the power b, exp(b log a); (0, 0) when a's magnitude is not positive.
VORCU_HD cucomp128 pow(cucomp128 a, cucomp128 b);

/// Self-test: prints type widths and the arithmetic of (1, 1) and (1, -1).
/// \ingroup self_tests
void test_cucomp128_1();

/// The const-operand and scalar-first overloads of vorcu_value_operators.hpp, which
/// argument-dependent lookup finds through the using-declarations.
using dudezoz::operator+;
using dudezoz::operator-;
using dudezoz::operator*;
using dudezoz::operator/;

}  // namespace cmp

template <>
struct value_operations<cmp::cucomp128> : value_operations_of<cmp::cucomp128, double, void, true, true, true> {};
// Definitions, inline so that they compile into each caller's code. Inside this
// namespace an unqualified exp, sin, log ... of a double would convert it to cucomp128 and
// call the complex overload; scalar functions are always called as ::name.

namespace cmp {

VORCU_HD inline cucomp128::cucomp128() : re(0), im(0) {}

VORCU_HD inline cucomp128::cucomp128(const double& x) : re(x), im(0) {}

VORCU_HD inline cucomp128& cucomp128::operator=(double& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD inline cucomp128& cucomp128::operator=(const double& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD inline double& cucomp128::operator[](int& index) { return index == 0 ? re : im; }

VORCU_HD inline const double& cucomp128::operator[](const int& index) const { return index == 0 ? re : im; }

VORCU_HD inline cucomp128 cucomp128::operator+(const cucomp128& b) { return dtocomp(re + b.re, im + b.im); }

VORCU_HD inline cucomp128 cucomp128::operator-(const cucomp128& b) { return dtocomp(re - b.re, im - b.im); }

VORCU_HD inline cucomp128 cucomp128::operator*(const cucomp128& b) {
  return dtocomp(re * b.re - im * b.im, im * b.re + b.im * re);
}

VORCU_HD inline cucomp128 cucomp128::operator/(const cucomp128& b) {
  double den = b.re * b.re + b.im * b.im;
  if (!(den > 0)) return dtocomp(inf, inf);
  return dtocomp((b.re * re + b.im * im) / den, (im * b.re - b.im * re) / den);
}

VORCU_HD inline cucomp128 cucomp128::operator+(const double& s) { return dtocomp(re + s, im); }

VORCU_HD inline cucomp128 cucomp128::operator-(const double& s) { return dtocomp(re - s, im); }

VORCU_HD inline cucomp128 cucomp128::operator*(const double& s) { return dtocomp(re * s, im * s); }

VORCU_HD inline cucomp128 cucomp128::operator/(const double& s) {
  if (s == 0) return dtocomp(inf, inf);
  return dtocomp(re / s, im / s);
}

VORCU_HD inline bool cucomp128::operator==(const cucomp128& b) const { return re == b.re && im == b.im; }

VORCU_HD inline bool cucomp128::operator!=(const cucomp128& b) const { return !(*this == b); }

VORCU_HD inline bool cucomp128::operator>(const cucomp128& b) const { return re > b.re || (re == b.re && im > b.im); }

VORCU_HD inline bool cucomp128::operator<(const cucomp128& b) const { return re < b.re || (re == b.re && im < b.im); }

VORCU_HD inline bool cucomp128::operator>=(const cucomp128& b) const { return *this == b || *this > b; }

VORCU_HD inline bool cucomp128::operator<=(const cucomp128& b) const { return *this == b || *this < b; }

VORCU_HD inline bool cucomp128::isnan() const { return re != re || im != im; }

VORCU_HD inline bool cucomp128::isinf() const { return re > DBL_MAX || re < -DBL_MAX || im > DBL_MAX || im < -DBL_MAX; }

VORCU_HD inline bool cucomp128::isreal() const { return im == 0; }

VORCU_HD inline bool cucomp128::isimag() const { return re == 0; }

VORCU_HD inline bool cucomp128::iszero() const { return re == 0 && im == 0; }

// The scalar arg takes the ordinate first.
VORCU_HD inline double cucomp128::arg() const { return dudezoz::arg(im, re); }

VORCU_HD inline double cucomp128::mag() const { return ::sqrt(re * re + im * im); }

VORCU_HD inline cucomp128 cucomp128::conj() const { return dtocomp(re, -im); }

VORCU_HD inline cucomp128 dtocomp(double re, double im) {
  cucomp128 z;
  z.re = re;
  z.im = im;
  return z;
}

VORCU_HD inline cucomp128 operator-(const cucomp128& z) { return dtocomp(-z.re, -z.im); }

VORCU_HD inline double arg(cucomp128 z) { return z.arg(); }

VORCU_HD inline double abs(cucomp128 z) { return z.mag(); }

VORCU_HD inline double real(cucomp128 z) { return z.re; }

VORCU_HD inline double imag(cucomp128 z) { return z.im; }

VORCU_HD inline cucomp128 conj(cucomp128 z) { return z.conj(); }

VORCU_HD inline cucomp128 exp(cucomp128 z) {
  double e = ::exp(z.re);
  double s, c;
  ::sincos(z.im, &s, &c);
  return dtocomp(e * c, e * s);
}

// The compositions below are evaluated in full, with the general division, so that
// infinities and NaNs propagate exactly as the formulas dictate.
VORCU_HD inline cucomp128 sin(cucomp128 z) {
  cucomp128 i = dtocomp(0, 1);
  cucomp128 minus_i = -i;
  return (exp(i * z) - exp(minus_i * z)) / dtocomp(0, 2);
}

VORCU_HD inline cucomp128 cos(cucomp128 z) {
  cucomp128 i = dtocomp(0, 1);
  cucomp128 minus_i = -i;
  return (exp(i * z) + exp(minus_i * z)) / dtocomp(2, 0);
}

VORCU_HD inline cucomp128 tan(cucomp128 z) { return sin(z) / cos(z); }

VORCU_HD inline cucomp128 log(cucomp128 z) { return dtocomp(::log(z.mag()), z.arg()); }

VORCU_HD inline cucomp128 cosh(cucomp128 z) { return (exp(z) + exp(-z)) / dtocomp(2, 0); }

VORCU_HD inline cucomp128 sinh(cucomp128 z) { return (exp(z) - exp(-z)) / dtocomp(2, 0); }

VORCU_HD inline cucomp128 tanh(cucomp128 z) { return sinh(z) / cosh(z); }

VORCU_HD inline cucomp128 pow(cucomp128 a, cucomp128 b) {
  if (!(a.mag() > 0)) return cucomp128();
  return exp(b * log(a));
}

}  // namespace cmp

}  // namespace dudezoz
