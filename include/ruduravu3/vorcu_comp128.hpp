#pragma once
/// cucomp128: the double-precision complex number, for host and device code, with its
/// arithmetic, comparisons, predicates and elementary functions.

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {
namespace cmp {

/// Double-precision complex number: two doubles, 128 bits. Values are built from two
/// parts with dtocomp; a real converts implicitly to (x, 0).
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
void test_cucomp128_1();

}  // namespace cmp
}  // namespace dudezoz
