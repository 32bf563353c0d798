// SPDX-License-Identifier: Apache-2.0
// Kernels named only by their address, as the runtime's C calls take them: launches with
// the arguments as an array of pointers (plain, cooperative and configured, of kernels and of
// instantiations of kernel templates), the kernel's attributes and its occupancy, and the
// error for an address that is no kernel.

#include <gtest/gtest.h>

#include <cooperative_groups.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <vector>

#include "support/device_test.hpp"

namespace cg = cooperative_groups;

namespace {

__global__ void axpy_kf(float a, const float* x, float* y, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] += a * x[i];
}

// Stride is not deduced from the parameters: only the instantiation's own name gives it.
template <class T, int Stride>
__global__ void fill_kf(T* out, T value, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = value + static_cast<T>(i * Stride);
}

// Each block adds its index to a total; after the grid-wide barrier every block reads the
// whole total, which only a grid whose blocks all ran up to the barrier can give.
__global__ void grid_total_kf(int* total, int* seen) {
  cg::grid_group grid = cg::this_grid();
  if (threadIdx.x == 0) atomicAdd(total, static_cast<int>(blockIdx.x) + 1);
  grid.sync();
  if (threadIdx.x == 0) seen[blockIdx.x] = *total;
}

void not_a_kernel() {}

using LaunchByAddress = test_support::DeviceTest;

constexpr int guard = 4;        // sentinel elements on each side of a destination
constexpr float sentinel = -7.0f;

TEST_F(LaunchByAddress, LaunchesUnpackTheArgumentArrayIntoTheKernelsParameters) {
  const int n = 100;
  std::vector<float> x(n), y(n + 2 * guard, sentinel);
  for (int i = 0; i < n; ++i) x[i] = float(i), y[guard + i] = 1.0f;
  float *dx = nullptr, *dy = nullptr;
  ASSERT_EQ(cudaMalloc(&dx, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dy, y.size() * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dy, y.data(), y.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  float a = 2.0f;
  float* inner = dy + guard;
  int count = n;
  void* args[] = {&a, &dx, &inner, &count};
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(axpy_kf), dim3(2), dim3(64), args, 0, nullptr), cudaSuccess);
  a = 1.0f;  // the launch copied its arguments: a second one with the defaults adds x once more
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(axpy_kf), dim3(4), dim3(32), args), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(y.data(), dy, y.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < guard; ++i) {
    EXPECT_EQ(y[i], sentinel);
    EXPECT_EQ(y[guard + n + i], sentinel);
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(y[guard + i], 1.0f + 3.0f * float(i)) << i;
  EXPECT_EQ(cudaFree(dx), cudaSuccess);
  EXPECT_EQ(cudaFree(dy), cudaSuccess);
}

// Each instantiation of a kernel template is a kernel of its own address.
TEST_F(LaunchByAddress, InstantiationsOfAKernelTemplateLaunchByTheirAddresses) {
  const int n = 40;
  double* d = nullptr;
  int* i = nullptr;
  ASSERT_EQ(cudaMalloc(&d, (n + 2 * guard) * sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&i, (n + 2 * guard) * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0xff, (n + 2 * guard) * sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMemset(i, 0xff, (n + 2 * guard) * sizeof(int)), cudaSuccess);
  double* d_inner = d + guard;
  int* i_inner = i + guard;
  double half = 0.5;
  int seven = 7, count = n;
  void* d_args[] = {&d_inner, &half, &count};
  void* i_args[] = {&i_inner, &seven, &count};
  ASSERT_EQ(cudaLaunchKernel((const void*)fill_kf<double, 1>, dim3(1), dim3(64), d_args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaLaunchKernel((const void*)fill_kf<int, 3>, dim3(3), dim3(16), i_args, 0, nullptr), cudaSuccess);
  std::vector<double> got_d(n + 2 * guard);
  std::vector<int> got_i(n + 2 * guard);
  ASSERT_EQ(cudaMemcpy(got_d.data(), d, got_d.size() * sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(got_i.data(), i, got_i.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int k = 0; k < guard; ++k) {
    EXPECT_EQ(got_i[k], -1);
    EXPECT_EQ(got_i[guard + n + k], -1);
  }
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(got_d[guard + k], 0.5 + k) << k;
    EXPECT_EQ(got_i[guard + k], 7 + 3 * k) << k;
  }
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFree(i), cudaSuccess);
}

TEST_F(LaunchByAddress, ACooperativeLaunchByAddressSynchronisesTheWholeGrid) {
  const void* kernel = reinterpret_cast<const void*>(grid_total_kf);
  int per_multiprocessor = 0, multiprocessors = 0;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, kernel, 32, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  ASSERT_GE(per_multiprocessor, 1);
  const int blocks = std::min(4, per_multiprocessor * multiprocessors);
  int *total = nullptr, *seen = nullptr;
  ASSERT_EQ(cudaMalloc(&total, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&seen, (blocks + guard) * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(total, 0, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(seen, 0xff, (blocks + guard) * sizeof(int)), cudaSuccess);
  void* args[] = {&total, &seen};
  ASSERT_EQ(cudaLaunchCooperativeKernel(kernel, dim3(blocks), dim3(32), args, 0, nullptr), cudaSuccess);
  std::vector<int> got(blocks + guard);
  ASSERT_EQ(cudaMemcpy(got.data(), seen, got.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int b = 0; b < blocks; ++b) EXPECT_EQ(got[b], blocks * (blocks + 1) / 2) << b;
  for (int k = 0; k < guard; ++k) EXPECT_EQ(got[blocks + k], -1);
  // The same launch through the configuration of cudaLaunchKernelEx: the total grows once more.
  cudaLaunchAttribute cooperative{};
  cooperative.id = cudaLaunchAttributeCooperative;
  cooperative.val.cooperative = 1;
  cudaLaunchConfig_t config{};
  config.gridDim = dim3(blocks);
  config.blockDim = dim3(32);
  config.attrs = &cooperative;
  config.numAttrs = 1;
  ASSERT_EQ(cudaLaunchKernelExC(&config, kernel, args), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(got.data(), seen, got.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int b = 0; b < blocks; ++b) EXPECT_EQ(got[b], blocks * (blocks + 1)) << b;
  for (int k = 0; k < guard; ++k) EXPECT_EQ(got[blocks + k], -1);
  EXPECT_EQ(cudaLaunchCooperativeKernel(kernel, dim3(per_multiprocessor * multiprocessors + 1), dim3(32), args, 0,
                                        nullptr),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaFree(total), cudaSuccess);
  EXPECT_EQ(cudaFree(seen), cudaSuccess);
}

// The attributes set through either form belong to the one kernel at that address.
TEST_F(LaunchByAddress, AttributesAndOccupancyByAddressAreTheKernelsOwn) {
  const void* kernel = reinterpret_cast<const void*>(fill_kf<float, 1>);
  ASSERT_EQ(cudaFuncSetAttribute(kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, 2048), cudaSuccess);
  EXPECT_EQ(cudaFuncSetCacheConfig(kernel, cudaFuncCachePreferL1), cudaSuccess);
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, fill_kf<float, 1>), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 2048);
  ASSERT_EQ(cudaFuncGetAttributes(&a, reinterpret_cast<const void*>(fill_kf<float, 2>)), cudaSuccess);
  EXPECT_NE(a.maxDynamicSharedSizeBytes, 2048);
  int blocks = 0;
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, kernel, 128, 0, cudaOccupancyDefault),
            cudaSuccess);
  EXPECT_GE(blocks, 1);
}

// An address that is no kernel: a host function, or null.
TEST_F(LaunchByAddress, AnAddressThatIsNoKernelIsAnInvalidDeviceFunction) {
  for (const void* f : {reinterpret_cast<const void*>(not_a_kernel), static_cast<const void*>(nullptr)}) {
    void* args[] = {nullptr};
    cudaFuncAttributes a{};
    int blocks = 0;
    EXPECT_EQ(cudaLaunchKernel(f, dim3(1), dim3(1), args, 0, nullptr), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaLaunchCooperativeKernel(f, dim3(1), dim3(1), args, 0, nullptr), cudaErrorInvalidDeviceFunction);
    cudaLaunchConfig_t config{};
    config.gridDim = config.blockDim = dim3(1);
    EXPECT_EQ(cudaLaunchKernelExC(&config, f, args), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncGetAttributes(&a, f), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncSetAttribute(f, cudaFuncAttributeMaxDynamicSharedMemorySize, 0), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncSetCacheConfig(f, cudaFuncCachePreferNone), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 32, 0), cudaErrorInvalidDeviceFunction);
    cudaGetLastError();
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a refused launch leaves no fault";
}

}  // namespace
