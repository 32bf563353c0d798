// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the integer functions of device code, with the GPU's results bit for
/// bit: min and max with CUDA's overloads, the 24-bit and high-half products, bit
/// counts, byte permutes, funnel shifts, absolute differences and halving additions.

#include <cmath>
#include <cstdint>

namespace hostcuda::detail {
/// The high half of an unsigned 64 by 64 bit product, on any host.
inline std::uint64_t umul64_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}
}  // namespace hostcuda::detail

/// min and max with CUDA's overloads: a pair of one signedness compares as that type;
/// a signed and an unsigned argument of one width compare as unsigned; float and double
/// follow fminf/fmin (a NaN argument gives the other one), and a mixed pair is double.
inline int min(int a, int b) { return a < b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int min(int a, unsigned int b) { return min(static_cast<unsigned>(a), b); }
inline unsigned int min(unsigned int a, int b) { return min(a, static_cast<unsigned>(b)); }
inline long min(long a, long b) { return a < b ? a : b; }
inline unsigned long min(unsigned long a, unsigned long b) { return a < b ? a : b; }
inline unsigned long min(long a, unsigned long b) { return min(static_cast<unsigned long>(a), b); }
inline unsigned long min(unsigned long a, long b) { return min(a, static_cast<unsigned long>(b)); }
inline long long min(long long a, long long b) { return a < b ? a : b; }
inline unsigned long long min(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
inline unsigned long long min(long long a, unsigned long long b) { return min(static_cast<unsigned long long>(a), b); }
inline unsigned long long min(unsigned long long a, long long b) { return min(a, static_cast<unsigned long long>(b)); }
inline float min(float a, float b) { return std::fmin(a, b); }
inline double min(double a, double b) { return std::fmin(a, b); }
inline double min(float a, double b) { return std::fmin(static_cast<double>(a), b); }
inline double min(double a, float b) { return std::fmin(a, static_cast<double>(b)); }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline unsigned int max(int a, unsigned int b) { return max(static_cast<unsigned>(a), b); }
inline unsigned int max(unsigned int a, int b) { return max(a, static_cast<unsigned>(b)); }
inline long max(long a, long b) { return a > b ? a : b; }
inline unsigned long max(unsigned long a, unsigned long b) { return a > b ? a : b; }
inline unsigned long max(long a, unsigned long b) { return max(static_cast<unsigned long>(a), b); }
inline unsigned long max(unsigned long a, long b) { return max(a, static_cast<unsigned long>(b)); }
inline long long max(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long max(unsigned long long a, unsigned long long b) { return a > b ? a : b; }
inline unsigned long long max(long long a, unsigned long long b) { return max(static_cast<unsigned long long>(a), b); }
inline unsigned long long max(unsigned long long a, long long b) { return max(a, static_cast<unsigned long long>(b)); }
inline float max(float a, float b) { return std::fmax(a, b); }
inline double max(double a, double b) { return std::fmax(a, b); }
inline double max(float a, double b) { return std::fmax(static_cast<double>(a), b); }
inline double max(double a, float b) { return std::fmax(a, static_cast<double>(b)); }

/// The named forms of min and max for one type each.
inline unsigned int umin(unsigned int a, unsigned int b) { return min(a, b); }
inline unsigned int umax(unsigned int a, unsigned int b) { return max(a, b); }
inline long long llmin(long long a, long long b) { return min(a, b); }
inline long long llmax(long long a, long long b) { return max(a, b); }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return min(a, b); }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return max(a, b); }

/// The low 32 bits of the product of the low 24 bits of x and y (signed: bit 23 is the
/// sign; unsigned: the top 8 bits are ignored).
inline int __mul24(int x, int y) {
  const auto low24 = [](int v) {  // sign-extended from bit 23
    const std::uint32_t u = static_cast<std::uint32_t>(v) & 0xFFFFFFu;
    return static_cast<std::int64_t>(u) - (u & 0x800000u ? 0x1000000 : 0);
  };
  return static_cast<int>(static_cast<std::uint32_t>(low24(x) * low24(y)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) { return (x & 0xFFFFFFu) * (y & 0xFFFFFFu); }

/// The high 32 bits of a 32 by 32 bit product, and the high 64 bits of a 64 by 64 bit one.
inline int __mulhi(int x, int y) {
  return static_cast<int>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x) * y) >> 32);
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
  return static_cast<unsigned>(static_cast<std::uint64_t>(x) * y >> 32);
}
inline long long __mul64hi(long long x, long long y) {
  // The signed high half is the unsigned one less each operand where the other is negative.
  const std::uint64_t ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
  std::uint64_t high = hostcuda::detail::umul64_high(ux, uy);
  if (x < 0) high -= uy;
  if (y < 0) high -= ux;
  return static_cast<long long>(high);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return hostcuda::detail::umul64_high(x, y);
}

/// Bit counts: set bits, leading zeros (32 or 64 for 0), the 1-based position of the
/// lowest set bit (0 for 0), and the bits reversed.
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline unsigned int __brev(unsigned int x) {
  x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
  x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
  x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
  return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
  return static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32 |
         __brev(static_cast<unsigned>(x >> 32));
}

/// Four bytes picked from the eight of y:x (x holds bytes 0 to 3) by the low three bits
/// of each of the four low nibbles of s.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(y) << 32 | x;
  unsigned int r = 0;
  for (unsigned n = 0; n < 4; ++n) r |= static_cast<unsigned>(bytes >> 8 * (s >> 4 * n & 7u) & 0xFFu) << 8 * n;
  return r;
}

/// Funnel shifts of the 64 bits hi:lo: left, returning the high word, or right, returning
/// the low word; by the shift modulo 32, or by the shift clamped to 32 (the c forms).
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned>(v << (shift < 32 ? shift : 32) >> 32);
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned>(v >> (shift < 32 ? shift : 32));
}
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
  return __funnelshift_lc(lo, hi, shift & 31u);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
  return __funnelshift_rc(lo, hi, shift & 31u);
}

/// |x - y| + z, modulo 2^32.
inline unsigned int __sad(int x, int y, unsigned int z) {
  const std::int64_t d = static_cast<std::int64_t>(x) - y;
  return static_cast<unsigned>(d < 0 ? -d : d) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) { return (x > y ? x - y : y - x) + z; }

/// (x + y) >> 1 and (x + y + 1) >> 1 without overflow of the sum.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<std::int64_t>(x) + y) >> 1); }
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<std::int64_t>(x) + y + 1) >> 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
  return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
  return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y + 1) >> 1);
}
