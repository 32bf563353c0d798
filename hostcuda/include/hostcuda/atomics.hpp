// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the atomic functions of device code, on device and shared memory, with
/// the runtime's overloads. Each is one atomic read-modify-write of the CPU, correct
/// across all workers, and returns the old value; the floating-point additions and the
/// wrapping counters are compare-and-swap loops.

#include <cstring>

namespace hostcuda::detail {

template <class T>
T atomic_add(T* address, T value) {
  return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}

// The new value `update(old)` replaces old unless another worker changed it first.
template <class T, class Update>
T atomic_update(T* address, const Update& update) {
  T old = __atomic_load_n(address, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(address, &old, update(old), true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}

// Floating-point addition on the bits, which the CPU's compare-and-swap works on.
template <class F, class Bits>
F atomic_add_float(F* address, F value) {
  Bits* bits = reinterpret_cast<Bits*>(address);
  const Bits old = atomic_update(bits, [value](Bits b) {
    F f;
    std::memcpy(&f, &b, sizeof f);
    f = f + value;
    std::memcpy(&b, &f, sizeof b);
    return b;
  });
  F result;
  std::memcpy(&result, &old, sizeof result);
  return result;
}

template <class T>
T atomic_min(T* address, T value) {
  return atomic_update(address, [value](T old) { return value < old ? value : old; });
}
template <class T>
T atomic_max(T* address, T value) {
  return atomic_update(address, [value](T old) { return value > old ? value : old; });
}

template <class T>
T atomic_cas(T* address, T compare, T value) {
  __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;  // the old value, whether or not it was replaced
}

}  // namespace hostcuda::detail

inline int atomicAdd(int* address, int val) { return hostcuda::detail::atomic_add(address, val); }
inline unsigned int atomicAdd(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_add(address, val);
}
inline unsigned long long int atomicAdd(unsigned long long int* address, unsigned long long int val) {
  return hostcuda::detail::atomic_add(address, val);
}
inline float atomicAdd(float* address, float val) {
  return hostcuda::detail::atomic_add_float<float, unsigned int>(address, val);
}
inline double atomicAdd(double* address, double val) {
  return hostcuda::detail::atomic_add_float<double, unsigned long long>(address, val);
}

inline int atomicSub(int* address, int val) { return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicSub(unsigned int* address, unsigned int val) {
  return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED);
}

inline int atomicExch(int* address, int val) { return __atomic_exchange_n(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicExch(unsigned int* address, unsigned int val) {
  return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long int atomicExch(unsigned long long int* address, unsigned long long int val) {
  return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}
inline float atomicExch(float* address, float val) {
  float old;
  __atomic_exchange(address, &val, &old, __ATOMIC_RELAXED);
  return old;
}

inline int atomicMin(int* address, int val) { return hostcuda::detail::atomic_min(address, val); }
inline unsigned int atomicMin(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_min(address, val);
}
inline long long atomicMin(long long* address, long long val) { return hostcuda::detail::atomic_min(address, val); }
inline unsigned long long atomicMin(unsigned long long* address, unsigned long long val) {
  return hostcuda::detail::atomic_min(address, val);
}
inline int atomicMax(int* address, int val) { return hostcuda::detail::atomic_max(address, val); }
inline unsigned int atomicMax(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_max(address, val);
}
inline long long atomicMax(long long* address, long long val) { return hostcuda::detail::atomic_max(address, val); }
inline unsigned long long atomicMax(unsigned long long* address, unsigned long long val) {
  return hostcuda::detail::atomic_max(address, val);
}

/// ((old >= val) ? 0 : old + 1), stored; returns old.
inline unsigned int atomicInc(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_update(address, [val](unsigned int old) { return old >= val ? 0u : old + 1; });
}
/// ((old == 0 || old > val) ? val : old - 1), stored; returns old.
inline unsigned int atomicDec(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_update(address,
                                         [val](unsigned int old) { return old == 0 || old > val ? val : old - 1; });
}

inline int atomicCAS(int* address, int compare, int val) { return hostcuda::detail::atomic_cas(address, compare, val); }
inline unsigned int atomicCAS(unsigned int* address, unsigned int compare, unsigned int val) {
  return hostcuda::detail::atomic_cas(address, compare, val);
}
inline unsigned long long int atomicCAS(unsigned long long int* address, unsigned long long int compare,
                                        unsigned long long int val) {
  return hostcuda::detail::atomic_cas(address, compare, val);
}

inline int atomicAnd(int* address, int val) { return __atomic_fetch_and(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicAnd(unsigned int* address, unsigned int val) {
  return __atomic_fetch_and(address, val, __ATOMIC_RELAXED);
}
inline long long atomicAnd(long long* address, long long val) {
  return __atomic_fetch_and(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long atomicAnd(unsigned long long* address, unsigned long long val) {
  return __atomic_fetch_and(address, val, __ATOMIC_RELAXED);
}
inline int atomicOr(int* address, int val) { return __atomic_fetch_or(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicOr(unsigned int* address, unsigned int val) {
  return __atomic_fetch_or(address, val, __ATOMIC_RELAXED);
}
inline long long atomicOr(long long* address, long long val) { return __atomic_fetch_or(address, val, __ATOMIC_RELAXED); }
inline unsigned long long atomicOr(unsigned long long* address, unsigned long long val) {
  return __atomic_fetch_or(address, val, __ATOMIC_RELAXED);
}
inline int atomicXor(int* address, int val) { return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicXor(unsigned int* address, unsigned int val) {
  return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED);
}
inline long long atomicXor(long long* address, long long val) {
  return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long atomicXor(unsigned long long* address, unsigned long long val) {
  return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED);
}

/// Memory fences: every worker sees the caller's earlier writes before its later ones.
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
