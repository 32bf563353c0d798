// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the atomic functions of device code, on device and shared memory, with
/// the runtime's overloads; each returns the old value. On device memory each is one
/// atomic read-modify-write of the CPU, correct across all workers and host threads (the
/// floating-point additions and the wrapping counters are compare-and-swap loops). On the
/// running block's shared memory it is a plain update: only that block reaches it, its
/// threads take turns on one worker and switch only at barriers and warp operations,
/// never inside an atomic, so no other thread can come between the read and the write.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <hostcuda/shared_memory.hpp>

namespace hostcuda::detail {

/// True for an address in the calling worker's shared memory.
inline bool in_block_shared_memory(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) - shared_region_begin < shared_region_size;
}

// `update(old)` replaces old: in place in shared memory, else unless another worker changed
// it first.
template <class T, class Update>
T atomic_update(T* address, const Update& update) {
  if (in_block_shared_memory(address)) {
    const T old = *address;
    *address = update(old);
    return old;
  }
  T old = __atomic_load_n(address, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(address, &old, update(old), true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}

// The read-modify-writes the CPU has an instruction for.
enum class rmw { add, sub, exchange, bit_and, bit_or, bit_xor };

// Integers wrap around in unsigned arithmetic, as the GPU's do.
template <rmw Op, class T>
T combine(T old, T value) {
  using U = std::make_unsigned_t<T>;
  const U a = static_cast<U>(old), b = static_cast<U>(value);
  switch (Op) {
    case rmw::add: return static_cast<T>(static_cast<U>(a + b));
    case rmw::sub: return static_cast<T>(static_cast<U>(a - b));
    case rmw::exchange: return value;
    case rmw::bit_and: return static_cast<T>(a & b);
    case rmw::bit_or: return static_cast<T>(a | b);
    case rmw::bit_xor: return static_cast<T>(a ^ b);
  }
  return value;
}

template <rmw Op, class T>
T atomic_rmw(T* address, T value) {
  if (in_block_shared_memory(address)) {
    const T old = *address;
    *address = combine<Op>(old, value);
    return old;
  }
  switch (Op) {
    case rmw::add: return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
    case rmw::sub: return __atomic_fetch_sub(address, value, __ATOMIC_RELAXED);
    case rmw::exchange: return __atomic_exchange_n(address, value, __ATOMIC_RELAXED);
    case rmw::bit_and: return __atomic_fetch_and(address, value, __ATOMIC_RELAXED);
    case rmw::bit_or: return __atomic_fetch_or(address, value, __ATOMIC_RELAXED);
    case rmw::bit_xor: return __atomic_fetch_xor(address, value, __ATOMIC_RELAXED);
  }
  return value;
}

template <class F, class Bits>
F bits_to(Bits b) {
  F f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
template <class Bits, class F>
Bits to_bits_of(F f) {
  Bits b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Floating-point addition and exchange on the bits, which the CPU's atomics work on.
template <class F, class Bits>
F atomic_add_float(F* address, F value) {
  const Bits old = atomic_update(reinterpret_cast<Bits*>(address),
                                 [value](Bits b) { return to_bits_of<Bits>(bits_to<F>(b) + value); });
  return bits_to<F>(old);
}
template <class F, class Bits>
F atomic_exchange_float(F* address, F value) {
  return bits_to<F>(atomic_rmw<rmw::exchange>(reinterpret_cast<Bits*>(address), to_bits_of<Bits>(value)));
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
  if (in_block_shared_memory(address)) {
    const T old = *address;
    if (old == compare) *address = value;
    return old;
  }
  __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;  // the old value, whether or not it was replaced
}

}  // namespace hostcuda::detail

inline int atomicAdd(int* address, int val) { return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::add>(address, val); }
inline unsigned int atomicAdd(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::add>(address, val);
}
inline unsigned long long int atomicAdd(unsigned long long int* address, unsigned long long int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::add>(address, val);
}
inline float atomicAdd(float* address, float val) {
  return hostcuda::detail::atomic_add_float<float, unsigned int>(address, val);
}
inline double atomicAdd(double* address, double val) {
  return hostcuda::detail::atomic_add_float<double, unsigned long long>(address, val);
}

inline int atomicSub(int* address, int val) { return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::sub>(address, val); }
inline unsigned int atomicSub(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::sub>(address, val);
}

inline int atomicExch(int* address, int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::exchange>(address, val);
}
inline unsigned int atomicExch(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::exchange>(address, val);
}
inline unsigned long long int atomicExch(unsigned long long int* address, unsigned long long int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::exchange>(address, val);
}
inline float atomicExch(float* address, float val) {
  return hostcuda::detail::atomic_exchange_float<float, unsigned int>(address, val);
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

inline int atomicAnd(int* address, int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_and>(address, val);
}
inline unsigned int atomicAnd(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_and>(address, val);
}
inline long long atomicAnd(long long* address, long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_and>(address, val);
}
inline unsigned long long atomicAnd(unsigned long long* address, unsigned long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_and>(address, val);
}
inline int atomicOr(int* address, int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_or>(address, val);
}
inline unsigned int atomicOr(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_or>(address, val);
}
inline long long atomicOr(long long* address, long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_or>(address, val);
}
inline unsigned long long atomicOr(unsigned long long* address, unsigned long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_or>(address, val);
}
inline int atomicXor(int* address, int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_xor>(address, val);
}
inline unsigned int atomicXor(unsigned int* address, unsigned int val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_xor>(address, val);
}
inline long long atomicXor(long long* address, long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_xor>(address, val);
}
inline unsigned long long atomicXor(unsigned long long* address, unsigned long long val) {
  return hostcuda::detail::atomic_rmw<hostcuda::detail::rmw::bit_xor>(address, val);
}

/// Memory fences: every worker sees the caller's earlier writes before its later ones.
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
