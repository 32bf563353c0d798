// SPDX-License-Identifier: Apache-2.0
// The library constants and the error trap.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <ruduravu3/ruduravu3.hpp>

#include "support/capture.hpp"

namespace {

template <class T>
auto bits(T v) {
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  U u;
  std::memcpy(&u, &v, sizeof v);
  return u;
}

TEST(Constants, HaveTheirExactTypesValuesAndBitPatterns) {
  static_assert(std::is_same_v<decltype(dudezoz::vorcu_defnblocks), const int>);
  static_assert(std::is_same_v<decltype(dudezoz::nan), const double>);
  static_assert(std::is_same_v<decltype(dudezoz::fnan), const float>);
  static_assert(std::is_same_v<decltype(dudezoz::pif), const float>);
  EXPECT_EQ(dudezoz::vorcu_defnblocks, 256);
  EXPECT_EQ(dudezoz::vorcu_defnthreads, 512);
  EXPECT_EQ(dudezoz::vorcu_defcputhreads, 8);
  EXPECT_EQ(bits(dudezoz::nan), 0x7FF8000000000000ULL);
  EXPECT_EQ(bits(dudezoz::fnan), 0x7FC00000U);
  EXPECT_EQ(bits(dudezoz::inf), 0x7FF0000000000000ULL);
  EXPECT_EQ(bits(dudezoz::finf), 0x7F800000U);
  EXPECT_EQ(bits(dudezoz::pi), 0x400921FB54442D19ULL);
  EXPECT_EQ(bits(dudezoz::pif), 0x40490FDBU);
}

TEST(Constants, PiIsOneUlpAboveTheNearestDouble) {
  EXPECT_NE(dudezoz::pi, 3.141592653589793115997963468544185161590576171875);
  EXPECT_EQ(dudezoz::pi, std::strtod("3.1415926535897936", nullptr));
  EXPECT_EQ(dudezoz::pif, static_cast<float>(3.141592653589793115997963468544185161590576171875));
}

template <class T>
VORCU_HD T through_reference(const T& v) {
  return v;
}

// Uses every constant by reference in device code, as host code may: bound to reference
// parameters of its own and of library functions, and through its address.
VORCU_KERNEL void store_constants_kf(double* d, float* f, int* n) {
  d[0] = through_reference(dudezoz::nan);
  d[1] = through_reference(dudezoz::inf);
  d[2] = *&dudezoz::pi;
  f[0] = through_reference(dudezoz::fnan);
  f[1] = through_reference(dudezoz::finf);
  f[2] = *&dudezoz::pif;
  n[0] = through_reference(dudezoz::vorcu_defnblocks);
  n[1] = through_reference(dudezoz::vorcu_defnthreads);
  n[2] = through_reference(dudezoz::vorcu_defcputhreads);
  d[3] = dudezoz::mod(7.0, dudezoz::pi);
  d[4] = dudezoz::cmp::cucomp128(dudezoz::inf).re;
  f[3] = dudezoz::min(2.0f, dudezoz::finf);
  f[4] = (dudezoz::cuvec3f(1.0f, 1.0f, 1.0f) * dudezoz::pif).y;
}

TEST(Constants, KeepTheirBitsInDeviceCodeUsedByReference) {
  REQUIRE_DEVICE();
  double* d = nullptr;
  float* f = nullptr;
  int* n = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 5 * sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&f, 5 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&n, 3 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(store_constants_kf, 1, 1, d, f, n);
  double hd[5];
  float hf[5];
  int hn[3];
  ASSERT_EQ(cudaMemcpy(hd, d, sizeof hd, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(hf, f, sizeof hf, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(hn, n, sizeof hn, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(bits(hd[0]), 0x7FF8000000000000ULL);
  EXPECT_EQ(bits(hd[1]), 0x7FF0000000000000ULL);
  EXPECT_EQ(bits(hd[2]), 0x400921FB54442D19ULL);
  EXPECT_EQ(bits(hf[0]), 0x7FC00000U);
  EXPECT_EQ(bits(hf[1]), 0x7F800000U);
  EXPECT_EQ(bits(hf[2]), 0x40490FDBU);
  EXPECT_EQ(hn[0], 256);
  EXPECT_EQ(hn[1], 512);
  EXPECT_EQ(hn[2], 8);
  EXPECT_EQ(bits(hd[3]), bits(7.0 - 2 * dudezoz::pi));  // the remainder is exact
  EXPECT_EQ(bits(hd[4]), 0x7FF0000000000000ULL);
  EXPECT_EQ(hf[3], 2.0f);
  EXPECT_EQ(bits(hf[4]), 0x40490FDBU);
  cudaFree(d);
  cudaFree(f);
  cudaFree(n);
}

TEST(ErrorTrap, PrintsNothingAndReturnsZeroWithoutAPendingError) {
  REQUIRE_DEVICE();
  cudaGetLastError();
  int rc = -1;
  EXPECT_EQ(test_support::capture_stdout([&] { rc = dudezoz::cuda_errortrap("label"); }), "");
  EXPECT_EQ(rc, 0);
}

TEST(ErrorTrap, ReportsAPendingErrorOnceWithItsLabel) {
  REQUIRE_DEVICE();
  // Setting a device that does not exist fails on every runtime and leaves the error pending.
  int count = 0;
  cudaGetDeviceCount(&count);
  cudaSetDevice(count + 7);
  int rc = -1;
  std::string out = test_support::capture_stdout([&] { rc = dudezoz::cuda_errortrap("dbg1"); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, std::string("dbg1 :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
  EXPECT_EQ(test_support::capture_stdout([&] { rc = dudezoz::cuda_errortrap("dbg1"); }), "");
  EXPECT_EQ(rc, 0);
}

}  // namespace
