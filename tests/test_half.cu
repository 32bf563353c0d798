// SPDX-License-Identifier: Apache-2.0
// Half precision: every one of the 65536 values decodes as binary16 defines it and
// encodes back; conversions round at and beside every midpoint between neighbouring
// halves in each rounding mode; arithmetic rounds correctly at ties, overflow and
// subnormals.

#include <cuda_fp16.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ruduravu3/vorcu_runtime.hpp>
#include <vector>

#include "support/device_test.hpp"

namespace {

using HalfPrecision = test_support::DeviceTest;

// The value of binary16 bits b, decoded from the format's definition.
double binary16(unsigned b) {
  const int e = b >> 10 & 31, m = b & 1023;
  const double v = e == 0 ? std::ldexp(m, -24) : (e == 31 ? (m ? NAN : INFINITY) : std::ldexp(1024 + m, e - 25));
  return b & 0x8000 ? -v : v;
}

__global__ void decode_encode_kf(float* value, unsigned short* back, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  value[i] = __half2float(__ushort_as_half(static_cast<unsigned short>(i)));
  back[i] = __half_as_ushort(__float2half(value[i]));
}

TEST_F(HalfPrecision, EveryHalfDecodesAsDefinedAndEncodesBackToItself) {
  const int n = 65536;
  float* value;
  unsigned short* back;
  ASSERT_EQ(cudaMallocManaged(&value, n * sizeof *value), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&back, n * sizeof *back), cudaSuccess);
  dudezoz::vorcu_launch(decode_encode_kf, n / 256, 256, value, back, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int wrong = 0;
  for (int b = 0; b < n && wrong < 10; ++b) {
    const double want = binary16(b);
    const bool nan = std::isnan(want);
    if (nan ? !std::isnan(value[b]) : (value[b] != want || std::signbit(value[b]) != std::signbit(want))) {
      ADD_FAILURE() << std::hex << b << " decodes to " << value[b];
      ++wrong;
    }
    if (!nan && back[b] != b) {
      ADD_FAILURE() << std::hex << b << " encodes back to " << back[b];
      ++wrong;
    }
    if (nan && (back[b] & 0x7FFF) <= 0x7C00) {
      ADD_FAILURE() << std::hex << b << " is a NaN that encodes back to " << back[b];
      ++wrong;
    }
  }
  EXPECT_EQ(cudaFree(value), cudaSuccess);
  EXPECT_EQ(cudaFree(back), cudaSuccess);
}

// Probes between half i and i + 1: the midpoint and the floats just below and above it,
// and the floats just above i and just below i + 1, in each mode.
constexpr int probes = 5, modes = 4;

__global__ void round_kf(const float* x, unsigned short* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  out[modes * i + 0] = __half_as_ushort(__float2half_rn(x[i]));
  out[modes * i + 1] = __half_as_ushort(__float2half_rz(x[i]));
  out[modes * i + 2] = __half_as_ushort(__float2half_ru(x[i]));
  out[modes * i + 3] = __half_as_ushort(__float2half_rd(x[i]));
}

TEST_F(HalfPrecision, ConversionsFromFloatRoundAtAndBesideEveryMidpointInEachMode) {
  std::vector<float> x;
  std::vector<unsigned> lower;  // the half below each probe, by magnitude
  for (unsigned sign : {0u, 0x8000u})
    for (unsigned i = 0; i < 0x7BFF; ++i) {
      const float lo = static_cast<float>(binary16(sign | i)), hi = static_cast<float>(binary16(sign | (i + 1)));
      const float mid = (lo + hi) / 2, toward_hi = hi > lo ? INFINITY : -INFINITY;
      for (float p : {mid, std::nextafter(mid, toward_hi), std::nextafter(mid, -toward_hi),
                      std::nextafter(lo, toward_hi), std::nextafter(hi, -toward_hi)}) {
        x.push_back(p);
        lower.push_back(sign | i);
      }
    }
  const int n = static_cast<int>(x.size());
  float* in;
  unsigned short* out;
  ASSERT_EQ(cudaMallocManaged(&in, n * sizeof *in), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&out, modes * n * sizeof *out), cudaSuccess);
  std::memcpy(in, x.data(), n * sizeof *in);
  dudezoz::vorcu_launch(round_kf, (n + 255) / 256, 256, in, out, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int wrong = 0;
  for (int k = 0; k < n && wrong < 10; ++k) {
    const unsigned lo = lower[k], hi = lo + 1;
    const bool negative = (lo & 0x8000) != 0;
    const int probe = k % probes;
    // Nearest: the even one at the midpoint, else the nearer.
    const unsigned nearest = probe == 0 ? ((lo & 1) ? hi : lo) : (probe == 1 || probe == 4 ? hi : lo);
    const unsigned up = negative ? lo : hi, down = negative ? hi : lo;  // toward +inf and -inf
    const unsigned want[modes] = {nearest, lo, up, down};
    for (int m = 0; m < modes; ++m)
      if (out[modes * k + m] != want[m]) {
        ADD_FAILURE() << "mode " << m << " of " << x[k] << ": " << std::hex << out[modes * k + m] << ", not "
                      << want[m];
        ++wrong;
      }
  }
  EXPECT_EQ(cudaFree(in), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

__global__ void arithmetic_kf(const float* a, const float* b, unsigned short* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const __half x = __float2half(a[i]), y = __float2half(b[i]);
  out[6 * i + 0] = __half_as_ushort(__hadd(x, y));
  out[6 * i + 1] = __half_as_ushort(__hsub(x, y));
  out[6 * i + 2] = __half_as_ushort(__hmul(x, y));
  out[6 * i + 3] = __half_as_ushort(__hdiv(x, y));
  const __half2 p = __hadd2(__halves2half2(x, y), __halves2half2(y, x));
  out[6 * i + 4] = __half_as_ushort(__low2half(p)) ^ __half_as_ushort(__high2half(p));  // both the sum: 0
  out[6 * i + 5] = (__hlt(x, y) ? 1 : 0) | (__heq(x, y) ? 2 : 0) | (__hisnan(x) ? 4 : 0) | (__hisinf(y) != 0 ? 8 : 0);
}

TEST_F(HalfPrecision, ArithmeticRoundsCorrectlyAtTiesOverflowAndSubnormals) {
  struct row {
    float a, b;
    unsigned sum, difference, product, quotient, flags;
  };
  const float tiny = 0x1p-24f;  // the smallest subnormal half
  const row rows[] = {
      {1.0f, 0x1p-11f, 0x3C00, 0x3BFF, 0x1000, 0x6800, 0},    // 1 + half an ulp: the tie goes to even
      {1.0f, 0x1.8p-10f, 0x3C02, 0x3BFD, 0x1600, 0x6155, 0},  // 1 + 1.5 ulp rounds up
      {65504.0f, 16.0f, 0x7C00, 0x7BFE, 0x7C00, 0x6BFF, 0},   // 65520 overflows, 65488 ties to even
      {65504.0f, 8.0f, 0x7BFF, 0x7BFF, 0x7C00, 0x6FFF, 0},
      {tiny, 0.5f, 0x3800, 0xB800, 0x0000, 0x0002, 1},      // tiny * 0.5 ties to +0
      {tiny * 3, 0.5f, 0x3800, 0xB800, 0x0002, 0x0006, 1},  // 1.5 tiny ties to 2 tiny
      {-2.0f, 3.0f, 0x3C00, 0xC500, 0xC600, 0xB955, 1},
      {1.0f, 0.0f, 0x3C00, 0x3C00, 0x0000, 0x7C00, 0},
      {INFINITY, INFINITY, 0x7C00, 0x7FFF, 0x7C00, 0x7FFF, 2 | 8},
      {NAN, 1.0f, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 4},
  };
  const int n = sizeof rows / sizeof rows[0];
  float *a, *b;
  unsigned short* out;
  ASSERT_EQ(cudaMallocManaged(&a, n * sizeof *a), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&b, n * sizeof *b), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&out, 6 * n * sizeof *out), cudaSuccess);
  for (int i = 0; i < n; ++i) a[i] = rows[i].a, b[i] = rows[i].b;
  dudezoz::vorcu_launch(arithmetic_kf, 1, n, a, b, out, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // A NaN result may be any NaN on a GPU's older instructions: its class is what counts.
  const auto same = [](unsigned got, unsigned want) {
    return (want & 0x7FFF) > 0x7C00 ? (got & 0x7FFF) > 0x7C00 : got == want;
  };
  for (int i = 0; i < n; ++i) {
    const row& r = rows[i];
    const unsigned want[4] = {r.sum, r.difference, r.product, r.quotient};
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(same(out[6 * i + k], want[k]))
          << "operation " << k << " of " << r.a << ", " << r.b << ": " << std::hex << out[6 * i + k];
    EXPECT_EQ(out[6 * i + 4], 0) << i;
    EXPECT_EQ(out[6 * i + 5], r.flags) << i;
  }
  for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(out)})
    EXPECT_EQ(cudaFree(p), cudaSuccess);
}

}  // namespace
