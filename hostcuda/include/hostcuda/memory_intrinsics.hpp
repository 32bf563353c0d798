// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the loads and stores of device code that name a cache policy (read-only
/// data cache, cache globally, streaming, last use, volatile, write-back, write-through).
/// The host has one coherent cache, so each is an ordinary load or store of the value.

namespace hostcuda::detail {
/// T itself, in a parameter that takes no part in deducing T.
template <class T>
struct exactly {
  using type = T;
};
}  // namespace hostcuda::detail

/// Loads through the read-only data cache (__ldg), cached globally (__ldcg), at all
/// levels (__ldca), streaming (__ldcs), as a last use (__ldlu) or uncached (__ldcv).
template <class T>
T __ldg(const T* p) {
  return *p;
}
template <class T>
T __ldcg(const T* p) {
  return *p;
}
template <class T>
T __ldca(const T* p) {
  return *p;
}
template <class T>
T __ldcs(const T* p) {
  return *p;
}
template <class T>
T __ldlu(const T* p) {
  return *p;
}
template <class T>
T __ldcv(const T* p) {
  return *p;
}

/// Stores written back (__stwb), cached globally (__stcg), streaming (__stcs) or
/// written through (__stwt).
template <class T>
void __stwb(T* p, typename hostcuda::detail::exactly<T>::type value) {
  *p = value;
}
template <class T>
void __stcg(T* p, typename hostcuda::detail::exactly<T>::type value) {
  *p = value;
}
template <class T>
void __stcs(T* p, typename hostcuda::detail::exactly<T>::type value) {
  *p = value;
}
template <class T>
void __stwt(T* p, typename hostcuda::detail::exactly<T>::type value) {
  *p = value;
}
