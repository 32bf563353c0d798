#pragma once
/// 4-component single-precision vectors and 4x4 matrices for host and device code.
/// Conventions as in cuvec2f.hpp, except that the matrix index pair is folded into one
/// flat index first and the inverse treats |det| <= 1e-7 as singular.

#include <ruduravu3/cuvec2f.hpp>
#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// A 4-component single-precision vector.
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
};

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

}  // namespace dudezoz
