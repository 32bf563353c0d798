// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// 2-component single-precision vectors and 2x2 matrices for host and device code,
/// plus the element loops shared by the 2-, 3- and 4-component families.
///
/// Family conventions: matrices are stored column-major (element (i, j), row i and
/// column j, at dat[i + n*j]); the element-wise constructor reads its arguments row by
/// row; out-of-range indices select the first element instead of failing. The
/// arithmetic members are listed with each type; vorcu_value_operators.hpp adds const
/// left operands and the scalar-first product s * v, with the members' results.

#include <cmath>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>

namespace dudezoz {

/// Element loops shared by the vector and matrix families. Vectors are walked through
/// their operator[], matrices through `dat`; sums are formed left to right.
namespace vecfamily {

/// a + b.
struct add {
  VORCU_HD float operator()(float a, float b) const { return a + b; }
};
/// a - b.
struct subtract {
  VORCU_HD float operator()(float a, float b) const { return a - b; }
};
/// a * s.
struct scale {
  float s;
  VORCU_HD float operator()(float a) const { return a * s; }
};
/// a / s, a true division.
struct divide {
  float s;
  VORCU_HD float operator()(float a) const { return a / s; }
};
/// -a, a sign flip (-(+0) is -0).
struct negate {
  VORCU_HD float operator()(float a) const { return -a; }
};

/// Number of floats in a family vector or matrix.
template <class T>
constexpr int float_count = static_cast<int>(sizeof(T) / sizeof(float));

/// Result of op applied to each pair of corresponding floats of a and b.
template <class T, class Op>
VORCU_HD T zip(const T& a, const T& b, Op op) {
  T r;
  for (int k = 0; k < float_count<T>; ++k) r[k] = op(a[k], b[k]);
  return r;
}

/// Result of op applied to each float of a.
template <class T, class Op>
VORCU_HD T map(const T& a, Op op) {
  T r;
  for (int k = 0; k < float_count<T>; ++k) r[k] = op(a[k]);
  return r;
}

/// Matrix whose every element is v.
template <class M>
VORCU_HD M filled(float v) {
  M r;
  for (float& e : r.dat) e = v;
  return r;
}

/// a[0]*b[0] + a[1]*b[1] + ..., summed left to right.
template <class V>
VORCU_HD float dot(const V& a, const V& b) {
  float s = a[0] * b[0];
  for (int k = 1; k < float_count<V>; ++k) s += a[k] * b[k];
  return s;
}

/// Euclidean length, without scaling against overflow or underflow.
template <class V>
VORCU_HD float norm(const V& a) {
  return ::sqrtf(dot(a, a));
}

/// a divided by its norm; the zero vector when the norm is zero or NaN.
template <class V>
VORCU_HD V normalize(const V& a) {
  const float n = norm(a);
  if (!(n > 0.0f)) return V();
  return map(a, divide{n});
}

/// Projection of a onto the direction of b; the zero vector when b cannot be normalized.
template <class V>
VORCU_HD V proj(const V& a, const V& b) {
  const V u = normalize(b);
  const float t = dot(a, u);
  return map(u, scale{t});
}

/// Index into `dat` of element (i, j) of an n x n matrix; 0 (element (0, 0)) unless
/// both i and j lie in 0 ... n-1.
template <int N>
VORCU_HD int element_index(const int& i, const int& j) {
  return (i >= 0 && i < N && j >= 0 && j < N) ? i + N * j : 0;
}

/// k when it indexes one of `count` floats, otherwise 0.
template <int Count>
VORCU_HD int flat_index(const int& k) {
  return (k >= 0 && k < Count) ? k : 0;
}

/// Matrix-vector product m * v of order N.
template <int N, class M, class V>
VORCU_HD V matvec(const M& m, const V& v) {
  V r;
  for (int i = 0; i < N; ++i) {
    float s = m.dat[i] * v[0];
    for (int k = 1; k < N; ++k) s += m.dat[i + N * k] * v[k];
    r[i] = s;
  }
  return r;
}

/// Matrix product a * b of order N, each element summed in increasing k.
template <int N, class M>
VORCU_HD M matmul(const M& a, const M& b) {
  M r;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      float s = a.dat[i] * b.dat[N * j];
      for (int k = 1; k < N; ++k) s += a.dat[i + N * k] * b.dat[k + N * j];
      r.dat[i + N * j] = s;
    }
  }
  return r;
}

/// Transposed copy of an order-N matrix.
template <int N, class M>
VORCU_HD M transpose(const M& m) {
  M r;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) r.dat[i + N * j] = m.dat[j + N * i];
  return r;
}

}  // namespace vecfamily

/// A 2-component single-precision vector.
///
/// \code
/// const dudezoz::cuvec2f v(3.0f, 4.0f);
/// const float length = dudezoz::cuvec2f_norm(v);                       // 5
/// const dudezoz::cuvec2f turned = dudezoz::cumat2f_rot_from_angle(dudezoz::pif / 2) * v;
/// const dudezoz::cuvec2f sum = 2.0f * v + turned;
/// \endcode
struct cuvec2f {
  /// First component (index 0).
  float x;
  /// Second component (index 1).
  float y;

  /// The zero vector.
  VORCU_HD cuvec2f();
  /// The vector (x, y).
  VORCU_HD cuvec2f(const float& x, const float& y);

  /// Component k: 1 selects y, every other value x.
  VORCU_HD float& operator[](const int& k);
  /// Component k: 1 selects y, every other value x.
  VORCU_HD const float& operator[](const int& k) const;

  /// Component-wise sum.
  VORCU_HD cuvec2f operator+(const cuvec2f& b);
  /// Component-wise difference this - b.
  VORCU_HD cuvec2f operator-(const cuvec2f& b);
  /// Each component times s.
  VORCU_HD cuvec2f operator*(const float& s);
  /// Each component divided by s.
  VORCU_HD cuvec2f operator/(const float& s);
  /// Adds b component-wise.
  VORCU_HD cuvec2f& operator+=(const cuvec2f& b);
  /// Subtracts b component-wise.
  VORCU_HD cuvec2f& operator-=(const cuvec2f& b);
  /// Multiplies each component by s.
  VORCU_HD cuvec2f& operator*=(const float& s);
  /// Divides each component by s.
  VORCU_HD cuvec2f& operator/=(const float& s);
};

/// A 2x2 single-precision matrix stored column-major: element (i, j) at dat[i + 2*j].
struct cumat2f {
  /// The elements in column-major order.
  float dat[4];

  /// The zero matrix.
  VORCU_HD cumat2f();
  /// The matrix with rows (a, b) and (c, d).
  VORCU_HD cumat2f(const float& a, const float& b, const float& c, const float& d);
  /// Copies four floats in storage (column-major) order.
  VORCU_HD cumat2f(const float* p);

  /// dat[k] for k in 0 ... 3, otherwise dat[0].
  VORCU_HD float& operator[](const int& k);
  /// dat[k] for k in 0 ... 3, otherwise dat[0].
  VORCU_HD const float& operator[](const int& k) const;
  /// Element (i, j); element (0, 0) unless both indices lie in {0, 1}.
  VORCU_HD float& operator()(const int& i, const int& j);
  /// Element (i, j); element (0, 0) unless both indices lie in {0, 1}.
  VORCU_HD const float& operator()(const int& i, const int& j) const;
  /// Same as operator()(i, j).
  VORCU_HD float& at(const int& i, const int& j);
  /// Same as operator()(i, j).
  VORCU_HD const float& at(const int& i, const int& j) const;
  /// The four floats in storage order.
  VORCU_HD float* data();
  /// The four floats in storage order.
  VORCU_HD const float* data() const;

  /// Element-wise sum.
  VORCU_HD cumat2f operator+(const cumat2f& b);
  /// Element-wise difference this - b.
  VORCU_HD cumat2f operator-(const cumat2f& b);
  /// Each element times s.
  VORCU_HD cumat2f operator*(const float& s);
  /// Each element divided by s.
  VORCU_HD cumat2f operator/(const float& s);
  /// Matrix-vector product this * v.
  VORCU_HD cuvec2f operator*(const cuvec2f& v);
  /// Matrix product this * b.
  VORCU_HD cumat2f operator*(const cumat2f& b);
  /// Adds b element-wise.
  VORCU_HD cumat2f& operator+=(const cumat2f& b);
  /// Subtracts b element-wise.
  VORCU_HD cumat2f& operator-=(const cumat2f& b);
  /// Multiplies each element by s.
  VORCU_HD cumat2f& operator*=(const float& s);
  /// Divides each element by s.
  VORCU_HD cumat2f& operator/=(const float& s);
  /// Replaces this by this * b (b on the right; A *= A squares A).
  VORCU_HD cumat2f& operator*=(const cumat2f& b);

  /// Determinant (0 + m00*m11) - m01*m10.
  VORCU_HD float det();
  /// Transposed copy; this is unchanged.
  VORCU_HD cumat2f transpose();
  /// Inverse, or all elements +infinity when the determinant is exactly +0 or -0.
  VORCU_HD cumat2f inverse();
  /// det(), transpose() and inverse() of a const matrix: the same results.
  ///@{
  VORCU_HD float det() const;
  VORCU_HD cumat2f transpose() const;
  VORCU_HD cumat2f inverse() const;
  ///@}
};

/// The const-operand and scalar-first overloads of vorcu_value_operators.hpp.
template <>
struct value_operations<cuvec2f> : value_operations_of<cuvec2f, float> {};
template <>
struct value_operations<cumat2f> : value_operations_of<cumat2f, float, cuvec2f, false, true> {};

/// Both components negated.
VORCU_HD cuvec2f operator-(const cuvec2f& a);
/// All elements negated.
VORCU_HD cumat2f operator-(const cumat2f& a);

/// a.x*b.x + a.y*b.y.
VORCU_HD float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b);
/// The scalar cross product a.x*b.y - a.y*b.x.
VORCU_HD float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b);
/// Euclidean length.
VORCU_HD float cuvec2f_norm(const cuvec2f& a);
/// a scaled to unit length; (0, 0) when its norm is zero or NaN.
VORCU_HD cuvec2f cuvec2f_normalize(const cuvec2f& a);
/// Projection of a onto the direction of b; (0, 0) when b is the zero vector.
VORCU_HD cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b);
/// Counter-clockwise rotation by angle radians.
VORCU_HD cumat2f cumat2f_rot_from_angle(const float& angle);

/// Self-test entry of the 2-D family; checks and prints nothing.
/// \ingroup self_tests
void test_cuvec2f_1();

// Definitions, inline so that they compile into each caller's code.

namespace vecfamily {

template <class V>
VORCU_HD inline auto& vec2_component(V& v, const int& k) {
  return k == 1 ? v.y : v.x;
}

}  // namespace vecfamily

VORCU_HD inline cuvec2f::cuvec2f() : x(0.0f), y(0.0f) {}
VORCU_HD inline cuvec2f::cuvec2f(const float& x, const float& y) : x(x), y(y) {}

VORCU_HD inline float& cuvec2f::operator[](const int& k) { return vecfamily::vec2_component(*this, k); }
VORCU_HD inline const float& cuvec2f::operator[](const int& k) const { return vecfamily::vec2_component(*this, k); }

VORCU_HD inline cuvec2f cuvec2f::operator+(const cuvec2f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cuvec2f cuvec2f::operator-(const cuvec2f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cuvec2f cuvec2f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
VORCU_HD inline cuvec2f cuvec2f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::divide{s}); }
VORCU_HD inline cuvec2f& cuvec2f::operator+=(const cuvec2f& b) { return *this = *this + b; }
VORCU_HD inline cuvec2f& cuvec2f::operator-=(const cuvec2f& b) { return *this = *this - b; }
VORCU_HD inline cuvec2f& cuvec2f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD inline cuvec2f& cuvec2f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD inline cumat2f::cumat2f() : dat{} {}
VORCU_HD inline cumat2f::cumat2f(const float& a, const float& b, const float& c, const float& d)
    : dat{a, c, b, d} {}
VORCU_HD inline cumat2f::cumat2f(const float* p) : dat{} {
  for (int k = 0; k < 4; ++k) dat[k] = p[k];
}

VORCU_HD inline float& cumat2f::operator[](const int& k) { return dat[vecfamily::flat_index<4>(k)]; }
VORCU_HD inline const float& cumat2f::operator[](const int& k) const { return dat[vecfamily::flat_index<4>(k)]; }
VORCU_HD inline float& cumat2f::operator()(const int& i, const int& j) { return dat[vecfamily::element_index<2>(i, j)]; }
VORCU_HD inline const float& cumat2f::operator()(const int& i, const int& j) const {
  return dat[vecfamily::element_index<2>(i, j)];
}
VORCU_HD inline float& cumat2f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD inline const float& cumat2f::at(const int& i, const int& j) const { return (*this)(i, j); }
VORCU_HD inline float* cumat2f::data() { return dat; }
VORCU_HD inline const float* cumat2f::data() const { return dat; }

VORCU_HD inline cumat2f cumat2f::operator+(const cumat2f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cumat2f cumat2f::operator-(const cumat2f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cumat2f cumat2f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
VORCU_HD inline cumat2f cumat2f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::divide{s}); }
VORCU_HD inline cuvec2f cumat2f::operator*(const cuvec2f& v) { return vecfamily::matvec<2>(*this, v); }
VORCU_HD inline cumat2f cumat2f::operator*(const cumat2f& b) { return vecfamily::matmul<2>(*this, b); }
VORCU_HD inline cumat2f& cumat2f::operator+=(const cumat2f& b) { return *this = *this + b; }
VORCU_HD inline cumat2f& cumat2f::operator-=(const cumat2f& b) { return *this = *this - b; }
VORCU_HD inline cumat2f& cumat2f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD inline cumat2f& cumat2f::operator/=(const float& s) { return *this = *this / s; }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD inline cumat2f& cumat2f::operator*=(const cumat2f& b) { return *this = *this * b; }

VORCU_HD inline float cumat2f::det() { return static_cast<const cumat2f&>(*this).det(); }
VORCU_HD inline float cumat2f::det() const {
  const cumat2f& m = *this;
  float d = 0.0f;
  d += m(0, 0) * m(1, 1);
  d -= m(0, 1) * m(1, 0);
  return d;
}

VORCU_HD inline cumat2f cumat2f::transpose() { return static_cast<const cumat2f&>(*this).transpose(); }
VORCU_HD inline cumat2f cumat2f::transpose() const { return vecfamily::transpose<2>(*this); }

VORCU_HD inline cumat2f cumat2f::inverse() { return static_cast<const cumat2f&>(*this).inverse(); }
VORCU_HD inline cumat2f cumat2f::inverse() const {
  const float d = det();
  if (d == 0.0f) return vecfamily::filled<cumat2f>(finf);
  const cumat2f& m = *this;
  return cumat2f(m(1, 1) / d, -m(0, 1) / d,
                 -m(1, 0) / d, m(0, 0) / d);
}

VORCU_HD inline cuvec2f operator-(const cuvec2f& a) { return vecfamily::map(a, vecfamily::negate{}); }
VORCU_HD inline cumat2f operator-(const cumat2f& a) { return vecfamily::map(a, vecfamily::negate{}); }

VORCU_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return vecfamily::dot(a, b); }
VORCU_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return a.x * b.y - a.y * b.x; }
VORCU_HD inline float cuvec2f_norm(const cuvec2f& a) { return vecfamily::norm(a); }
VORCU_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& a) { return vecfamily::normalize(a); }
VORCU_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return vecfamily::proj(a, b); }

VORCU_HD inline cumat2f cumat2f_rot_from_angle(const float& angle) {
  const float c = ::cosf(angle);
  const float s = ::sinf(angle);
  return cumat2f(c, -s,
                 s, c);
}

}  // namespace dudezoz
