// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// Pseudo-random numbers: the dpr32 and dpr64 linear congruential generators, whose
/// whole state is one caller-owned integer, and coordinate hashes onto [0, 1).
/// A null state pointer is accepted everywhere: steps do nothing, draws start from a
/// fixed local state (1 for dpr32, 0 for dpr64) and so return a fixed value.
///
/// Everything is defined here, inline, so that it compiles into the caller's code (and
/// its vectorised loops) on the host and on the device; only the hashes' host side is
/// compiled by the library, see below.

#include <math.h>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// The dpr32 generator's multiplier.
VORCU_HD_CONSTEXPR int dpr32_mult = 25137;
/// The dpr32 generator's modulus, 2^29.
VORCU_HD_CONSTEXPR int dpr32_mod = 536870912;
/// The dpr64 generator's multiplier.
VORCU_HD_CONSTEXPR long random_dpr64_mult = 1201633;
/// The dpr64 generator's modulus, 2^32 - 1 (not 2^32).
VORCU_HD_CONSTEXPR long random_dpr64_mod = 4294967295;

/// The dpr32 step of a state held by value: (s * 25137 + 1) mod 2^29. 2^29 divides 2^32,
/// so the low 29 bits of the wrapped unsigned product are the non-negative residue;
/// unsigned arithmetic keeps the wrap well defined.
VORCU_HD inline int dpr32_step(int s) {
  unsigned v = static_cast<unsigned>(s) * static_cast<unsigned>(dpr32_mult) + 1u;
  return static_cast<int>(v & static_cast<unsigned>(dpr32_mod - 1));
}

namespace detail {
/// x - (2^32 - 1) if x >= 2^32 - 1, for x below 2^33 - 1; without a comparison, so that
/// it vectorises on any x86-64.
VORCU_HD inline unsigned long dpr64_reduce_once(unsigned long x) {
  return x - ((x + 1) >> 32) * static_cast<unsigned long>(random_dpr64_mod);
}
/// x modulo 2^32 - 1 without a division: 2^32 = 1 modulo 2^32 - 1, so the two halves of
/// a word add up to its residue.
VORCU_HD inline unsigned long dpr64_residue(unsigned long x) {
  constexpr unsigned long m = static_cast<unsigned long>(random_dpr64_mod);
  x = (x >> 32) + (x & m);  // below 2^33
  x = (x >> 32) + (x & m);  // at most 2^32
  return dpr64_reduce_once(x);
}
}  // namespace detail

/// The dpr64 step of a state held by value: the product wraps in 64 bits (unsigned, then
/// reinterpreted) before the truncating remainder by 2^32 - 1, made non-negative; for
/// large magnitudes the wrap changes the residue. That is the residue of the signed
/// product, found from its unsigned word: a negative value is the word minus 2^64, and
/// 2^64 = 1 modulo 2^32 - 1, so adding 2^32 - 2 then takes 1 away.
VORCU_HD inline long dpr64_step(long s) {
  constexpr unsigned long m = static_cast<unsigned long>(random_dpr64_mod);
  const unsigned long v = static_cast<unsigned long>(s) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;
  return static_cast<long>(detail::dpr64_reduce_once(detail::dpr64_residue(v) + (v >> 63) * (m - 1)));
}

/// Advances s one dpr32 step and returns the new state times 2^-29, in [0, 1].
VORCU_HD inline float dpr32_uniform(int& s) {
  s = dpr32_step(s);
  return static_cast<float>(s) * 0x1p-29f;
}
/// Advances s one dpr64 step and returns the new state, rounded to float, times 2^-32.
VORCU_HD inline float dpr64_uniform(long& s) {
  s = dpr64_step(s);
  return static_cast<float>(s) * 0x1p-32f;
}

/// Advances a dpr32 state one step: s = (s * 25137 + 1) mod 2^29, in [0, 536870911].
VORCU_HD inline void dpr32_nextseed(int* s) {
  if (s != nullptr) *s = dpr32_step(*s);
}

/// Advances the state one step and returns it times 2^-29: a uniform variate in [0, 1].
VORCU_HD inline float dpr32_randf(int* s) {
  int l = s != nullptr ? *s : 1;
  const float u = dpr32_uniform(l);
  if (s != nullptr) *s = l;
  return u;
}

/// Advances the state two steps and returns a standard normal variate (Box-Muller, cosine branch).
VORCU_HD inline float dpr32_randnf(int* s) {
  int l = s != nullptr ? *s : 1;
  const float u1 = dpr32_uniform(l);
  const float u2 = dpr32_uniform(l);
  const float r = ::sqrtf(::logf(u1) * -2.0f);
  const float c = ::cosf(u2 * 6.2831855f);
  if (s != nullptr) *s = l;
  return c * r;
}

/// Advances a dpr64 state one step: s = (s * 1201633 + 1) mod (2^32 - 1), in [0, 4294967294].
VORCU_HD inline void dpr64_nextseed(long* s) {
  if (s != nullptr) *s = dpr64_step(*s);
}

/// Advances the state one step and returns it divided by 4294967294: a uniform variate in [0, 1].
VORCU_HD inline double dpr64_randd(long* s) {
  const long l = dpr64_step(s != nullptr ? *s : 0);
  if (s != nullptr) *s = l;
  return static_cast<double>(l) / 4294967294.0;
}

/// Advances the state one step and returns it, rounded to float, times 2^-32: in [0, 1].
VORCU_HD inline float dpr64_randf(long* s) {
  long l = s != nullptr ? *s : 0;
  const float u = dpr64_uniform(l);
  if (s != nullptr) *s = l;
  return u;
}

namespace detail {

/// The coordinate hashes on the host: defined by the library and compiled with its
/// flags, every operation rounded on its own, so that no caller's flags change them.
float fhash1d_su_host(float x);
float fhash3d_su_host(float x, float y, float z);
float fhash4d_su_host(float x, float y, float z, float w);

#if VORCU_DEVICE_PASS
// The device steps, each pinned to its own rounding with the intrinsics, so that neither
// the caller's flags (--fmad, --use_fast_math) nor inlining change them; the two
// multiply-adds are fused, as the device compiler's default contraction would do.
__device__ inline float fhash1d_su_device(float x) {
  // |x| written so that NaN and both infinities come out as NaN.
  float a = __fadd_rn(x > 0.0f ? x : __fmul_rn(0.0f, x), x < 0.0f ? -x : __fmul_rn(-x, 0.0f));
  a = ::fmodf(a, 10000.0f);
  const float b = ::fmodf(__fmaf_rn(__fadd_rn(3678.453f, a), a, 7890.453f), 10000.0f);
  const float c = ::fmodf(__fmul_rn(__fadd_rn(8927.214f, b), b), 10000.0f);
  const float d = ::fmodf(__fmul_rn(__fadd_rn(3656.234f, c), c), 10000.0f);
  return __fdiv_rn(d, 10000.0f);
}
// One link of the multi-coordinate hashes: the hash of (1000 h) h + c.
__device__ inline float fhash_link_device(float h, float c) {
  return fhash1d_su_device(__fmaf_rn(__fmul_rn(1000.0f, h), h, c));
}
#endif

}  // namespace detail

/// Hashes one coordinate to [0, 1); depends on x only through fmodf(|x|, 10000). The
/// value differs between host and device, where two steps are fused multiply-adds.
VORCU_HD inline float fhash1d_su(float x) {
#if VORCU_DEVICE_PASS
  return detail::fhash1d_su_device(x);
#else
  return detail::fhash1d_su_host(x);
#endif
}
/// Hashes three coordinates to [0, 1), the last one first.
VORCU_HD inline float fhash3d_su(float x, float y, float z) {
#if VORCU_DEVICE_PASS
  return detail::fhash_link_device(detail::fhash_link_device(detail::fhash1d_su_device(z), y), x);
#else
  return detail::fhash3d_su_host(x, y, z);
#endif
}
/// Hashes four coordinates to [0, 1), the last one first.
VORCU_HD inline float fhash4d_su(float x, float y, float z, float w) {
#if VORCU_DEVICE_PASS
  const float h = detail::fhash_link_device(detail::fhash1d_su_device(w), z);
  return detail::fhash_link_device(detail::fhash_link_device(h, y), x);
#else
  return detail::fhash4d_su_host(x, y, z, w);
#endif
}

/// Self-test entry of the dpr32 generator; checks and prints nothing.
/// \ingroup self_tests
void test_dprg32();
/// Self-test entry of the dpr64 generator; checks and prints nothing.
/// \ingroup self_tests
void test_dprg64();

}  // namespace dudezoz
