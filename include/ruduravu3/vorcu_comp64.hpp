// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// cucomp64: the single-precision complex number, for host and device code, with its
/// arithmetic, comparisons, predicates and elementary functions.

#include <math.h>

#include <cfloat>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>
#include <ruduravu3/vorcumath.hpp>

namespace dudezoz {
namespace cmp {

/// Single-precision complex number: two floats, 64 bits. All arithmetic is in single
/// precision; only the argument is computed in double and rounded to float.
///
/// \code
/// using dudezoz::cmp::cucomp64;
/// const cucomp64 z(3.0f, 4.0f);
/// const float magnitude = abs(z);           // 5: dudezoz::cmp::abs, found by argument
/// const cucomp64 w = z * z + 1.0f;          // (-6, 24)
/// const cucomp64 e = exp(cucomp64(0.0f, dudezoz::pif));  // about (-1, 0)
/// \endcode
class cucomp64 {
 public:
  float re;  ///< Real part.
  float im;  ///< Imaginary part.

  /// The value (0, 0).
  VORCU_HD cucomp64();
  /// Copies both parts bit for bit.
  cucomp64(const cucomp64& other) = default;
  /// The value (x, 0).
  VORCU_HD cucomp64(const float& x);
  /// The value (re, im).
  VORCU_HD cucomp64(const float& re, const float& im);

  /// Copies both parts.
  cucomp64& operator=(cucomp64& other) = default;
  /// Copies both parts.
  cucomp64& operator=(const cucomp64& other) = default;
  /// Sets the value to (x, 0).
  VORCU_HD cucomp64& operator=(float& x);
  /// Sets the value to (x, 0).
  VORCU_HD cucomp64& operator=(const float& x);

  /// Writable part: re for index 0, im for every other index.
  VORCU_HD float& operator[](int& index);
  /// Read-only part: re for index 0, im for every other index.
  VORCU_HD const float& operator[](const int& index) const;

  /// Sum of the parts.
  VORCU_HD cucomp64 operator+(const cucomp64& b);
  /// Difference of the parts.
  VORCU_HD cucomp64 operator-(const cucomp64& b);
  /// Complex product.
  VORCU_HD cucomp64 operator*(const cucomp64& b);
  /// Complex quotient; (+inf, +inf) when b's squared magnitude is not positive (zero,
  /// underflowed or NaN).
  VORCU_HD cucomp64 operator/(const cucomp64& b);
  /// Adds s to the real part.
  VORCU_HD cucomp64 operator+(const float& s);
  /// Subtracts s from the real part.
  VORCU_HD cucomp64 operator-(const float& s);
  /// Scales both parts by s.
  VORCU_HD cucomp64 operator*(const float& s);
  /// Divides both parts by s; (+inf, +inf) when s is +0 or -0.
  VORCU_HD cucomp64 operator/(const float& s);

  /// Both parts equal (+0 equals -0; NaN equals nothing).
  VORCU_HD bool operator==(const cucomp64& b) const;
  /// Not ==.
  VORCU_HD bool operator!=(const cucomp64& b) const;
  /// a = a + b.
  VORCU_HD cucomp64& operator+=(const cucomp64& b);
  /// a = a - b.
  VORCU_HD cucomp64& operator-=(const cucomp64& b);
  /// a = a * b.
  VORCU_HD cucomp64& operator*=(const cucomp64& b);
  /// a = a / b, with the division's (+inf, +inf) fallback.
  VORCU_HD cucomp64& operator/=(const cucomp64& b);
  /// a = a + s.
  VORCU_HD cucomp64& operator+=(const float& s);
  /// a = a - s.
  VORCU_HD cucomp64& operator-=(const float& s);
  /// a = a * s.
  VORCU_HD cucomp64& operator*=(const float& s);
  /// a = a / s, with the division's (+inf, +inf) fallback.
  VORCU_HD cucomp64& operator/=(const float& s);

  /// Lexicographic: real parts first, then imaginary parts.
  VORCU_HD bool operator>(const cucomp64& b) const;
  /// Lexicographic: real parts first, then imaginary parts.
  VORCU_HD bool operator<(const cucomp64& b) const;
  /// == or >.
  VORCU_HD bool operator>=(const cucomp64& b) const;
  /// == or <.
  VORCU_HD bool operator<=(const cucomp64& b) const;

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

  /// Polar angle in [0, 2 pi], computed in double and rounded to float; 0 when the
  /// magnitude is not positive.
  VORCU_HD float arg() const;
  /// sqrt(re * re + im * im) in single precision, unscaled.
  VORCU_HD float mag() const;
  /// The same value as mag().
  VORCU_HD float abs() const;
  /// (re, -im).
  VORCU_HD cucomp64 conj() const;
};

/// (-re, -im), both signs flipped.
VORCU_HD cucomp64 operator-(const cucomp64& z);

/// Polar angle of z in [0, 2 pi].
VORCU_HD float arg(const cucomp64& z);
/// Magnitude of z.
VORCU_HD float abs(const cucomp64& z);
/// Real part of z.
VORCU_HD float real(const cucomp64& z);
/// Imaginary part of z.
VORCU_HD float imag(const cucomp64& z);
/// Conjugate of z.
VORCU_HD cucomp64 conj(const cucomp64& z);
/// Complex sign z / |z|; (0, 0) when the magnitude is not positive.
VORCU_HD cucomp64 csgn(const cucomp64& z);

/// Complex exponential.
VORCU_HD cucomp64 exp(const cucomp64& z);
/// Complex sine, (exp(iz) - exp(-iz)) / 2i.
VORCU_HD cucomp64 sin(const cucomp64& z);
/// Complex cosine, (exp(iz) + exp(-iz)) / 2.
VORCU_HD cucomp64 cos(const cucomp64& z);
/// Complex tangent, sin / cos.
VORCU_HD cucomp64 tan(const cucomp64& z);
/// Natural logarithm: (log |z|, arg z), the branch cut along the positive real axis.
VORCU_HD cucomp64 log(const cucomp64& z);
/// Hyperbolic cosine, (exp(z) + exp(-z)) / 2.
VORCU_HD cucomp64 cosh(const cucomp64& z);
/// Hyperbolic sine, (exp(z) - exp(-z)) / 2.
VORCU_HD cucomp64 sinh(const cucomp64& z);
/// Hyperbolic tangent, sinh / cosh.
VORCU_HD cucomp64 tanh(const cucomp64& z);
/// a to the power b, exp(log(a) b); (0, 0) when a's magnitude is not positive.
VORCU_HD cucomp64 pow(const cucomp64& a, const cucomp64& b);

/// Self-test: prints type widths and the arithmetic of (1, 1) and (1, -1).
/// \ingroup self_tests
void test_cucomp64_1();

/// The const-operand and scalar-first overloads of vorcu_value_operators.hpp, which
/// argument-dependent lookup finds through the using-declarations.
using dudezoz::operator+;
using dudezoz::operator-;
using dudezoz::operator*;
using dudezoz::operator/;

}  // namespace cmp

template <>
struct value_operations<cmp::cucomp64> : value_operations_of<cmp::cucomp64, float, void, true, true, true> {};
// Definitions, inline so that they compile into each caller's code. Inside this
// namespace an unqualified exp, sin, log ... of a float would convert it to cucomp64 and
// call the complex overload; scalar functions are always called as ::name.

namespace cmp {

VORCU_HD inline cucomp64::cucomp64() : re(0), im(0) {}

VORCU_HD inline cucomp64::cucomp64(const float& x) : re(x), im(0) {}

VORCU_HD inline cucomp64::cucomp64(const float& real_part, const float& imag_part) : re(real_part), im(imag_part) {}

VORCU_HD inline cucomp64& cucomp64::operator=(float& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD inline cucomp64& cucomp64::operator=(const float& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD inline float& cucomp64::operator[](int& index) { return index == 0 ? re : im; }

VORCU_HD inline const float& cucomp64::operator[](const int& index) const { return index == 0 ? re : im; }

VORCU_HD inline cucomp64 cucomp64::operator+(const cucomp64& b) { return cucomp64(re + b.re, im + b.im); }

VORCU_HD inline cucomp64 cucomp64::operator-(const cucomp64& b) { return cucomp64(re - b.re, im - b.im); }

VORCU_HD inline cucomp64 cucomp64::operator*(const cucomp64& b) {
  return cucomp64(re * b.re - im * b.im, im * b.re + b.im * re);
}

VORCU_HD inline cucomp64 cucomp64::operator/(const cucomp64& b) {
  float den = b.re * b.re + b.im * b.im;
  if (!(den > 0)) return cucomp64(finf, finf);
  return cucomp64((b.re * re + b.im * im) / den, (im * b.re - b.im * re) / den);
}

VORCU_HD inline cucomp64 cucomp64::operator+(const float& s) { return cucomp64(re + s, im); }

VORCU_HD inline cucomp64 cucomp64::operator-(const float& s) { return cucomp64(re - s, im); }

VORCU_HD inline cucomp64 cucomp64::operator*(const float& s) { return cucomp64(re * s, im * s); }

VORCU_HD inline cucomp64 cucomp64::operator/(const float& s) {
  if (s == 0) return cucomp64(finf, finf);
  return cucomp64(re / s, im / s);
}

// Each compound assignment stores exactly what the binary operator returns.
VORCU_HD inline cucomp64& cucomp64::operator+=(const cucomp64& b) { return *this = *this + b; }

VORCU_HD inline cucomp64& cucomp64::operator-=(const cucomp64& b) { return *this = *this - b; }

VORCU_HD inline cucomp64& cucomp64::operator*=(const cucomp64& b) { return *this = *this * b; }

VORCU_HD inline cucomp64& cucomp64::operator/=(const cucomp64& b) { return *this = *this / b; }

VORCU_HD inline cucomp64& cucomp64::operator+=(const float& s) { return *this = *this + s; }

VORCU_HD inline cucomp64& cucomp64::operator-=(const float& s) { return *this = *this - s; }

VORCU_HD inline cucomp64& cucomp64::operator*=(const float& s) { return *this = *this * s; }

VORCU_HD inline cucomp64& cucomp64::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD inline bool cucomp64::operator==(const cucomp64& b) const { return re == b.re && im == b.im; }

VORCU_HD inline bool cucomp64::operator!=(const cucomp64& b) const { return !(*this == b); }

VORCU_HD inline bool cucomp64::operator>(const cucomp64& b) const { return re > b.re || (re == b.re && im > b.im); }

VORCU_HD inline bool cucomp64::operator<(const cucomp64& b) const { return re < b.re || (re == b.re && im < b.im); }

VORCU_HD inline bool cucomp64::operator>=(const cucomp64& b) const { return *this == b || *this > b; }

VORCU_HD inline bool cucomp64::operator<=(const cucomp64& b) const { return *this == b || *this < b; }

VORCU_HD inline bool cucomp64::isnan() const { return re != re || im != im; }

VORCU_HD inline bool cucomp64::isinf() const { return re > FLT_MAX || re < -FLT_MAX || im > FLT_MAX || im < -FLT_MAX; }

VORCU_HD inline bool cucomp64::isreal() const { return im == 0; }

VORCU_HD inline bool cucomp64::isimag() const { return re == 0; }

VORCU_HD inline bool cucomp64::iszero() const { return re == 0 && im == 0; }

// In double the squares of float parts never underflow, so only a true zero or a NaN
// gives angle 0. The scalar arg takes the ordinate first.
VORCU_HD inline float cucomp64::arg() const {
  return static_cast<float>(dudezoz::arg(static_cast<double>(im), static_cast<double>(re)));
}

VORCU_HD inline float cucomp64::mag() const { return ::sqrtf(re * re + im * im); }

VORCU_HD inline float cucomp64::abs() const { return mag(); }

VORCU_HD inline cucomp64 cucomp64::conj() const { return cucomp64(re, -im); }

VORCU_HD inline cucomp64 operator-(const cucomp64& z) { return cucomp64(-z.re, -z.im); }

VORCU_HD inline float arg(const cucomp64& z) { return z.arg(); }

VORCU_HD inline float abs(const cucomp64& z) { return z.mag(); }

VORCU_HD inline float real(const cucomp64& z) { return z.re; }

VORCU_HD inline float imag(const cucomp64& z) { return z.im; }

VORCU_HD inline cucomp64 conj(const cucomp64& z) { return z.conj(); }

VORCU_HD inline cucomp64 csgn(const cucomp64& z) {
  float m = z.mag();
  if (!(m > 0)) return cucomp64();
  return cucomp64(z) / m;
}

VORCU_HD inline cucomp64 exp(const cucomp64& z) {
  float e = ::expf(z.re);
  float s, c;
  ::sincosf(z.im, &s, &c);
  return cucomp64(e * c, e * s);
}

// The compositions below are evaluated in full, with the general division, so that
// infinities and NaNs propagate exactly as the formulas dictate.
VORCU_HD inline cucomp64 sin(const cucomp64& z) {
  cucomp64 i(0, 1);
  cucomp64 minus_i = -i;
  return (exp(i * z) - exp(minus_i * z)) / cucomp64(0, 2);
}

VORCU_HD inline cucomp64 cos(const cucomp64& z) {
  cucomp64 i(0, 1);
  cucomp64 minus_i = -i;
  return (exp(i * z) + exp(minus_i * z)) / cucomp64(2, 0);
}

VORCU_HD inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }

VORCU_HD inline cucomp64 log(const cucomp64& z) { return cucomp64(::logf(z.mag()), z.arg()); }

VORCU_HD inline cucomp64 cosh(const cucomp64& z) { return (exp(z) + exp(-z)) / cucomp64(2, 0); }

VORCU_HD inline cucomp64 sinh(const cucomp64& z) { return (exp(z) - exp(-z)) / cucomp64(2, 0); }

VORCU_HD inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

VORCU_HD inline cucomp64 pow(const cucomp64& a, const cucomp64& b) {
  if (!(a.mag() > 0)) return cucomp64();
  return exp(log(a) * b);
}

}  // namespace cmp

}  // namespace dudezoz
