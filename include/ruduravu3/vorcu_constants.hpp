#pragma once
/// The library's nine shared constants: launch defaults and floating-point values.
/// Each has internal linkage, so every module carries its own copy with the same bits,
/// and each is a constant expression, usable in host and device code alike.

namespace dudezoz {

/// Default number of thread blocks in a kernel launch.
constexpr int vorcu_defnblocks = 256;
/// Default number of threads per block.
constexpr int vorcu_defnthreads = 512;
/// Declared default number of host threads; the library starts none.
constexpr int vorcu_defcputhreads = 8;

/// Quiet NaN, sign bit clear (0x7FF8000000000000).
constexpr double nan = __builtin_nan("");
/// Quiet NaN, sign bit clear (0x7FC00000).
constexpr float fnan = __builtin_nanf("");
/// Positive infinity (0x7FF0000000000000).
constexpr double inf = __builtin_huge_val();
/// Positive infinity (0x7F800000).
constexpr float finf = __builtin_huge_valf();
/// The library's pi: one unit in the last place above the double nearest to pi
/// (0x400921FB54442D19). Every computation that uses pi uses this value.
constexpr double pi = 3.1415926535897936;
/// The float nearest to pi (0x40490FDB).
constexpr float pif = 3.14159265358979f;

}  // namespace dudezoz
