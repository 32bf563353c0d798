// SPDX-License-Identifier: Apache-2.0
#pragma once
// Single-precision logarithm, square root and cosine for the per-element code of the
// library's grid-stride bodies. Under nvcc they are the device math library's logf,
// sqrtf and cosf. On the host backend they are hostcuda's forms, which the compiler
// vectorises: the logarithm within 1 ulp over every float, the cosine within 2 ulps for
// |x| <= 64 only (NaN beyond), the square root the hardware's, exact. That limited
// cosine is why these stay private to the library. The narrower forms give the same
// bits in fewer operations where the caller knows its arguments' range.

#include <math.h>

#include <ruduravu3/vorcu_runtime.hpp>
#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/simd_math.hpp>
#endif

namespace dudezoz {

VORCU_HD inline float vorcu_simd_logf(float x) {
#if defined(RUDURAVU3_HOST_BACKEND)
  return ::hostcuda::simd_logf(x);
#else
  return ::logf(x);
#endif
}
VORCU_HD inline float vorcu_simd_sqrtf(float x) {
#if defined(RUDURAVU3_HOST_BACKEND)
  return ::hostcuda::simd_sqrtf(x);
#else
  return ::sqrtf(x);
#endif
}
VORCU_HD inline float vorcu_simd_cosf(float x) {
#if defined(RUDURAVU3_HOST_BACKEND)
  return ::hostcuda::simd_cosf(x);
#else
  return ::cosf(x);
#endif
}

/// logf for ±0 and positive normal finite arguments only.
VORCU_HD inline float vorcu_simd_logf_zero_or_normal(float x) {
#if defined(RUDURAVU3_HOST_BACKEND)
  return ::hostcuda::simd_logf_zero_or_normal(x);
#else
  return ::logf(x);
#endif
}
/// cosf for 0 <= x <= 7 only.
VORCU_HD inline float vorcu_simd_cosf_turn(float x) {
#if defined(RUDURAVU3_HOST_BACKEND)
  return ::hostcuda::simd_cosf_turn(x);
#else
  return ::cosf(x);
#endif
}

}  // namespace dudezoz
