#pragma once
/// Pseudo-random numbers: the dpr32 and dpr64 linear congruential generators, whose
/// whole state is one caller-owned integer, and coordinate hashes onto [0, 1).
/// A null state pointer is accepted everywhere: steps do nothing, draws start from a
/// fixed local state (1 for dpr32, 0 for dpr64) and so return a fixed value.
///
/// The steps and draws are defined here, inline, so that they compile into the caller's
/// code (and its vectorised loops) on the host and on the device; the hashes are defined
/// by the library, see below.

#include <math.h>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// Generator constants.
VORCU_HD_CONSTEXPR int dpr32_mult = 25137;
VORCU_HD_CONSTEXPR int dpr32_mod = 536870912;  // 2^29
VORCU_HD_CONSTEXPR long random_dpr64_mult = 1201633;
VORCU_HD_CONSTEXPR long random_dpr64_mod = 4294967295;  // 2^32 - 1, not 2^32

/// The dpr32 step of a state held by value: (s * 25137 + 1) mod 2^29. 2^29 divides 2^32,
/// so the low 29 bits of the wrapped unsigned product are the non-negative residue;
/// unsigned arithmetic keeps the wrap well defined.
VORCU_HD inline int dpr32_step(int s) {
  unsigned v = static_cast<unsigned>(s) * static_cast<unsigned>(dpr32_mult) + 1u;
  return static_cast<int>(v & static_cast<unsigned>(dpr32_mod - 1));
}

/// The dpr64 step of a state held by value: the product wraps in 64 bits (unsigned, then
/// reinterpreted) before the truncating remainder by 2^32 - 1; for large magnitudes the
/// wrap changes the residue.
VORCU_HD inline long dpr64_step(long s) {
  unsigned long v = static_cast<unsigned long>(s) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;
  long r = static_cast<long>(v) % random_dpr64_mod;
  return r < 0 ? r + random_dpr64_mod : r;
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

/// Hashes one coordinate to [0, 1); depends on x only through fmodf(|x|, 10000).
VORCU_HD float fhash1d_su(float x);
/// Hashes three coordinates to [0, 1), the last one first.
VORCU_HD float fhash3d_su(float x, float y, float z);
/// Hashes four coordinates to [0, 1), the last one first.
VORCU_HD float fhash4d_su(float x, float y, float z, float w);

/// Self-test entry of the dpr32 generator; checks and prints nothing.
void test_dprg32();
/// Self-test entry of the dpr64 generator; checks and prints nothing.
void test_dprg64();

}  // namespace dudezoz
