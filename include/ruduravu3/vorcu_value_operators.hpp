// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// Operator overloads shared by the value types (vectors, matrices, complex numbers)
/// beside their member operators: every arithmetic operator with a const left operand,
/// and the scalar-first product s * v. Each applies the type's own member operator to a
/// copy of the left operand, so its result has the member's bits; a non-const left
/// operand still selects the member itself, so nothing that uses the members changes.

#include <type_traits>

#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// What a value type's members offer, declared next to each type: `value` (the type
/// itself), `scalar` (its scalar operand), `vector` (the vector a matrix multiplies,
/// void otherwise), and whether it has v + s and v - s, v * v, and v / v.
template <class T>
struct value_operations {};

/// The members of a value_operations specialisation, from its arguments.
template <class T, class Scalar, class Vector = void, bool SumsScalars = false, bool MultipliesValues = false,
          bool DividesValues = false>
struct value_operations_of {
  using value = T;
  using scalar = Scalar;
  using vector = Vector;
  static constexpr bool sums_scalars = SumsScalars;
  static constexpr bool multiplies_values = MultipliesValues;
  static constexpr bool divides_values = DividesValues;
};

/// The result types of the overloads below; each names no type (so that the overload
/// drops out) unless T is a value type with that operation.
namespace value_operators {

template <class T>
using scalar_t = typename value_operations<T>::scalar;
template <class T>
using value_t = typename value_operations<T>::value;
template <class T>
using sum_with_scalar_t = std::enable_if_t<value_operations<T>::sums_scalars, value_t<T>>;
template <class T>
using product_t = std::enable_if_t<value_operations<T>::multiplies_values, value_t<T>>;
template <class T>
using quotient_t = std::enable_if_t<value_operations<T>::divides_values, value_t<T>>;
template <class M>
using vector_t = typename value_operations<M>::vector;

}  // namespace value_operators

/// a + b for a const left operand: the member a + b of a copy of a.
template <class T>
VORCU_HD value_operators::value_t<T> operator+(const T& a, const T& b) {
  T c = a;
  return c + b;
}
/// a - b for a const left operand.
template <class T>
VORCU_HD value_operators::value_t<T> operator-(const T& a, const T& b) {
  T c = a;
  return c - b;
}
/// a * s for a const left operand.
template <class T>
VORCU_HD value_operators::value_t<T> operator*(const T& a, const value_operators::scalar_t<T>& s) {
  T c = a;
  return c * s;
}
/// a / s for a const left operand.
template <class T>
VORCU_HD value_operators::value_t<T> operator/(const T& a, const value_operators::scalar_t<T>& s) {
  T c = a;
  return c / s;
}
/// s * v: the same value as v * s (each part is one product, and products commute).
template <class T>
VORCU_HD value_operators::value_t<T> operator*(const value_operators::scalar_t<T>& s, const T& a) {
  T c = a;
  return c * s;
}
/// a + s for a const left operand, for the types that add scalars (the complex numbers).
template <class T>
VORCU_HD value_operators::sum_with_scalar_t<T> operator+(const T& a, const value_operators::scalar_t<T>& s) {
  T c = a;
  return c + s;
}
/// a - s for a const left operand, for the types that subtract scalars.
template <class T>
VORCU_HD value_operators::sum_with_scalar_t<T> operator-(const T& a, const value_operators::scalar_t<T>& s) {
  T c = a;
  return c - s;
}
/// a * b for a const left operand, for the types whose values multiply (matrices, complex numbers).
template <class T>
VORCU_HD value_operators::product_t<T> operator*(const T& a, const T& b) {
  T c = a;
  return c * b;
}
/// a / b for a const left operand, for the types whose values divide (complex numbers).
template <class T>
VORCU_HD value_operators::quotient_t<T> operator/(const T& a, const T& b) {
  T c = a;
  return c / b;
}
/// m * v for a const matrix.
template <class M>
VORCU_HD value_operators::vector_t<M> operator*(const M& m, const value_operators::vector_t<M>& v) {
  M c = m;
  return c * v;
}

}  // namespace dudezoz
