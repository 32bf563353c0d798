// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// 4-component single-precision vectors and 4x4 matrices for host and device code.
/// Conventions as in cuvec2f.hpp, except that the matrix index pair is folded into one
/// flat index first and the inverse treats |det| <= 1e-7 as singular.

#include <ruduravu3/cuvec2f.hpp>
#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>

namespace dudezoz {

/// A 4-component single-precision vector.
///
/// \code
/// dudezoz::cuvec4f q(0.0f, 0.0f, 3.0f, 4.0f);
/// const dudezoz::cuvec4f unit = dudezoz::cuvec4f_normalize(q);  // (0, 0, 0.6, 0.8)
/// q *= 2.0f;
/// const float w = q[3];                                        // 8
/// \endcode
struct cuvec4f {
  /// First component (index 0).
  float x;
  /// Second component (index 1).
  float y;
  /// Third component (index 2).
  float z;
  /// Fourth component (index 3).
  float w;

  /// The zero vector.
  VORCU_HD cuvec4f();
  /// The vector (x, y, z, w).
  VORCU_HD cuvec4f(const float& x, const float& y, const float& z, const float& w);

  /// Component k: 0 x, 1 y, 2 z, 3 w, every other value x.
  VORCU_HD float& operator[](const int& k);
  /// Component k: 0 x, 1 y, 2 z, 3 w, every other value x.
  VORCU_HD const float& operator[](const int& k) const;

  /// Component-wise sum.
  VORCU_HD cuvec4f operator+(const cuvec4f& b);
  /// Component-wise difference this - b.
  VORCU_HD cuvec4f operator-(const cuvec4f& b);
  /// Each component times s.
  VORCU_HD cuvec4f operator*(const float& s);
  /// Each component divided by s.
  VORCU_HD cuvec4f operator/(const float& s);
  /// Adds b component-wise.
  VORCU_HD cuvec4f& operator+=(const cuvec4f& b);
  /// Subtracts b component-wise.
  VORCU_HD cuvec4f& operator-=(const cuvec4f& b);
  /// Multiplies each component by s.
  VORCU_HD cuvec4f& operator*=(const float& s);
  /// Divides each component by s.
  VORCU_HD cuvec4f& operator/=(const float& s);
};

/// A 4x4 single-precision matrix stored column-major: element (i, j) at dat[i + 4*j].
struct cumat4f {
  /// The elements in column-major order.
  float dat[16];

  /// The zero matrix.
  VORCU_HD cumat4f();
  /// The matrix with the given elements, read row by row.
  VORCU_HD cumat4f(const float& m00, const float& m01, const float& m02, const float& m03,
                   const float& m10, const float& m11, const float& m12, const float& m13,
                   const float& m20, const float& m21, const float& m22, const float& m23,
                   const float& m30, const float& m31, const float& m32, const float& m33);
  /// Copies sixteen floats in storage (column-major) order.
  VORCU_HD cumat4f(const float* p);

  /// dat[k] for k in 0 ... 15, otherwise dat[0].
  VORCU_HD float& operator[](const int& k);
  /// dat[k] for k in 0 ... 15, otherwise dat[0].
  VORCU_HD const float& operator[](const int& k) const;
  /// dat[i + 4*j] when that folded index lies in 0 ... 15 (whatever i and j are on
  /// their own), otherwise dat[0].
  VORCU_HD float& operator()(const int& i, const int& j);
  /// dat[i + 4*j] when that folded index lies in 0 ... 15, otherwise dat[0].
  VORCU_HD const float& operator()(const int& i, const int& j) const;
  /// Same as operator()(i, j).
  VORCU_HD float& at(const int& i, const int& j);
  /// Same as operator()(i, j).
  VORCU_HD const float& at(const int& i, const int& j) const;

  /// Element-wise sum.
  VORCU_HD cumat4f operator+(const cumat4f& b);
  /// Element-wise difference this - b.
  VORCU_HD cumat4f operator-(const cumat4f& b);
  /// Each element times s.
  VORCU_HD cumat4f operator*(const float& s);
  /// Each element divided by s (true division).
  VORCU_HD cumat4f operator/(const float& s);
  /// Matrix-vector product this * v.
  VORCU_HD cuvec4f operator*(const cuvec4f& v);
  /// Matrix product this * b.
  VORCU_HD cumat4f operator*(const cumat4f& b);
  /// Adds b element-wise.
  VORCU_HD cumat4f& operator+=(const cumat4f& b);
  /// Subtracts b element-wise.
  VORCU_HD cumat4f& operator-=(const cumat4f& b);
  /// Multiplies each element by s.
  VORCU_HD cumat4f& operator*=(const float& s);
  /// Multiplies each element by the single-precision reciprocal 1/s, formed once.
  VORCU_HD cumat4f& operator/=(const float& s);
  /// Replaces this by this * b (b on the right; A *= A squares A).
  VORCU_HD cumat4f& operator*=(const cumat4f& b);

  /// Determinant by the Leibniz expansion over the 24 permutations.
  VORCU_HD float det();
  /// Transposed copy; this is unchanged.
  VORCU_HD cumat4f transpose();
  /// Inverse (adjugate times 1/det), or all elements +infinity when the determinant,
  /// compared in double precision, lies within [-1e-7, 1e-7] or is NaN.
  VORCU_HD cumat4f inverse();
  /// det(), transpose() and inverse() of a const matrix: the same results.
  ///@{
  VORCU_HD float det() const;
  VORCU_HD cumat4f transpose() const;
  VORCU_HD cumat4f inverse() const;
  ///@}
};

/// The const-operand and scalar-first overloads of vorcu_value_operators.hpp.
template <>
struct value_operations<cuvec4f> : value_operations_of<cuvec4f, float> {};
template <>
struct value_operations<cumat4f> : value_operations_of<cumat4f, float, cuvec4f, false, true> {};

/// All four components negated.
VORCU_HD cuvec4f operator-(const cuvec4f& a);
/// All sixteen elements negated.
VORCU_HD cumat4f operator-(const cumat4f& a);

/// a.x*b.x + a.y*b.y + a.z*b.z + a.w*b.w; the operands are not modified.
VORCU_HD float cuvec4f_dot(cuvec4f& a, cuvec4f& b);
/// Euclidean length; a is not modified.
VORCU_HD float cuvec4f_norm(cuvec4f& a);
/// a scaled to unit length; (0, 0, 0, 0) when its norm is zero or NaN.
VORCU_HD cuvec4f cuvec4f_normalize(cuvec4f& a);
/// Projection of a onto the direction of b; the zero vector when b is the zero vector.
VORCU_HD cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b);
/// The same four functions for const operands and temporaries.
///@{
VORCU_HD float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b);
VORCU_HD float cuvec4f_norm(const cuvec4f& a);
VORCU_HD cuvec4f cuvec4f_normalize(const cuvec4f& a);
VORCU_HD cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b);
///@}

// Definitions, inline so that they compile into each caller's code.

namespace vecfamily {

template <class V>
VORCU_HD inline auto& vec4_component(V& v, const int& k) {
  return k == 1 ? v.y : k == 2 ? v.z : k == 3 ? v.w : v.x;
}

// The pair is folded first, so (4, 0) is dat[4] = element (0, 1). The fold is done in
// 64 bits so that no pair of ints can overflow into the valid range.
VORCU_HD inline int folded_index(const int& i, const int& j) {
  const long long k = static_cast<long long>(i) + 4LL * static_cast<long long>(j);
  return (k >= 0 && k < 16) ? static_cast<int>(k) : 0;
}

// Determinant of the 3x3 matrix left when `row` and `col` are removed, times
// (-1)^(row + col): the (row, col) cofactor of m.
VORCU_HD inline float cofactor(const cumat4f& m, int row, int col) {
  int r[3];
  int c[3];
  for (int k = 0, n = 0; k < 4; ++k)
    if (k != row) r[n++] = k;
  for (int k = 0, n = 0; k < 4; ++k)
    if (k != col) c[n++] = 4 * k;
  auto a = [&](int p, int q) { return m.dat[r[p] + c[q]]; };
  float d = a(0, 0) * a(1, 1) * a(2, 2);
  d += a(0, 1) * a(1, 2) * a(2, 0);
  d += a(0, 2) * a(1, 0) * a(2, 1);
  d -= a(0, 2) * a(1, 1) * a(2, 0);
  d -= a(0, 0) * a(1, 2) * a(2, 1);
  d -= a(0, 1) * a(1, 0) * a(2, 2);
  return (row + col) % 2 == 0 ? d : -d;
}

}  // namespace vecfamily

VORCU_HD inline cuvec4f::cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
VORCU_HD inline cuvec4f::cuvec4f(const float& x, const float& y, const float& z, const float& w)
    : x(x), y(y), z(z), w(w) {}

VORCU_HD inline float& cuvec4f::operator[](const int& k) { return vecfamily::vec4_component(*this, k); }
VORCU_HD inline const float& cuvec4f::operator[](const int& k) const { return vecfamily::vec4_component(*this, k); }

VORCU_HD inline cuvec4f cuvec4f::operator+(const cuvec4f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cuvec4f cuvec4f::operator-(const cuvec4f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cuvec4f cuvec4f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
VORCU_HD inline cuvec4f cuvec4f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::divide{s}); }
VORCU_HD inline cuvec4f& cuvec4f::operator+=(const cuvec4f& b) { return *this = *this + b; }
VORCU_HD inline cuvec4f& cuvec4f::operator-=(const cuvec4f& b) { return *this = *this - b; }
VORCU_HD inline cuvec4f& cuvec4f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD inline cuvec4f& cuvec4f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD inline cumat4f::cumat4f() : dat{} {}
VORCU_HD inline cumat4f::cumat4f(const float& m00, const float& m01, const float& m02, const float& m03,
                          const float& m10, const float& m11, const float& m12, const float& m13,
                          const float& m20, const float& m21, const float& m22, const float& m23,
                          const float& m30, const float& m31, const float& m32, const float& m33)
    : dat{m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33} {}
VORCU_HD inline cumat4f::cumat4f(const float* p) : dat{} {
  for (int k = 0; k < 16; ++k) dat[k] = p[k];
}

VORCU_HD inline float& cumat4f::operator[](const int& k) { return dat[vecfamily::flat_index<16>(k)]; }
VORCU_HD inline const float& cumat4f::operator[](const int& k) const { return dat[vecfamily::flat_index<16>(k)]; }
VORCU_HD inline float& cumat4f::operator()(const int& i, const int& j) { return dat[vecfamily::folded_index(i, j)]; }
VORCU_HD inline const float& cumat4f::operator()(const int& i, const int& j) const { return dat[vecfamily::folded_index(i, j)]; }
VORCU_HD inline float& cumat4f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD inline const float& cumat4f::at(const int& i, const int& j) const { return (*this)(i, j); }

VORCU_HD inline cumat4f cumat4f::operator+(const cumat4f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cumat4f cumat4f::operator-(const cumat4f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cumat4f cumat4f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
VORCU_HD inline cumat4f cumat4f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::divide{s}); }
VORCU_HD inline cuvec4f cumat4f::operator*(const cuvec4f& v) { return vecfamily::matvec<4>(*this, v); }
VORCU_HD inline cumat4f cumat4f::operator*(const cumat4f& b) { return vecfamily::matmul<4>(*this, b); }
VORCU_HD inline cumat4f& cumat4f::operator+=(const cumat4f& b) { return *this = *this + b; }
VORCU_HD inline cumat4f& cumat4f::operator-=(const cumat4f& b) { return *this = *this - b; }
VORCU_HD inline cumat4f& cumat4f::operator*=(const float& s) { return *this = *this * s; }
// Unlike operator/, one reciprocal and sixteen products: may differ in the last bit.
VORCU_HD inline cumat4f& cumat4f::operator/=(const float& s) { return *this = *this * (1.0f / s); }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD inline cumat4f& cumat4f::operator*=(const cumat4f& b) { return *this = *this * b; }

VORCU_HD inline float cumat4f::det() { return static_cast<const cumat4f&>(*this).det(); }
VORCU_HD inline float cumat4f::det() const {
  // The 24 permutations (c0 c1 c2 c3) with their signs, grouped by c3; each term is
  // m(0,c0)*m(1,c1)*m(2,c2)*m(3,c3) multiplied left to right. The first term is positive
  // and starts the sum.
  struct leibniz_term {
    bool negative;
    int col[4];
  };
  constexpr leibniz_term terms[24] = {
      {false, {3, 2, 1, 0}}, {true, {2, 3, 1, 0}},  {true, {3, 1, 2, 0}},  {false, {1, 3, 2, 0}},
      {false, {2, 1, 3, 0}}, {true, {1, 2, 3, 0}},  {true, {3, 2, 0, 1}},  {false, {2, 3, 0, 1}},
      {false, {3, 0, 2, 1}}, {true, {0, 3, 2, 1}},  {true, {2, 0, 3, 1}},  {false, {0, 2, 3, 1}},
      {false, {3, 1, 0, 2}}, {true, {1, 3, 0, 2}},  {true, {3, 0, 1, 2}},  {false, {0, 3, 1, 2}},
      {false, {1, 0, 3, 2}}, {true, {0, 1, 3, 2}},  {true, {2, 1, 0, 3}},  {false, {1, 2, 0, 3}},
      {false, {2, 0, 1, 3}}, {true, {0, 2, 1, 3}},  {true, {1, 0, 2, 3}},  {false, {0, 1, 2, 3}},
  };
  auto product = [this](const leibniz_term& t) {
    return dat[4 * t.col[0]] * dat[1 + 4 * t.col[1]] * dat[2 + 4 * t.col[2]] * dat[3 + 4 * t.col[3]];
  };
  float d = product(terms[0]);
  for (int p = 1; p < 24; ++p) {
    const float t = product(terms[p]);
    d = terms[p].negative ? d - t : d + t;
  }
  return d;
}

VORCU_HD inline cumat4f cumat4f::transpose() { return static_cast<const cumat4f&>(*this).transpose(); }
VORCU_HD inline cumat4f cumat4f::transpose() const { return vecfamily::transpose<4>(*this); }

VORCU_HD inline cumat4f cumat4f::inverse() { return static_cast<const cumat4f&>(*this).inverse(); }
VORCU_HD inline cumat4f cumat4f::inverse() const {
  const float d = det();
  const double wide = d;
  if (!(wide > 1e-7 || wide < -1e-7)) return vecfamily::filled<cumat4f>(finf);
  const float q = 1.0f / d;
  cumat4f r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.dat[i + 4 * j] = vecfamily::cofactor(*this, j, i) * q;
  return r;
}

VORCU_HD inline cuvec4f operator-(const cuvec4f& a) { return vecfamily::map(a, vecfamily::negate{}); }
VORCU_HD inline cumat4f operator-(const cumat4f& a) { return vecfamily::map(a, vecfamily::negate{}); }

VORCU_HD inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return vecfamily::dot(a, b); }
VORCU_HD inline float cuvec4f_norm(cuvec4f& a) { return vecfamily::norm(a); }
VORCU_HD inline cuvec4f cuvec4f_normalize(cuvec4f& a) { return vecfamily::normalize(a); }
VORCU_HD inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return vecfamily::proj(a, b); }
VORCU_HD inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b) { return vecfamily::dot(a, b); }
VORCU_HD inline float cuvec4f_norm(const cuvec4f& a) { return vecfamily::norm(a); }
VORCU_HD inline cuvec4f cuvec4f_normalize(const cuvec4f& a) { return vecfamily::normalize(a); }
VORCU_HD inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b) { return vecfamily::proj(a, b); }

}  // namespace dudezoz
