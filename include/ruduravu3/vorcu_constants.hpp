// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// The library's nine shared constants: launch defaults and floating-point values.
/// Each has internal linkage, so every module carries its own copy with the same bits,
/// and each is a constant expression, usable in host and device code alike, by value
/// and by reference (bound to a `const T&` operand, its address taken).

#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// Default number of thread blocks in a kernel launch.
VORCU_HD_CONSTEXPR int vorcu_defnblocks = 256;
/// Default number of threads per block.
VORCU_HD_CONSTEXPR int vorcu_defnthreads = 512;
/// Declared default number of host threads; the library starts none.
VORCU_HD_CONSTEXPR int vorcu_defcputhreads = 8;

/// Quiet NaN, sign bit clear (0x7FF8000000000000).
VORCU_HD_CONSTEXPR double nan = __builtin_nan("");
/// Quiet NaN, sign bit clear (0x7FC00000).
VORCU_HD_CONSTEXPR float fnan = __builtin_nanf("");
/// Positive infinity (0x7FF0000000000000).
VORCU_HD_CONSTEXPR double inf = __builtin_huge_val();
/// Positive infinity (0x7F800000).
VORCU_HD_CONSTEXPR float finf = __builtin_huge_valf();
/// The library's pi: one unit in the last place above the double nearest to pi
/// (0x400921FB54442D19). Every computation that uses pi uses this value.
VORCU_HD_CONSTEXPR double pi = 3.1415926535897936;
/// The float nearest to pi (0x40490FDB).
VORCU_HD_CONSTEXPR float pif = 3.14159265358979f;

}  // namespace dudezoz
