// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// 3-component single-precision vectors and 3x3 matrices for host and device code,
/// with the cross product, the Hodge dual and axis-angle rotations. Conventions as in
/// cuvec2f.hpp; matrix division multiplies by a reciprocal formed once.

#include <ruduravu3/cuvec2f.hpp>
#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>

namespace dudezoz {

/// A 3-component single-precision vector.
///
/// \code
/// const dudezoz::cuvec3f x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f);
/// const dudezoz::cuvec3f z = dudezoz::cuvec3f_cross(x, y);  // (0, 0, 1)
/// const float d = dudezoz::cuvec3f_dot(x + y, z);            // 0
/// dudezoz::cuvec3f p = 0.5f * (x + y);
/// p += z;
/// \endcode
struct cuvec3f {
  /// First component (index 0).
  float x;
  /// Second component (index 1).
  float y;
  /// Third component (index 2).
  float z;

  /// The zero vector.
  VORCU_HD cuvec3f();
  /// The vector (x, y, z).
  VORCU_HD cuvec3f(const float& x, const float& y, const float& z);

  /// Component k: 0 x, 1 y, 2 z, every other value x.
  VORCU_HD float& operator[](const int& k);
  /// Component k: 0 x, 1 y, 2 z, every other value x.
  VORCU_HD const float& operator[](const int& k) const;

  /// Component-wise sum.
  VORCU_HD cuvec3f operator+(const cuvec3f& b);
  /// Component-wise difference this - b.
  VORCU_HD cuvec3f operator-(const cuvec3f& b);
  /// Each component times s.
  VORCU_HD cuvec3f operator*(const float& s);
  /// Each component divided by s.
  VORCU_HD cuvec3f operator/(const float& s);
  /// Adds b component-wise.
  VORCU_HD cuvec3f& operator+=(const cuvec3f& b);
  /// Subtracts b component-wise.
  VORCU_HD cuvec3f& operator-=(const cuvec3f& b);
  /// Multiplies each component by s.
  VORCU_HD cuvec3f& operator*=(const float& s);
  /// Divides each component by s.
  VORCU_HD cuvec3f& operator/=(const float& s);
};

/// A 3x3 single-precision matrix stored column-major: element (i, j) at dat[i + 3*j].
///
/// \code
/// const dudezoz::cumat3f m(2.0f, 0.0f, 0.0f,
///                          0.0f, 3.0f, 0.0f,
///                          0.0f, 0.0f, 4.0f);  // read row by row
/// const float d = m.det();                     // 24
/// const dudezoz::cumat3f identity = m * m.inverse();
/// const dudezoz::cuvec3f v = m * dudezoz::cuvec3f(1.0f, 1.0f, 1.0f);  // (2, 3, 4)
/// const float corner = m(2, 2);                                       // 4
/// \endcode
struct cumat3f {
  /// The elements in column-major order.
  float dat[9];

  /// The zero matrix.
  VORCU_HD cumat3f();
  /// The matrix with the given elements, read row by row.
  VORCU_HD cumat3f(const float& m00, const float& m01, const float& m02,
                   const float& m10, const float& m11, const float& m12,
                   const float& m20, const float& m21, const float& m22);
  /// Copies nine floats in storage (column-major) order.
  VORCU_HD cumat3f(const float* p);

  /// dat[k] for k in 0 ... 8, otherwise dat[0].
  VORCU_HD float& operator[](const int& k);
  /// dat[k] for k in 0 ... 8, otherwise dat[0].
  VORCU_HD const float& operator[](const int& k) const;
  /// Element (i, j); element (0, 0) unless both indices lie in {0, 1, 2}.
  VORCU_HD float& operator()(const int& i, const int& j);
  /// Element (i, j); element (0, 0) unless both indices lie in {0, 1, 2}.
  VORCU_HD const float& operator()(const int& i, const int& j) const;
  /// Same as operator()(i, j).
  VORCU_HD float& at(const int& i, const int& j);
  /// Same as operator()(i, j).
  VORCU_HD const float& at(const int& i, const int& j) const;
  /// The nine floats in storage order.
  VORCU_HD float* data();
  /// The nine floats in storage order.
  VORCU_HD const float* data() const;

  /// Element-wise sum.
  VORCU_HD cumat3f operator+(const cumat3f& b);
  /// Element-wise difference this - b.
  VORCU_HD cumat3f operator-(const cumat3f& b);
  /// Each element times s.
  VORCU_HD cumat3f operator*(const float& s);
  /// Each element times the single-precision reciprocal 1/s.
  VORCU_HD cumat3f operator/(const float& s);
  /// Matrix-vector product this * v.
  VORCU_HD cuvec3f operator*(const cuvec3f& v);
  /// Matrix product this * b.
  VORCU_HD cumat3f operator*(const cumat3f& b);
  /// Adds b element-wise.
  VORCU_HD cumat3f& operator+=(const cumat3f& b);
  /// Subtracts b element-wise.
  VORCU_HD cumat3f& operator-=(const cumat3f& b);
  /// Multiplies each element by s.
  VORCU_HD cumat3f& operator*=(const float& s);
  /// Multiplies each element by the single-precision reciprocal 1/s.
  VORCU_HD cumat3f& operator/=(const float& s);
  /// Replaces this by this * b (b on the right; A *= A squares A).
  VORCU_HD cumat3f& operator*=(const cumat3f& b);

  /// Determinant by the rule of Sarrus, accumulated from +0.
  VORCU_HD float det();
  /// Transposed copy; this is unchanged.
  VORCU_HD cumat3f transpose();
  /// Inverse, or all elements +infinity when the determinant is exactly +0 or -0.
  VORCU_HD cumat3f inverse();
  /// det(), transpose() and inverse() of a const matrix: the same results.
  ///@{
  VORCU_HD float det() const;
  VORCU_HD cumat3f transpose() const;
  VORCU_HD cumat3f inverse() const;
  ///@}
};

/// The const-operand and scalar-first overloads of vorcu_value_operators.hpp.
template <>
struct value_operations<cuvec3f> : value_operations_of<cuvec3f, float> {};
template <>
struct value_operations<cumat3f> : value_operations_of<cumat3f, float, cuvec3f, false, true> {};

/// All elements negated.
VORCU_HD cumat3f operator-(const cumat3f& a);

/// a.x*b.x + a.y*b.y + a.z*b.z.
VORCU_HD float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b);
/// The right-handed cross product a x b.
VORCU_HD cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b);
/// Euclidean length.
VORCU_HD float cuvec3f_norm(const cuvec3f& a);
/// a scaled to unit length; (0, 0, 0) when its norm is zero or NaN.
VORCU_HD cuvec3f cuvec3f_normalize(const cuvec3f& a);
/// Projection of a onto the direction of b; (0, 0, 0) when b is the zero vector.
VORCU_HD cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b);
/// The antisymmetric matrix H of v with rows (0, z, -y), (-z, 0, x), (y, -x, 0), so that
/// H * u = u x v.
VORCU_HD cumat3f hodge_dual(const cuvec3f& v);
/// The vector of the antisymmetric part of m; inverts hodge_dual(const cuvec3f&).
VORCU_HD cuvec3f hodge_dual(const cumat3f& m);
/// The identity matrix.
VORCU_HD cumat3f cumat3f_eye();
/// The zero matrix.
VORCU_HD cumat3f cumat3f_zeros();
/// I + sin(angle) H + (1 - cos(angle)) H^2 with H = hodge_dual(normalized axis): turns
/// vectors by -angle about the axis. A zero axis gives the identity.
VORCU_HD cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle);

/// Self-test entry of the 3-D family; checks and prints nothing.
/// \ingroup self_tests
void test_cudavectf_logic1();

// Definitions, inline so that they compile into each caller's code.

namespace vecfamily {

template <class V>
VORCU_HD inline auto& vec3_component(V& v, const int& k) {
  return k == 1 ? v.y : k == 2 ? v.z : v.x;
}

}  // namespace vecfamily

VORCU_HD inline cuvec3f::cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
VORCU_HD inline cuvec3f::cuvec3f(const float& x, const float& y, const float& z) : x(x), y(y), z(z) {}

VORCU_HD inline float& cuvec3f::operator[](const int& k) { return vecfamily::vec3_component(*this, k); }
VORCU_HD inline const float& cuvec3f::operator[](const int& k) const { return vecfamily::vec3_component(*this, k); }

VORCU_HD inline cuvec3f cuvec3f::operator+(const cuvec3f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cuvec3f cuvec3f::operator-(const cuvec3f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cuvec3f cuvec3f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
VORCU_HD inline cuvec3f cuvec3f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::divide{s}); }
VORCU_HD inline cuvec3f& cuvec3f::operator+=(const cuvec3f& b) { return *this = *this + b; }
VORCU_HD inline cuvec3f& cuvec3f::operator-=(const cuvec3f& b) { return *this = *this - b; }
VORCU_HD inline cuvec3f& cuvec3f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD inline cuvec3f& cuvec3f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD inline cumat3f::cumat3f() : dat{} {}
VORCU_HD inline cumat3f::cumat3f(const float& m00, const float& m01, const float& m02,
                          const float& m10, const float& m11, const float& m12,
                          const float& m20, const float& m21, const float& m22)
    : dat{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}
VORCU_HD inline cumat3f::cumat3f(const float* p) : dat{} {
  for (int k = 0; k < 9; ++k) dat[k] = p[k];
}

VORCU_HD inline float& cumat3f::operator[](const int& k) { return dat[vecfamily::flat_index<9>(k)]; }
VORCU_HD inline const float& cumat3f::operator[](const int& k) const { return dat[vecfamily::flat_index<9>(k)]; }
VORCU_HD inline float& cumat3f::operator()(const int& i, const int& j) { return dat[vecfamily::element_index<3>(i, j)]; }
VORCU_HD inline const float& cumat3f::operator()(const int& i, const int& j) const {
  return dat[vecfamily::element_index<3>(i, j)];
}
VORCU_HD inline float& cumat3f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD inline const float& cumat3f::at(const int& i, const int& j) const { return (*this)(i, j); }
VORCU_HD inline float* cumat3f::data() { return dat; }
VORCU_HD inline const float* cumat3f::data() const { return dat; }

VORCU_HD inline cumat3f cumat3f::operator+(const cumat3f& b) { return vecfamily::zip(*this, b, vecfamily::add{}); }
VORCU_HD inline cumat3f cumat3f::operator-(const cumat3f& b) { return vecfamily::zip(*this, b, vecfamily::subtract{}); }
VORCU_HD inline cumat3f cumat3f::operator*(const float& s) { return vecfamily::map(*this, vecfamily::scale{s}); }
// One reciprocal and nine products: may differ from true division in the last bit.
VORCU_HD inline cumat3f cumat3f::operator/(const float& s) { return vecfamily::map(*this, vecfamily::scale{1.0f / s}); }
VORCU_HD inline cuvec3f cumat3f::operator*(const cuvec3f& v) { return vecfamily::matvec<3>(*this, v); }
VORCU_HD inline cumat3f cumat3f::operator*(const cumat3f& b) { return vecfamily::matmul<3>(*this, b); }
VORCU_HD inline cumat3f& cumat3f::operator+=(const cumat3f& b) { return *this = *this + b; }
VORCU_HD inline cumat3f& cumat3f::operator-=(const cumat3f& b) { return *this = *this - b; }
VORCU_HD inline cumat3f& cumat3f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD inline cumat3f& cumat3f::operator/=(const float& s) { return *this = *this / s; }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD inline cumat3f& cumat3f::operator*=(const cumat3f& b) { return *this = *this * b; }

VORCU_HD inline float cumat3f::det() { return static_cast<const cumat3f&>(*this).det(); }
VORCU_HD inline float cumat3f::det() const {
  const cumat3f& m = *this;
  float d = 0.0f;
  d += m(0, 0) * m(1, 1) * m(2, 2);
  d += m(0, 1) * m(1, 2) * m(2, 0);
  d += m(0, 2) * m(1, 0) * m(2, 1);
  d -= m(1, 1) * m(2, 0) * m(0, 2);
  d -= m(1, 2) * m(2, 1) * m(0, 0);
  d -= m(2, 2) * m(1, 0) * m(0, 1);
  return d;
}

VORCU_HD inline cumat3f cumat3f::transpose() { return static_cast<const cumat3f&>(*this).transpose(); }
VORCU_HD inline cumat3f cumat3f::transpose() const { return vecfamily::transpose<3>(*this); }

VORCU_HD inline cumat3f cumat3f::inverse() { return static_cast<const cumat3f&>(*this).inverse(); }
VORCU_HD inline cumat3f cumat3f::inverse() const {
  const float d = det();
  if (d == 0.0f) return vecfamily::filled<cumat3f>(finf);
  const float q = 1.0f / d;
  const cumat3f& m = *this;
  return cumat3f(
      (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) * q,
      -(m(0, 1) * m(2, 2) - m(0, 2) * m(2, 1)) * q,
      (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * q,
      -(m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) * q,
      (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * q,
      -(m(0, 0) * m(1, 2) - m(0, 2) * m(1, 0)) * q,
      (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) * q,
      -(m(0, 0) * m(2, 1) - m(0, 1) * m(2, 0)) * q,
      (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * q);
}

VORCU_HD inline cumat3f operator-(const cumat3f& a) { return vecfamily::map(a, vecfamily::negate{}); }

VORCU_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return vecfamily::dot(a, b); }
VORCU_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
VORCU_HD inline float cuvec3f_norm(const cuvec3f& a) { return vecfamily::norm(a); }
VORCU_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a) { return vecfamily::normalize(a); }
VORCU_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return vecfamily::proj(a, b); }

VORCU_HD inline cumat3f hodge_dual(const cuvec3f& v) {
  return cumat3f(0.0f, v.z, -v.y,
                 -v.z, 0.0f, v.x,
                 v.y, -v.x, 0.0f);
}

VORCU_HD inline cuvec3f hodge_dual(const cumat3f& m) {
  return cuvec3f((m(1, 2) - m(2, 1)) * 0.5f, (m(2, 0) - m(0, 2)) * 0.5f, (m(0, 1) - m(1, 0)) * 0.5f);
}

VORCU_HD inline cumat3f cumat3f_eye() {
  return cumat3f(1.0f, 0.0f, 0.0f,
                 0.0f, 1.0f, 0.0f,
                 0.0f, 0.0f, 1.0f);
}

VORCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// Built step by step so that each element is ((0 + sin*H) - cos*H^2) + (H^2 + I).
VORCU_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
  cumat3f r = cumat3f_zeros();
  cumat3f h = hodge_dual(cuvec3f_normalize(axis));
  r += h * ::sinf(angle);
  h = h * h;
  r -= h * ::cosf(angle);
  r += h + cumat3f_eye();
  return r;
}

}  // namespace dudezoz
