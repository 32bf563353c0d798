#pragma once
// The dpr32 and dpr64 steps and uniform draws as inline host-and-device functions.
// vorcu_random builds its exported generator functions on them, and the random fills
// of vorcuarray_dops call them in their per-element loops, which must inline them to
// vectorise. Private to the library's sources: not installed, not part of the API.

#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

// Generator constants; integral constexpr values are usable in device code as well.
constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912;  // 2^29
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295;  // 2^32 - 1, not 2^32

// 2^29 divides 2^32, so the low 29 bits of the wrapped unsigned product are the
// non-negative residue; unsigned arithmetic keeps the wrap well defined.
VORCU_HD inline int dpr32_step(int s) {
  unsigned v = static_cast<unsigned>(s) * static_cast<unsigned>(dpr32_mult) + 1u;
  return static_cast<int>(v & static_cast<unsigned>(dpr32_mod - 1));
}

// The product wraps in 64 bits (unsigned, then reinterpreted) before the truncating
// remainder; for large magnitudes the wrap changes the residue.
VORCU_HD inline long dpr64_step(long s) {
  unsigned long v = static_cast<unsigned long>(s) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;
  long r = static_cast<long>(v) % random_dpr64_mod;
  return r < 0 ? r + random_dpr64_mod : r;
}

// Advance the state one step and return the new state as a float variate in [0, 1].
VORCU_HD inline float dpr32_uniform(int& s) {
  s = dpr32_step(s);
  return static_cast<float>(s) * 0x1p-29f;
}
VORCU_HD inline float dpr64_uniform(long& s) {
  s = dpr64_step(s);
  return static_cast<float>(s) * 0x1p-32f;
}

}  // namespace dudezoz
