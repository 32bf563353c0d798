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

VORCU_KERNEL void store_constants_kf(double* d, float* f) {
  d[0] = dudezoz::pi;
  d[1] = dudezoz::inf;
  f[0] = dudezoz::pif;
  f[1] = dudezoz::fnan;
}

TEST(Constants, KeepTheirBitsInDeviceCode) {
  REQUIRE_DEVICE();
  double* d = nullptr;
  float* f = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 2 * sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&f, 2 * sizeof(float)), cudaSuccess);
  dudezoz::vorcu_launch(store_constants_kf, 1, 1, d, f);
  double hd[2];
  float hf[2];
  ASSERT_EQ(cudaMemcpy(hd, d, sizeof hd, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(hf, f, sizeof hf, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(bits(hd[0]), 0x400921FB54442D19ULL);
  EXPECT_EQ(bits(hd[1]), 0x7FF0000000000000ULL);
  EXPECT_EQ(bits(hf[0]), 0x40490FDBU);
  EXPECT_EQ(bits(hf[1]), 0x7FC00000U);
  cudaFree(d);
  cudaFree(f);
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
