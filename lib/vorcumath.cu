#include <math.h>

#include <cstdio>

#include <ruduravu3/vorcumath.hpp>

namespace dudezoz {

namespace {

constexpr double two_pi = 2.0 * pi;

// NaN is the only value unequal to itself; works alike for float and double on both sides.
template <class T>
VORCU_HD bool is_nan(const T& v) {
  return v != v;
}

template <class T>
VORCU_HD T integer_mod(const T& a, const T& m) {
  // Guards for the two inputs where % traps: any remainder by -1 is 0, and by 0 we
  // keep a, so that a == m * truediv(a, m) + mod(a, m) holds there too.
  if (m == 0) return a;
  if (m == -1) return 0;
  T r = a % m;
  return r < 0 ? r + m : r;
}

template <class T, class U>
VORCU_HD T integer_truediv(const T& a, const T& b) {
  if (b == 0) return 0;
  // The quotient of the most negative value by -1 wraps to itself instead of trapping.
  if (b == -1) return static_cast<T>(U{0} - static_cast<U>(a));
  T q = a / b;
  bool opposite_signs = (a < 0) != (b < 0);
  return (a - q * b != 0 && opposite_signs) ? q - 1 : q;
}

}  // namespace

VORCU_HD double dabs(const double& x) { return x < 0 ? -x : x; }

VORCU_HD float fabs(const float& x) { return x < 0 ? -x : x; }

VORCU_HD double mod(const double& a, const double& m) {
  double r = ::fmod(a, m);
  return r < 0 ? r + m : r;
}

VORCU_HD float mod(const float& a, const float& m) {
  float r = ::fmodf(a, m);
  return r < 0 ? r + m : r;
}

VORCU_HD int mod(const int& a, const int& m) { return integer_mod(a, m); }

VORCU_HD long mod(const long& a, const long& m) { return integer_mod(a, m); }

VORCU_HD int truediv(const int& a, const int& b) { return integer_truediv<int, unsigned>(a, b); }

VORCU_HD long truediv(const long& a, const long& b) { return integer_truediv<long, unsigned long>(a, b); }

template <class T>
VORCU_HD T min(const T& a, const T& b) {
  if (is_nan(a)) return b;
  if (is_nan(b)) return a;
  return (a > b) ? b : a;
}

template <class T>
VORCU_HD T max(const T& a, const T& b) {
  if (is_nan(a)) return b;
  if (is_nan(b)) return a;
  return (a > b) ? a : b;
}

template VORCU_HD double min<double>(const double&, const double&);
template VORCU_HD float min<float>(const float&, const float&);
template VORCU_HD double max<double>(const double&, const double&);
template VORCU_HD float max<float>(const float&, const float&);

VORCU_HD double arg(const double& a, const double& b) {
  double m = ::sqrt(a * a + b * b);
  if (!(m > 0)) return 0;
  double r = ::atan2(a, b);
  return r < 0 ? r + two_pi : r;
}

VORCU_HD double argf(const float& a, const float& b) {
  float m = ::sqrtf(a * a + b * b);
  if (!(m > 0)) return 0;
  double r = ::atan2f(a, b);
  return r < 0 ? r + two_pi : r;
}

namespace {

// Precision-matched platform functions for the shared azimuth-elevation steps.
VORCU_HD double root(double v) { return ::sqrt(v); }
VORCU_HD float root(float v) { return ::sqrtf(v); }
VORCU_HD double arctan(double v) { return ::atan(v); }
VORCU_HD float arctan(float v) { return ::atanf(v); }
VORCU_HD double azimuth(const double& x, const double& y) { return arg(x, y); }
VORCU_HD float azimuth(const float& x, const float& y) { return static_cast<float>(argf(x, y)); }

// The results are written last, so they may alias the coordinates.
template <class T>
VORCU_HD void azimuth_elevation(const T& x, const T& y, const T& z, T& az, T& el) {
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

}  // namespace

VORCU_HD void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  double a, e;
  get_azel(x, y, z, a, e);
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

VORCU_HD void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  azimuth_elevation(x, y, z, az, el);
}

VORCU_HD void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
  azimuth_elevation(x, y, z, az, el);
}

void test_vorcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace dudezoz
