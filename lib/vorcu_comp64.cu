#include <math.h>

#include <cfloat>
#include <cstdio>

#include <ruduravu3/vorcu_comp64.hpp>
#include <ruduravu3/vorcumath.hpp>

// Inside this namespace an unqualified exp, sin, log ... of a float would convert it to
// cucomp64 and call the complex overload; scalar functions are always called as ::name.
namespace dudezoz {
namespace cmp {

namespace {

// What a division by a zero (or NaN) divisor yields. The constant is copied by value:
// binding the host constant to the constructor's reference is not allowed in device code.
VORCU_HD cucomp64 infinite_quotient() {
  cucomp64 z;
  z.re = finf;
  z.im = finf;
  return z;
}

}  // namespace

VORCU_HD cucomp64::cucomp64() : re(0), im(0) {}

VORCU_HD cucomp64::cucomp64(const float& x) : re(x), im(0) {}

VORCU_HD cucomp64::cucomp64(const float& real_part, const float& imag_part) : re(real_part), im(imag_part) {}

VORCU_HD cucomp64& cucomp64::operator=(float& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD cucomp64& cucomp64::operator=(const float& x) {
  re = x;
  im = 0;
  return *this;
}

VORCU_HD float& cucomp64::operator[](int& index) { return index == 0 ? re : im; }

VORCU_HD const float& cucomp64::operator[](const int& index) const { return index == 0 ? re : im; }

VORCU_HD cucomp64 cucomp64::operator+(const cucomp64& b) { return cucomp64(re + b.re, im + b.im); }

VORCU_HD cucomp64 cucomp64::operator-(const cucomp64& b) { return cucomp64(re - b.re, im - b.im); }

VORCU_HD cucomp64 cucomp64::operator*(const cucomp64& b) {
  return cucomp64(re * b.re - im * b.im, im * b.re + b.im * re);
}

VORCU_HD cucomp64 cucomp64::operator/(const cucomp64& b) {
  float den = b.re * b.re + b.im * b.im;
  if (!(den > 0)) return infinite_quotient();
  return cucomp64((b.re * re + b.im * im) / den, (im * b.re - b.im * re) / den);
}

VORCU_HD cucomp64 cucomp64::operator+(const float& s) { return cucomp64(re + s, im); }

VORCU_HD cucomp64 cucomp64::operator-(const float& s) { return cucomp64(re - s, im); }

VORCU_HD cucomp64 cucomp64::operator*(const float& s) { return cucomp64(re * s, im * s); }

VORCU_HD cucomp64 cucomp64::operator/(const float& s) {
  if (s == 0) return infinite_quotient();
  return cucomp64(re / s, im / s);
}

// Each compound assignment stores exactly what the binary operator returns.
VORCU_HD cucomp64& cucomp64::operator+=(const cucomp64& b) { return *this = *this + b; }

VORCU_HD cucomp64& cucomp64::operator-=(const cucomp64& b) { return *this = *this - b; }

VORCU_HD cucomp64& cucomp64::operator*=(const cucomp64& b) { return *this = *this * b; }

VORCU_HD cucomp64& cucomp64::operator/=(const cucomp64& b) { return *this = *this / b; }

VORCU_HD cucomp64& cucomp64::operator+=(const float& s) { return *this = *this + s; }

VORCU_HD cucomp64& cucomp64::operator-=(const float& s) { return *this = *this - s; }

VORCU_HD cucomp64& cucomp64::operator*=(const float& s) { return *this = *this * s; }

VORCU_HD cucomp64& cucomp64::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD bool cucomp64::operator==(const cucomp64& b) const { return re == b.re && im == b.im; }

VORCU_HD bool cucomp64::operator!=(const cucomp64& b) const { return !(*this == b); }

VORCU_HD bool cucomp64::operator>(const cucomp64& b) const { return re > b.re || (re == b.re && im > b.im); }

VORCU_HD bool cucomp64::operator<(const cucomp64& b) const { return re < b.re || (re == b.re && im < b.im); }

VORCU_HD bool cucomp64::operator>=(const cucomp64& b) const { return *this == b || *this > b; }

VORCU_HD bool cucomp64::operator<=(const cucomp64& b) const { return *this == b || *this < b; }

VORCU_HD bool cucomp64::isnan() const { return re != re || im != im; }

VORCU_HD bool cucomp64::isinf() const { return re > FLT_MAX || re < -FLT_MAX || im > FLT_MAX || im < -FLT_MAX; }

VORCU_HD bool cucomp64::isreal() const { return im == 0; }

VORCU_HD bool cucomp64::isimag() const { return re == 0; }

VORCU_HD bool cucomp64::iszero() const { return re == 0 && im == 0; }

// In double the squares of float parts never underflow, so only a true zero or a NaN
// gives angle 0. The scalar arg takes the ordinate first.
VORCU_HD float cucomp64::arg() const {
  return static_cast<float>(dudezoz::arg(static_cast<double>(im), static_cast<double>(re)));
}

VORCU_HD float cucomp64::mag() const { return ::sqrtf(re * re + im * im); }

VORCU_HD float cucomp64::abs() const { return mag(); }

VORCU_HD cucomp64 cucomp64::conj() const { return cucomp64(re, -im); }

VORCU_HD cucomp64 operator-(const cucomp64& z) { return cucomp64(-z.re, -z.im); }

VORCU_HD float arg(const cucomp64& z) { return z.arg(); }

VORCU_HD float abs(const cucomp64& z) { return z.mag(); }

VORCU_HD float real(const cucomp64& z) { return z.re; }

VORCU_HD float imag(const cucomp64& z) { return z.im; }

VORCU_HD cucomp64 conj(const cucomp64& z) { return z.conj(); }

VORCU_HD cucomp64 csgn(const cucomp64& z) {
  float m = z.mag();
  if (!(m > 0)) return cucomp64();
  return cucomp64(z) / m;
}

VORCU_HD cucomp64 exp(const cucomp64& z) {
  float e = ::expf(z.re);
  float s, c;
  ::sincosf(z.im, &s, &c);
  return cucomp64(e * c, e * s);
}

// The compositions below are evaluated in full, with the general division, so that
// infinities and NaNs propagate exactly as the formulas dictate.
VORCU_HD cucomp64 sin(const cucomp64& z) {
  cucomp64 i(0, 1);
  cucomp64 minus_i = -i;
  return (exp(i * z) - exp(minus_i * z)) / cucomp64(0, 2);
}

VORCU_HD cucomp64 cos(const cucomp64& z) {
  cucomp64 i(0, 1);
  cucomp64 minus_i = -i;
  return (exp(i * z) + exp(minus_i * z)) / cucomp64(2, 0);
}

VORCU_HD cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }

VORCU_HD cucomp64 log(const cucomp64& z) { return cucomp64(::logf(z.mag()), z.arg()); }

VORCU_HD cucomp64 cosh(const cucomp64& z) { return (exp(z) + exp(-z)) / cucomp64(2, 0); }

VORCU_HD cucomp64 sinh(const cucomp64& z) { return (exp(z) - exp(-z)) / cucomp64(2, 0); }

VORCU_HD cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

VORCU_HD cucomp64 pow(const cucomp64& a, const cucomp64& b) {
  if (!(a.mag() > 0)) return cucomp64();
  return exp(log(a) * b);
}

void test_cucomp64_1() {
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));
  cucomp64 a(1, 1);
  cucomp64 b(1, -1);
  std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[0]), static_cast<double>(a[1]));
  std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[0]), static_cast<double>(b[1]));
  cucomp64 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
  std::printf("arg(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace dudezoz
