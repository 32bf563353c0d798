#pragma once
/// Pseudo-random numbers: the dpr32 and dpr64 linear congruential generators, whose
/// whole state is one caller-owned integer, and coordinate hashes onto [0, 1).
/// A null state pointer is accepted everywhere: steps do nothing, draws start from a
/// fixed local state (1 for dpr32, 0 for dpr64) and so return a fixed value.

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// Advances a dpr32 state one step: s = (s * 25137 + 1) mod 2^29, in [0, 536870911].
VORCU_HD void dpr32_nextseed(int* s);
/// Advances the state one step and returns it times 2^-29: a uniform variate in [0, 1].
VORCU_HD float dpr32_randf(int* s);
/// Advances the state two steps and returns a standard normal variate (Box-Muller, cosine branch).
VORCU_HD float dpr32_randnf(int* s);

/// Advances a dpr64 state one step: s = (s * 1201633 + 1) mod (2^32 - 1), in [0, 4294967294].
VORCU_HD void dpr64_nextseed(long* s);
/// Advances the state one step and returns it divided by 4294967294: a uniform variate in [0, 1].
VORCU_HD double dpr64_randd(long* s);
/// Advances the state one step and returns it, rounded to float, times 2^-32: in [0, 1].
VORCU_HD float dpr64_randf(long* s);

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
