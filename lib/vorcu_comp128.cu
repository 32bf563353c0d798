#include <math.h>

#include <cfloat>
#include <complex>
#include <cstdio>

#include <ruduravu3/vorcu_comp128.hpp>
#include <ruduravu3/vorcumath.hpp>

// Inside this namespace an unqualified exp, sin, log ... of a double would convert it to
// cucomp128 and call the complex overload; scalar functions are always called as ::name.
namespace dudezoz {
namespace cmp {

VORCU_HD cucomp128::cucomp128() : re(0), im(0) {}

VORCU_HD cucomp128::cucomp128(const double& x) : re(x), im(0) {}

VORCU_HD cucomp128& cucomp128::operator=(double& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD cucomp128& cucomp128::operator=(const double& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD double& cucomp128::operator[](int& index) { return index == 0 ? re : im; }

VORCU_HD const double& cucomp128::operator[](const int& index) const { return index == 0 ? re : im; }

VORCU_HD cucomp128 cucomp128::operator+(const cucomp128& b) { return dtocomp(re + b.re, im + b.im); }

VORCU_HD cucomp128 cucomp128::operator-(const cucomp128& b) { return dtocomp(re - b.re, im - b.im); }

VORCU_HD cucomp128 cucomp128::operator*(const cucomp128& b) {
  return dtocomp(re * b.re - im * b.im, im * b.re + b.im * re);
}

VORCU_HD cucomp128 cucomp128::operator/(const cucomp128& b) {
  double den = b.re * b.re + b.im * b.im;
  if (!(den > 0)) return dtocomp(inf, inf);
  return dtocomp((b.re * re + b.im * im) / den, (im * b.re - b.im * re) / den);
}

VORCU_HD cucomp128 cucomp128::operator+(const double& s) { return dtocomp(re + s, im); }

VORCU_HD cucomp128 cucomp128::operator-(const double& s) { return dtocomp(re - s, im); }

VORCU_HD cucomp128 cucomp128::operator*(const double& s) { return dtocomp(re * s, im * s); }

VORCU_HD cucomp128 cucomp128::operator/(const double& s) {
  if (s == 0) return dtocomp(inf, inf);
  return dtocomp(re / s, im / s);
}

VORCU_HD bool cucomp128::operator==(const cucomp128& b) const { return re == b.re && im == b.im; }

VORCU_HD bool cucomp128::operator!=(const cucomp128& b) const { return !(*this == b); }

VORCU_HD bool cucomp128::operator>(const cucomp128& b) const { return re > b.re || (re == b.re && im > b.im); }

VORCU_HD bool cucomp128::operator<(const cucomp128& b) const { return re < b.re || (re == b.re && im < b.im); }

VORCU_HD bool cucomp128::operator>=(const cucomp128& b) const { return *this == b || *this > b; }

VORCU_HD bool cucomp128::operator<=(const cucomp128& b) const { return *this == b || *this < b; }

VORCU_HD bool cucomp128::isnan() const { return re != re || im != im; }

VORCU_HD bool cucomp128::isinf() const { return re > DBL_MAX || re < -DBL_MAX || im > DBL_MAX || im < -DBL_MAX; }

VORCU_HD bool cucomp128::isreal() const { return im == 0; }

VORCU_HD bool cucomp128::isimag() const { return re == 0; }

VORCU_HD bool cucomp128::iszero() const { return re == 0 && im == 0; }

// The scalar arg takes the ordinate first.
VORCU_HD double cucomp128::arg() const { return dudezoz::arg(im, re); }

VORCU_HD double cucomp128::mag() const { return ::sqrt(re * re + im * im); }

VORCU_HD cucomp128 cucomp128::conj() const { return dtocomp(re, -im); }

VORCU_HD cucomp128 dtocomp(double re, double im) {
  cucomp128 z;
  z.re = re;
  z.im = im;
  return z;
}

VORCU_HD cucomp128 operator-(const cucomp128& z) { return dtocomp(-z.re, -z.im); }

VORCU_HD double arg(cucomp128 z) { return z.arg(); }

VORCU_HD double abs(cucomp128 z) { return z.mag(); }

VORCU_HD double real(cucomp128 z) { return z.re; }

VORCU_HD double imag(cucomp128 z) { return z.im; }

VORCU_HD cucomp128 conj(cucomp128 z) { return z.conj(); }

VORCU_HD cucomp128 exp(cucomp128 z) {
  double e = ::exp(z.re);
  double s, c;
  ::sincos(z.im, &s, &c);
  return dtocomp(e * c, e * s);
}

// The compositions below are evaluated in full, with the general division, so that
// infinities and NaNs propagate exactly as the formulas dictate.
VORCU_HD cucomp128 sin(cucomp128 z) {
  cucomp128 i = dtocomp(0, 1);
  cucomp128 minus_i = -i;
  return (exp(i * z) - exp(minus_i * z)) / dtocomp(0, 2);
}

VORCU_HD cucomp128 cos(cucomp128 z) {
  cucomp128 i = dtocomp(0, 1);
  cucomp128 minus_i = -i;
  return (exp(i * z) + exp(minus_i * z)) / dtocomp(2, 0);
}

VORCU_HD cucomp128 tan(cucomp128 z) { return sin(z) / cos(z); }

VORCU_HD cucomp128 log(cucomp128 z) { return dtocomp(::log(z.mag()), z.arg()); }

VORCU_HD cucomp128 cosh(cucomp128 z) { return (exp(z) + exp(-z)) / dtocomp(2, 0); }

VORCU_HD cucomp128 sinh(cucomp128 z) { return (exp(z) - exp(-z)) / dtocomp(2, 0); }

VORCU_HD cucomp128 tanh(cucomp128 z) { return sinh(z) / cosh(z); }

VORCU_HD cucomp128 pow(cucomp128 a, cucomp128 b) {
  if (!(a.mag() > 0)) return cucomp128();
  return exp(b * log(a));
}

void test_cucomp128_1() {
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
  cucomp128 a = dtocomp(1, 1);
  cucomp128 b = dtocomp(1, -1);
  std::printf("a=%1.4f + %1.4fi\n", a[0], a[1]);
  std::printf("b=%1.4f + %1.4fi\n", b[0], b[1]);
  cucomp128 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  std::printf("abs(a)=%1.4f\n", abs(a));
  std::printf("arg(a)=%1.4f pi\n", arg(a) / pi);
}

}  // namespace cmp
}  // namespace dudezoz
