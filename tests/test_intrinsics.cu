// SPDX-License-Identifier: Apache-2.0
// The functions of device code, run in kernels over edge values and checked against CPU
// references: the integer functions, conversions and bit casts bit for bit, the math
// functions within the GPU's documented error bounds, the cache-policy loads and stores,
// the clocks, the math constants, and __trap.

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <math_constants.h>
#include <ruduravu3/vorcu_runtime.hpp>

#include "support/device_test.hpp"

namespace {

using Intrinsics = test_support::DeviceTest;

// Managed memory of n elements, followed by one sentinel element.
template <class T>
class managed {
 public:
  explicit managed(std::size_t n, T fill = T()) : n_(n) {
    EXPECT_EQ(cudaMallocManaged(&p_, (n + 1) * sizeof(T)), cudaSuccess);
    for (std::size_t i = 0; i <= n; ++i) p_[i] = fill;
    std::memset(static_cast<void*>(p_ + n), 0xA5, sizeof(T));
  }
  managed(const std::vector<T>& v) : managed(v.size()) {
    for (std::size_t i = 0; i < v.size(); ++i) p_[i] = v[i];
  }
  ~managed() { cudaFree(p_); }
  managed(const managed&) = delete;
  managed& operator=(const managed&) = delete;
  T* get() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }
  bool sentinel_intact() const {
    unsigned char expected[sizeof(T)];
    std::memset(expected, 0xA5, sizeof(T));
    return std::memcmp(p_ + n_, expected, sizeof(T)) == 0;
  }

 private:
  std::size_t n_;
  T* p_ = nullptr;
};

template <class T>
std::uint64_t bits(T v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}

// Distance in units in the last place between two finite floats of one type.
template <class F>
double ulps(F got, long double want) {
  if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want) ? 0 : 1e30;
  if (std::isinf(want) || std::isinf(got)) return got == want ? 0 : 1e30;
  const long double w =
      std::fabs(want) < std::numeric_limits<F>::min() ? std::numeric_limits<F>::min() : std::fabs(want);
  int e;
  std::frexp(w, &e);
  const long double ulp = std::ldexp(1.0L, e - std::numeric_limits<F>::digits);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

// ---- 32-bit integer functions over every pair of edge values

const unsigned edge32[] = {0u,          1u,          2u,          3u,          0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                           0xFFFFFFFFu, 0xFFFFFFFEu, 0x00800000u, 0x00FFFFFFu, 0x01000000u, 0x12345678u, 0xFEDCBA98u};
constexpr int n32 = sizeof edge32 / sizeof edge32[0];
constexpr int int_results = 24;

__global__ void integer32_kf(const unsigned* v, unsigned* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n * n) return;
  const unsigned a = v[i / n], b = v[i % n];
  const int sa = static_cast<int>(a), sb = static_cast<int>(b);
  unsigned* r = out + i * int_results;
  r[0] = static_cast<unsigned>(min(sa, sb));
  r[1] = static_cast<unsigned>(max(sa, sb));
  r[2] = min(sa, b);  // mixed: compared as unsigned
  r[3] = max(a, sb);
  r[4] = umin(a, b);
  r[5] = umax(a, b);
  r[6] = static_cast<unsigned>(__mul24(sa, sb));
  r[7] = __umul24(a, b);
  r[8] = static_cast<unsigned>(__mulhi(sa, sb));
  r[9] = __umulhi(a, b);
  r[10] = __sad(sa, sb, 7u);
  r[11] = __usad(a, b, 0xFFFFFFF0u);
  r[12] = static_cast<unsigned>(__hadd(sa, sb));
  r[13] = static_cast<unsigned>(__rhadd(sa, sb));
  r[14] = __uhadd(a, b);
  r[15] = __urhadd(a, b);
  r[16] = __byte_perm(a, b, b);  // the selector's high bits and nibbles must be ignored
  r[17] = __funnelshift_l(a, b, b % 70u);
  r[18] = __funnelshift_lc(a, b, b % 70u);
  r[19] = __funnelshift_r(a, b, b % 70u);
  r[20] = __funnelshift_rc(a, b, b % 70u);
  r[21] = static_cast<unsigned>(__popc(a));
  r[22] = static_cast<unsigned>(__clz(sa)) | static_cast<unsigned>(__ffs(sa)) << 8;
  r[23] = __brev(a);
}

std::vector<unsigned> integer32_reference(unsigned a, unsigned b) {
  const std::int64_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b);
  const auto s24 = [](unsigned v) -> std::int64_t {
    return (v & 0x800000u) ? std::int64_t(v & 0xFFFFFFu) - 0x1000000 : v & 0xFFFFFFu;
  };
  const auto perm = [](unsigned x, unsigned y, unsigned s) {
    unsigned char in[8];
    for (int k = 0; k < 4; ++k) in[k] = x >> 8 * k & 0xFF, in[k + 4] = y >> 8 * k & 0xFF;
    unsigned r = 0;
    for (int k = 0; k < 4; ++k) r |= unsigned(in[(s >> 4 * k) & 7]) << 8 * k;
    return r;
  };
  const auto funnel = [](unsigned lo, unsigned hi, unsigned sh, bool left) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(hi) << 32 | lo) << 32;  // room both ways
    return left ? static_cast<unsigned>(v << sh >> 64) : static_cast<unsigned>(v >> sh >> 32);
  };
  const unsigned sh = b % 70u;
  unsigned clz = 0, ffs = 0, brev = 0;
  for (int k = 31; k >= 0 && !(a >> k & 1u); --k) ++clz;
  for (int k = 0; k < 32; ++k)
    if (a >> k & 1u) {
      ffs = k + 1;
      break;
    }
  for (int k = 0; k < 32; ++k) brev |= (a >> k & 1u) << (31 - k);
  const std::int64_t d = sa - sb;
  return {static_cast<unsigned>(sa < sb ? sa : sb),
          static_cast<unsigned>(sa > sb ? sa : sb),
          a < b ? a : b,
          a > b ? a : b,
          a < b ? a : b,
          a > b ? a : b,
          static_cast<unsigned>(s24(a) * s24(b)),
          (a & 0xFFFFFFu) * (b & 0xFFFFFFu),
          static_cast<unsigned>(static_cast<std::uint64_t>(sa * sb) >> 32),
          static_cast<unsigned>(std::uint64_t(a) * b >> 32),
          static_cast<unsigned>(d < 0 ? -d : d) + 7u,
          (a > b ? a - b : b - a) + 0xFFFFFFF0u,
          static_cast<unsigned>(static_cast<std::int32_t>((sa + sb) >> 1)),
          static_cast<unsigned>(static_cast<std::int32_t>((sa + sb + 1) >> 1)),
          static_cast<unsigned>((std::uint64_t(a) + b) / 2),
          static_cast<unsigned>((std::uint64_t(a) + b + 1) / 2),
          perm(a, b, b),
          funnel(a, b, sh & 31u, true),
          funnel(a, b, sh < 32 ? sh : 32, true),
          funnel(a, b, sh & 31u, false),
          funnel(a, b, sh < 32 ? sh : 32, false),
          static_cast<unsigned>(__builtin_popcount(a)),
          clz | ffs << 8,
          brev};
}

TEST_F(Intrinsics, ThirtyTwoBitIntegerFunctionsMatchTheReferenceOnEveryPairOfEdgeValues) {
  managed<unsigned> v(std::vector<unsigned>(edge32, edge32 + n32));
  managed<unsigned> out(n32 * n32 * int_results);
  dudezoz::vorcu_launch(integer32_kf, (n32 * n32 + 63) / 64, 64, v.get(), out.get(), n32);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n32 * n32; ++i) {
    const std::vector<unsigned> want = integer32_reference(edge32[i / n32], edge32[i % n32]);
    for (int k = 0; k < int_results; ++k)
      EXPECT_EQ(out[i * int_results + k], want[k])
          << "function " << k << " of " << std::hex << edge32[i / n32] << ", " << edge32[i % n32];
  }
  EXPECT_TRUE(out.sentinel_intact());
}

// ---- 64-bit integer functions

const unsigned long long edge64[] = {0ull,
                                     1ull,
                                     0xFFFFFFFFFFFFFFFFull,
                                     0x8000000000000000ull,
                                     0x7FFFFFFFFFFFFFFFull,
                                     0x00000000FFFFFFFFull,
                                     0x0000000100000000ull,
                                     0x123456789ABCDEF0ull};
constexpr int n64 = sizeof edge64 / sizeof edge64[0];
constexpr int ll_results = 11;

__global__ void integer64_kf(const unsigned long long* v, unsigned long long* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n * n) return;
  const unsigned long long a = v[i / n], b = v[i % n];
  const long long sa = static_cast<long long>(a), sb = static_cast<long long>(b);
  unsigned long long* r = out + i * ll_results;
  r[0] = static_cast<unsigned long long>(llmin(sa, sb));
  r[1] = static_cast<unsigned long long>(llmax(sa, sb));
  r[2] = ullmin(a, b);
  r[3] = ullmax(a, b);
  r[4] = min(sa, b);  // mixed: compared as unsigned
  r[5] = static_cast<unsigned long long>(__mul64hi(sa, sb));
  r[6] = __umul64hi(a, b);
  r[7] = static_cast<unsigned long long>(__popcll(a));
  r[8] = static_cast<unsigned long long>(__clzll(sa));
  r[9] = static_cast<unsigned long long>(__ffsll(sa));
  r[10] = __brevll(a);
}

TEST_F(Intrinsics, SixtyFourBitIntegerFunctionsMatchTheReferenceOnEveryPairOfEdgeValues) {
  managed<unsigned long long> v(std::vector<unsigned long long>(edge64, edge64 + n64));
  managed<unsigned long long> out(n64 * n64 * ll_results);
  dudezoz::vorcu_launch(integer64_kf, 1, n64 * n64, v.get(), out.get(), n64);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n64 * n64; ++i) {
    const unsigned long long a = edge64[i / n64], b = edge64[i % n64];
    const long long sa = static_cast<long long>(a), sb = static_cast<long long>(b);
    unsigned long long clz = 0, ffs = 0, brev = 0;
    for (int k = 63; k >= 0 && !(a >> k & 1u); --k) ++clz;
    for (int k = 63; k >= 0; --k)
      if (a >> k & 1u) ffs = k + 1;
    for (int k = 0; k < 64; ++k) brev |= (a >> k & 1u) << (63 - k);
    const unsigned long long want[ll_results] = {
        static_cast<unsigned long long>(sa < sb ? sa : sb),
        static_cast<unsigned long long>(sa > sb ? sa : sb),
        a < b ? a : b,
        a > b ? a : b,
        a < b ? a : b,
        static_cast<unsigned long long>(static_cast<__int128>(sa) * sb >> 64),
        static_cast<unsigned long long>(static_cast<unsigned __int128>(a) * b >> 64),
        static_cast<unsigned long long>(__builtin_popcountll(a)),
        clz,
        ffs,
        brev};
    for (int k = 0; k < ll_results; ++k)
      EXPECT_EQ(out[i * ll_results + k], want[k]) << "function " << k << " of " << std::hex << a << ", " << b;
  }
  EXPECT_TRUE(out.sentinel_intact());
}

// ---- conversions in the four rounding modes, against the host's FPU set to each mode

const float float_edges[] = {0.0f,           -0.0f,          0.5f,           1.5f,
                             2.5f,           -0.5f,          -1.5f,          -2.5f,
                             1.0f,           -1.0f,          0x1p-149f,      -0x1p-149f,
                             0x1p-126f,      8388607.5f,     16777215.0f,    2147483520.0f,
                             2147483648.0f,  -2147483648.0f, -2147483904.0f, 4294967040.0f,
                             4294967296.0f,  9.2233715e18f,  9.223372e18f,   -9.223372e18f,
                             -9.2233730e18f, 1.8446743e19f,  1.8446744e19f,  3.0e38f,
                             -3.0e38f,       INFINITY,       -INFINITY,      NAN};
constexpr int nfe = sizeof float_edges / sizeof float_edges[0];
const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

__global__ void float_to_integer_kf(const float* x, const double* dx, long long* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const float f = x[i];
  const double d = dx[i];
  long long* r = out + i * 32;
  const long long v[32] = {__float2int_rn(f),
                           __float2int_rz(f),
                           __float2int_ru(f),
                           __float2int_rd(f),
                           __float2uint_rn(f),
                           __float2uint_rz(f),
                           __float2uint_ru(f),
                           __float2uint_rd(f),
                           __float2ll_rn(f),
                           __float2ll_rz(f),
                           __float2ll_ru(f),
                           __float2ll_rd(f),
                           static_cast<long long>(__float2ull_rn(f)),
                           static_cast<long long>(__float2ull_rz(f)),
                           static_cast<long long>(__float2ull_ru(f)),
                           static_cast<long long>(__float2ull_rd(f)),
                           __double2int_rn(d),
                           __double2int_rz(d),
                           __double2int_ru(d),
                           __double2int_rd(d),
                           __double2uint_rn(d),
                           __double2uint_rz(d),
                           __double2uint_ru(d),
                           __double2uint_rd(d),
                           __double2ll_rn(d),
                           __double2ll_rz(d),
                           __double2ll_ru(d),
                           __double2ll_rd(d),
                           static_cast<long long>(__double2ull_rn(d)),
                           static_cast<long long>(__double2ull_rz(d)),
                           static_cast<long long>(__double2ull_ru(d)),
                           static_cast<long long>(__double2ull_rd(d))};
  for (int k = 0; k < 32; ++k) r[k] = v[k];
}

// x rounded in the FPU's mode, then saturated into [lo, hi]; NaN gives `nan`.
long long saturated(long double x, int mode, long double lo, long double hi, long long nan, bool is_unsigned) {
  if (std::isnan(x)) return nan;
  std::fesetround(mode);
  volatile long double in = x;
  const long double r = std::nearbyint(in);
  std::fesetround(FE_TONEAREST);
  if (r < lo) return static_cast<long long>(lo);
  if (r > hi)
    return is_unsigned ? static_cast<long long>(static_cast<unsigned long long>(hi)) : static_cast<long long>(hi);
  return is_unsigned ? static_cast<long long>(static_cast<unsigned long long>(r)) : static_cast<long long>(r);
}

TEST_F(Intrinsics, FloatAndDoubleToIntegerConversionsRoundInTheirModeSaturateAndMapNaN) {
  std::vector<float> f(float_edges, float_edges + nfe);
  std::vector<double> d;
  for (float x : f) d.push_back(x);
  // Doubles that floats cannot hold: just inside and outside the 32-bit ranges.
  for (double x : {2147483647.4, 2147483647.5, -2147483648.5, -2147483648.4, 4294967295.5, -0.4, 0.5000000000000001})
    f.push_back(0.0f), d.push_back(x);
  const int n = static_cast<int>(f.size());
  managed<float> in_f(f);
  managed<double> in_d(d);
  managed<long long> out(n * 32);
  dudezoz::vorcu_launch(float_to_integer_kf, 1, n, in_f.get(), in_d.get(), out.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const long double i32[2] = {-2147483648.0L, 2147483647.0L}, u32[2] = {0, 4294967295.0L};
  const long double i64[2] = {-9223372036854775808.0L, 9223372036854775807.0L}, u64[2] = {0, 18446744073709551615.0L};
  const long long top = static_cast<long long>(0x8000000000000000ull);
  for (int i = 0; i < n; ++i)
    for (int source = 0; source < 2; ++source) {
      const long double x = source == 0 ? f[i] : d[i];
      for (int m = 0; m < 4; ++m) {
        const long long* r = &out[i * 32 + source * 16 + m];
        EXPECT_EQ(r[0], saturated(x, modes[m], i32[0], i32[1], 0, false)) << x << " int mode " << m;
        EXPECT_EQ(static_cast<unsigned>(r[4]), static_cast<unsigned>(saturated(x, modes[m], u32[0], u32[1], 0, true)))
            << x << " uint mode " << m;
        EXPECT_EQ(r[8], saturated(x, modes[m], i64[0], i64[1], top, false)) << x << " ll mode " << m;
        EXPECT_EQ(r[12], saturated(x, modes[m], u64[0], u64[1], top, true)) << x << " ull mode " << m;
      }
    }
  // A few rows written out, so that the reference itself is checked.
  EXPECT_EQ(out[2 * 32 + 0], 0);         // __float2int_rn(0.5): to even
  EXPECT_EQ(out[4 * 32 + 0], 2);         // __float2int_rn(2.5)
  EXPECT_EQ(out[10 * 32 + 2], 1);        // __float2int_ru(smallest subnormal)
  EXPECT_EQ(out[11 * 32 + 3], -1);       // __float2int_rd(-smallest subnormal)
  EXPECT_EQ(out[5 * 32 + 5], 0);         // __float2uint_rz(-0.5)
  EXPECT_EQ(out[31 * 32 + 0], 0);        // __float2int_rn(NaN)
  EXPECT_EQ(out[31 * 32 + 8], top);      // __float2ll_rn(NaN)
  EXPECT_EQ(out[29 * 32 + 0], INT_MAX);  // __float2int_rn(inf)
  EXPECT_EQ(out[30 * 32 + 12], 0);       // __float2ull_rn(-inf)
  EXPECT_TRUE(out.sentinel_intact());
}

__global__ void to_floating_kf(const long long* x, const double* dx, float* outf, double* outd, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const long long s = x[i];
  const unsigned long long u = static_cast<unsigned long long>(s);
  const int si = static_cast<int>(s);
  const unsigned ui = static_cast<unsigned>(s);
  const double d = dx[i];
  float* f = outf + i * 20;
  const float fv[20] = {__int2float_rn(si),   __int2float_rz(si),   __int2float_ru(si),   __int2float_rd(si),
                        __uint2float_rn(ui),  __uint2float_rz(ui),  __uint2float_ru(ui),  __uint2float_rd(ui),
                        __ll2float_rn(s),     __ll2float_rz(s),     __ll2float_ru(s),     __ll2float_rd(s),
                        __ull2float_rn(u),    __ull2float_rz(u),    __ull2float_ru(u),    __ull2float_rd(u),
                        __double2float_rn(d), __double2float_rz(d), __double2float_ru(d), __double2float_rd(d)};
  for (int k = 0; k < 20; ++k) f[k] = fv[k];
  double* o = outd + i * 10;
  const double dv[10] = {__ll2double_rn(s),   __ll2double_rz(s),   __ll2double_ru(s),  __ll2double_rd(s),
                         __ull2double_rn(u),  __ull2double_rz(u),  __ull2double_ru(u), __ull2double_rd(u),
                         __int2double_rn(si), __uint2double_rn(ui)};
  for (int k = 0; k < 10; ++k) o[k] = dv[k];
}

// The host's conversion in a rounding mode. An unsigned 64-bit integer goes through a long
// double, which holds it exactly: clang converts it straight with a sequence that is right
// only in the default mode (0 comes out as -0.0 rounding down).
template <class F, class X>
F in_mode(X x, int mode) {
  std::fesetround(mode);
  volatile X in = x;
  volatile long double wide = std::is_same_v<X, unsigned long long> ? static_cast<long double>(in) : 0.0L;
  const volatile F r = std::is_same_v<X, unsigned long long> ? static_cast<F>(wide) : static_cast<F>(in);
  std::fesetround(FE_TONEAREST);
  return r;
}

TEST_F(Intrinsics, IntegerAndDoubleToFloatingConversionsRoundInTheirMode) {
  const std::vector<long long> ints = {0,
                                       1,
                                       -1,
                                       16777217,
                                       -16777217,
                                       16777219,
                                       0x7FFFFFFF,
                                       INT_MIN,
                                       0x7FFFFFC1,
                                       static_cast<long long>(0xFFFFFFFFull),
                                       (1ll << 53) + 1,
                                       -(1ll << 53) - 1,
                                       LLONG_MAX,
                                       LLONG_MIN,
                                       static_cast<long long>(0xFFFFFFFFFFFFFFFFull),
                                       static_cast<long long>(0x8000008000000001ull),
                                       0x123456789ABCDEF};
  const std::vector<double> doubles = {
      0.0,      -0.0,      1.0 + 0x1p-30, -(1.0 + 0x1p-30), 1e-46,   -1e-46,   0x1.fffffffp-127, 3.5e38, -3.5e38, 1e300,
      INFINITY, -INFINITY, NAN,           0x1.000001p0,     1.0 / 3, -1.0 / 3, 65504.0};
  const int n = static_cast<int>(ints.size());
  ASSERT_EQ(doubles.size(), ints.size());
  managed<long long> in(ints);
  managed<double> in_d(doubles);
  managed<float> outf(n * 20);
  managed<double> outd(n * 10);
  dudezoz::vorcu_launch(to_floating_kf, 1, n, in.get(), in_d.get(), outf.get(), outd.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    const long long s = ints[i];
    for (int m = 0; m < 4; ++m) {
      const float* f = &outf[i * 20 + m];
      EXPECT_EQ(bits(f[0]), bits(in_mode<float>(static_cast<int>(s), modes[m]))) << s << " int mode " << m;
      EXPECT_EQ(bits(f[4]), bits(in_mode<float>(static_cast<unsigned>(s), modes[m]))) << s << " uint mode " << m;
      EXPECT_EQ(bits(f[8]), bits(in_mode<float>(s, modes[m]))) << s << " ll mode " << m;
      EXPECT_EQ(bits(f[12]), bits(in_mode<float>(static_cast<unsigned long long>(s), modes[m]))) << s << " ull " << m;
      EXPECT_EQ(bits(f[16]), bits(in_mode<float>(doubles[i], modes[m]))) << doubles[i] << " double mode " << m;
      const double* d = &outd[i * 10 + m];
      EXPECT_EQ(bits(d[0]), bits(in_mode<double>(s, modes[m]))) << s << " ll mode " << m;
      EXPECT_EQ(bits(d[4]), bits(in_mode<double>(static_cast<unsigned long long>(s), modes[m]))) << s << " ull " << m;
    }
    EXPECT_EQ(outd[i * 10 + 8], static_cast<double>(static_cast<int>(s)));
    EXPECT_EQ(outd[i * 10 + 9], static_cast<double>(static_cast<unsigned>(s)));
  }
  EXPECT_EQ(outf[0 * 20 + 16 + 1], 0.0f);
  EXPECT_EQ(outf[7 * 20 + 16 + 1], std::numeric_limits<float>::max());  // __double2float_rz(3.5e38)
  EXPECT_EQ(outf[4 * 20 + 8 + 2], -16777216.0f);                        // __ll2float_ru(-16777217)
  EXPECT_TRUE(outf.sentinel_intact() && outd.sentinel_intact());
}

// ---- bit casts

__global__ void bit_casts_kf(const double* x, unsigned long long* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const double d = x[i];
  const float f = static_cast<float>(d);
  unsigned long long* r = out + i * 6;
  r[0] = static_cast<unsigned>(__float_as_int(f));
  r[1] = __float_as_uint(f);
  r[2] = static_cast<unsigned long long>(__double_as_longlong(d));
  r[3] = static_cast<unsigned>(__double2hiint(d)) * 0x100000000ull + static_cast<unsigned>(__double2loint(d));
  r[4] = static_cast<unsigned long long>(__double_as_longlong(__hiloint2double(__double2hiint(d), __double2loint(d))));
  r[5] = __float_as_uint(__int_as_float(__float_as_int(f))) ^ __float_as_uint(__uint_as_float(__float_as_uint(f))) ^
         static_cast<unsigned long long>(__double_as_longlong(__longlong_as_double(__double_as_longlong(d))));
}

TEST_F(Intrinsics, BitCastsKeepEveryBitIncludingNaNPayloadsAndSignedZeros) {
  double payload;
  const std::uint64_t payload_bits = 0x7FF4000000000123ull;  // a signalling NaN with a payload
  std::memcpy(&payload, &payload_bits, sizeof payload);
  const std::vector<double> x = {0.0, -0.0, 1.0, -2.5, 0x1p-1074, 0x1p-149, INFINITY, -INFINITY, payload, 1e300};
  const int n = static_cast<int>(x.size());
  managed<double> in(x);
  managed<unsigned long long> out(n * 6);
  dudezoz::vorcu_launch(bit_casts_kf, 1, n, in.get(), out.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    const float f = static_cast<float>(x[i]);
    EXPECT_EQ(out[i * 6 + 0], bits(f)) << x[i];
    EXPECT_EQ(out[i * 6 + 1], bits(f)) << x[i];
    EXPECT_EQ(out[i * 6 + 2], bits(x[i])) << x[i];
    EXPECT_EQ(out[i * 6 + 3], bits(x[i])) << x[i];
    EXPECT_EQ(out[i * 6 + 4], bits(x[i])) << x[i];
    EXPECT_EQ(out[i * 6 + 5], bits(x[i])) << x[i];  // the two float terms cancel
  }
  EXPECT_TRUE(out.sentinel_intact());
}

// ---- floating-point functions: exact ones bit for bit, the others within the GPU's bounds

struct float_case {
  const char* name;
  int index;        // result slot written by the kernel
  double max_ulps;  // the GPU's documented error bound; 0: exact
};
constexpr int float_results = 16;

__global__ void float_functions_kf(const float* x, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const float v = x[i], w = x[(i + 1) % n];
  float* r = out + i * float_results;
  r[0] = __saturatef(v);
  r[1] = __frcp_rn(v);
  r[2] = __fsqrt_rn(v);
  r[3] = rsqrtf(v);
  r[4] = sinpif(v);
  r[5] = cospif(v);
  sincospif(v, &r[6], &r[7]);
  r[8] = exp10f(v);
  r[9] = normcdff(v);
  r[10] = erfcinvf(v);
  r[11] = rcbrtf(v);
  r[12] = norm3df(v, w, 0.5f);
  r[13] = rnorm3df(v, w, 0.5f);
  sincosf(v, &r[14], &r[15]);
}

// erfc^-1 by bisection in long double, for the reference.
long double erfc_inverse_reference(long double y) {
  if (!(y >= 0 && y <= 2)) return NAN;
  if (y == 0) return INFINITY;
  if (y == 2) return -INFINITY;
  if (y == 1) return 0;
  long double lo = -30, hi = 30;
  for (int i = 0; i < 200; ++i) {
    const long double mid = (lo + hi) / 2;
    (std::erfc(mid) > y ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST_F(Intrinsics, FloatFunctionsAreExactOrWithinTheGpuErrorBoundsOnEdgeValues) {
  const std::vector<float> x = {0.0f,   -0.0f,      1.0f,   -1.0f,      0.5f,   -0.5f,     1.5f,      2.0f,
                                0.25f,  1e-7f,      0.1f,   1.9999999f, 3.0f,   0x1p-149f, 0x1p-126f, 1e20f,
                                -1e20f, 8388609.0f, -37.5f, 12.0f,      1e-30f, INFINITY,  -INFINITY, NAN};
  const int n = static_cast<int>(x.size());
  managed<float> in(x);
  managed<float> out(n * float_results);
  dudezoz::vorcu_launch(float_functions_kf, 1, n, in.get(), out.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i < n; ++i) {
    const long double v = x[i], w = x[(i + 1) % n];
    // sin(pi v) and cos(pi v) from v reduced exactly, so that the integers give exact zeros.
    const long double t = v - 2 * std::nearbyint(v / 2);
    const long double sinpi =
        std::isinf(v) ? NAN : (t == std::nearbyint(t) ? std::copysign(0.0L, v) : std::sin(pi * t));
    const long double cospi = std::isinf(v) ? NAN : (std::fabs(t) == 0.5L ? 0.0L : std::cos(pi * t));
    const bool inf3 = std::isinf(v) || std::isinf(w);
    const long double norm = inf3 ? INFINITY : std::sqrt(v * v + w * w + 0.25L);
    const struct {
      float_case c;
      long double want;
    } cases[] = {
        {{"__saturatef", 0, 0}, std::isnan(v) ? 0.0L : std::fmin(std::fmax(v, 0.0L), 1.0L) + 0.0L},
        {{"__frcp_rn", 1, 0}, static_cast<float>(1.0L / v)},
        {{"__fsqrt_rn", 2, 0}, static_cast<float>(std::sqrt(v))},
        {{"rsqrtf", 3, 2}, 1.0L / std::sqrt(v)},
        {{"sinpif", 4, 1}, sinpi},
        {{"cospif", 5, 1}, cospi},
        {{"sincospif sine", 6, 1}, sinpi},
        {{"sincospif cosine", 7, 1}, cospi},
        {{"exp10f", 8, 2}, std::pow(10.0L, v)},
        {{"normcdff", 9, 5}, 0.5L * std::erfc(-v / std::sqrt(2.0L))},
        {{"erfcinvf", 10, 4}, erfc_inverse_reference(v)},
        {{"rcbrtf", 11, 1}, 1.0L / std::cbrt(v)},
        {{"norm3df", 12, 3}, norm},
        {{"rnorm3df", 13, 2}, 1.0L / norm},
        {{"sincosf sine", 14, 2}, std::sin(v)},
        {{"sincosf cosine", 15, 2}, std::cos(v)},
    };
    for (const auto& k : cases) {
      const float got = out[i * float_results + k.c.index];
      if (std::isnan(k.want))  // a GPU's NaN is 0x7FFFFFFF, the host's another: only NaN-ness is kept
        EXPECT_TRUE(std::isnan(got)) << k.c.name << "(" << x[i] << ") = " << got;
      else if (k.c.max_ulps == 0 || k.want == 0 || std::isinf(k.want))
        EXPECT_EQ(bits(got), bits(static_cast<float>(k.want))) << k.c.name << "(" << x[i] << ") = " << got;
      else
        EXPECT_LE(ulps(got, k.want), k.c.max_ulps) << k.c.name << "(" << x[i] << ") = " << got << ", not " << k.want;
    }
  }
  EXPECT_TRUE(out.sentinel_intact());
}

__global__ void fast_division_kf(const float* x, const float* y, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = __fdividef(x[i], y[i]), out[n + i] = fdividef(x[i], y[i]);
}

TEST_F(Intrinsics, FastDivisionByAHugeDivisorGivesZeroOrNaNAsOnAGpu) {
  const std::vector<float> x = {1.0f, -3.0f, 1e30f, INFINITY, 6.0f, 1.0f};
  const std::vector<float> y = {0x1.8p126f, 0x1.8p126f, -3e38f, 3e38f, 3.0f, 0x1p126f};
  const std::vector<float> want = {0.0f, -0.0f, -0.0f, NAN, 2.0f, 0x1p-126f};
  managed<float> in_x(x), in_y(y), out(2 * x.size());
  const int n = static_cast<int>(x.size());
  dudezoz::vorcu_launch(fast_division_kf, 1, n, in_x.get(), in_y.get(), out.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 2 * n; ++i) {
    if (std::isnan(want[i % n]))
      EXPECT_TRUE(std::isnan(out[i])) << x[i % n] << " / " << y[i % n];
    else
      EXPECT_EQ(bits(out[i]), bits(want[i % n])) << x[i % n] << " / " << y[i % n];
  }
  EXPECT_TRUE(out.sentinel_intact());
}

// ---- the cache-policy loads and stores move exactly their element

__global__ void cache_policies_kf(const float4* in, float4* out, const int* ints, int* int_out) {
  const int i = threadIdx.x;
  const float4 a = __ldg(&in[i]), b = __ldcg(&in[i]), c = __ldca(&in[i]), d = __ldcs(&in[i]);
  __stcg(&out[4 * i + 0], a);
  __stcs(&out[4 * i + 1], b);
  __stwt(&out[4 * i + 2], c);
  __stwb(&out[4 * i + 3], d);
  __stcs(&int_out[i], __ldlu(&ints[i]) + __ldcv(&ints[i]));
}

TEST_F(Intrinsics, CachePolicyLoadsAndStoresMoveExactlyTheirElement) {
  const int n = 8;
  managed<float4> in(n), out(4 * n, make_float4(-1, -1, -1, -1));
  managed<int> ints(n), int_out(n, -1);
  for (int i = 0; i < n; ++i) in[i] = make_float4(float(i), i + 0.25f, -float(i), 1e-40f), ints[i] = 1000 * i;
  dudezoz::vorcu_launch(cache_policies_kf, 1, n, in.get(), out.get(), ints.get(), int_out.get());
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 4 * n; ++i) EXPECT_EQ(std::memcmp(&out[i], &in[i / 4], sizeof(float4)), 0) << i;
  for (int i = 0; i < n; ++i) EXPECT_EQ(int_out[i], 2000 * i);
  EXPECT_TRUE(out.sentinel_intact() && int_out.sentinel_intact());
}

// ---- the clocks never go back within a thread, across a barrier and a sleep

__global__ void clocks_kf(int* backwards) {
  long long last64 = clock64();
  clock_t last = clock();
  for (int k = 0; k < 20; ++k) {
    if (k % 5 == 0) __syncthreads();
    if (k == 7) __nanosleep(2000);
    const long long now64 = clock64();
    const clock_t now = clock();
    if (now64 < last64 || now < last) atomicAdd(backwards, 1);
    last64 = now64;
    last = now;
  }
}

TEST_F(Intrinsics, ClocksAreMonotoneForEachThreadAcrossBarriersAndSleeps) {
  managed<int> backwards(1, 0);
  dudezoz::vorcu_launch(clocks_kf, 4, 64, backwards.get());
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(backwards[0], 0);
}

// ---- the math constants have the toolkit's values

__global__ void constants_kf(unsigned long long* out) {
  out[0] = __float_as_uint(CUDART_PI_F);
  out[1] = __float_as_uint(CUDART_INF_F);
  out[2] = __float_as_uint(CUDART_NAN_F);
  out[3] = __float_as_uint(CUDART_NEG_ZERO_F);
  out[4] = __float_as_uint(CUDART_MIN_DENORM_F);
  out[5] = static_cast<unsigned long long>(__double_as_longlong(CUDART_PI));
  out[6] = static_cast<unsigned long long>(__double_as_longlong(CUDART_PI_LO));
  out[7] = static_cast<unsigned long long>(__double_as_longlong(CUDART_NAN));
  out[8] = static_cast<unsigned long long>(__double_as_longlong(CUDART_MIN_DENORM));
  out[9] = static_cast<unsigned long long>(__double_as_longlong(CUDART_SQRT_HALF_LO));
  out[10] = __float_as_uint(CUDART_L2E_F) + CUDART_REMQUO_BITS_F;
  out[11] = static_cast<unsigned long long>(__double_as_longlong(CUDART_LN2_X_1075));
}

TEST_F(Intrinsics, MathConstantsHaveTheirValuesBitForBit) {
  managed<unsigned long long> out(12);
  dudezoz::vorcu_launch(constants_kf, 1, 1, out.get());
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const long double pi = 3.141592653589793238462643383279502884L;
  EXPECT_EQ(out[0], bits(static_cast<float>(pi)));
  EXPECT_EQ(out[1], 0x7F800000u);
  EXPECT_EQ(out[2], 0x7FFFFFFFu);
  EXPECT_EQ(out[3], 0x80000000u);
  EXPECT_EQ(out[4], 1u);
  EXPECT_EQ(out[5], bits(static_cast<double>(pi)));
  double lo;
  std::memcpy(&lo, &out[6], sizeof lo);
  EXPECT_EQ(lo, 1.2246467991473532e-16);  // pi - CUDART_PI, to 17 digits
  EXPECT_EQ(out[7], 0xFFF8000000000000ull);
  EXPECT_EQ(out[8], 1u);
  double sqrt_half_lo;
  std::memcpy(&sqrt_half_lo, &out[9], sizeof sqrt_half_lo);
  EXPECT_EQ(sqrt_half_lo, -4.833646656726457e-17);
  EXPECT_EQ(out[10], bits(static_cast<float>(1.0L / std::log(2.0L))) + 3);
  double ln2_1075;
  std::memcpy(&ln2_1075, &out[11], sizeof ln2_1075);
  EXPECT_EQ(ln2_1075, 745.1332191019412);
  EXPECT_TRUE(out.sentinel_intact());
}

// ---- __trap ends the launch with the GPU's error (host backend only: on a GPU the
// context would stay unusable for the rest of the test program)

#if defined(RUDURAVU3_HOST_BACKEND)
__global__ void trap_kf(int* ran, int trapping) {
  __brkpt();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i == trapping) __trap();
  atomicAdd(ran, 1);
}

TEST_F(Intrinsics, TrapEndsTheLaunchWithAStickyLaunchFailure) {
  int* ran = nullptr;
  ASSERT_EQ(cudaMallocManaged(&ran, sizeof *ran), cudaSuccess);
  *ran = 0;
  dudezoz::vorcu_launch(trap_kf, 8, 64, ran, -1);  // nobody traps: __brkpt has no effect
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(*ran, 512);
  *ran = 0;
  dudezoz::vorcu_launch(trap_kf, 8, 64, ran, 77);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorLaunchFailure);  // sticky
  EXPECT_LT(*ran, 512);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // frees `ran` and clears the fault, as on a GPU
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif

}  // namespace
