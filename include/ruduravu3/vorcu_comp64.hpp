#pragma once
/// cucomp64: the single-precision complex number, for host and device code, with its
/// arithmetic, comparisons, predicates and elementary functions.

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {
namespace cmp {

/// Single-precision complex number: two floats, 64 bits. All arithmetic is in single
/// precision; only the argument is computed in double and rounded to float.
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
void test_cucomp64_1();

}  // namespace cmp
}  // namespace dudezoz
