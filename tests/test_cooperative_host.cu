// SPDX-License-Identifier: Apache-2.0
// Host backend: the warp match and reduction built-ins (which need a newer GPU than the
// CUDA build targets), and the exact occupancy and cooperative-launch limits of the host's
// device: one multiprocessor per worker, one block at a time on each.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <vector>

#include <cooperative_groups.h>
#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "support/device_test.hpp"

namespace {

using CooperativeHost = test_support::DeviceTest;

enum builtin_output : int { w_match_any, w_match_all, w_pred, w_add, w_min, w_max, w_and, w_or, w_xor, outputs };

__global__ void warp_builtins_kf(const int* in, unsigned* out) {
  const unsigned t = threadIdx.x, mask = __activemask();
  const int v = in[t];
  unsigned* o = out + t * outputs;
  int pred = -1;
  o[w_match_any] = __match_any_sync(mask, v % 3);
  o[w_match_all] = __match_all_sync(mask, v / 4096, &pred);
  o[w_pred] = static_cast<unsigned>(pred);
  o[w_add] = static_cast<unsigned>(__reduce_add_sync(mask, v));
  o[w_min] = static_cast<unsigned>(__reduce_min_sync(mask, v - 500));
  o[w_max] = __reduce_max_sync(mask, static_cast<unsigned>(v));
  o[w_and] = __reduce_and_sync(mask, static_cast<unsigned>(v) | 1u);
  o[w_or] = __reduce_or_sync(mask, static_cast<unsigned>(v));
  o[w_xor] = __reduce_xor_sync(mask, static_cast<unsigned>(v));
}

TEST_F(CooperativeHost, WarpMatchAndReductionBuiltinsAgreeWithTheHost) {
  for (const unsigned threads : {32u, 40u, 7u}) {
    std::vector<int> v(threads);
    for (unsigned t = 0; t < threads; ++t) v[t] = static_cast<int>((t * 2654435761u) >> 20 & 1023);
    int* in = nullptr;
    unsigned* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&in, threads * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, threads * outputs * sizeof(unsigned)), cudaSuccess);
    std::copy(v.begin(), v.end(), in);
    dudezoz::vorcu_launch(warp_builtins_kf, 1, static_cast<int>(threads), static_cast<const int*>(in), out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned t = 0; t < threads; ++t) {
      const unsigned first = t / 32 * 32, last = std::min(first + 32, threads);
      unsigned same = 0, lanes = 0, add = 0, mx = 0, a = ~0u, o = 0, x = 0;
      int mn = v[first] - 500;
      for (unsigned j = first; j < last; ++j) {
        const unsigned u = static_cast<unsigned>(v[j]);
        lanes |= 1u << (j - first);
        if (v[j] % 3 == v[t] % 3) same |= 1u << (j - first);
        add += u;
        mn = std::min(mn, v[j] - 500);
        mx = std::max(mx, u);
        a &= u | 1u;
        o |= u;
        x ^= u;
      }
      const unsigned* got = out + t * outputs;
      EXPECT_EQ(got[w_match_any], same) << t;
      EXPECT_EQ(got[w_match_all], lanes) << t;  // every value is below 4096
      EXPECT_EQ(got[w_pred], 1u);
      EXPECT_EQ(got[w_add], add) << t;
      EXPECT_EQ(static_cast<int>(got[w_min]), mn) << t;
      EXPECT_EQ(got[w_max], mx) << t;
      EXPECT_EQ(got[w_and], a) << t;
      EXPECT_EQ(got[w_or], o) << t;
      EXPECT_EQ(got[w_xor], x) << t;
    }
    cudaFree(in);
    cudaFree(out);
  }
}

__global__ void empty_kf() {}

// The device's properties, the occupancy calls and the cooperative limit tell one story.
TEST_F(CooperativeHost, EachWorkerIsAMultiprocessorHoldingOneBlock) {
  hostcuda::set_worker_count(5);
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_EQ(p.multiProcessorCount, 5);
  EXPECT_EQ(p.maxBlocksPerMultiProcessor, 1);
  EXPECT_EQ(p.cooperativeLaunch, 1);
  struct occupancy_case {
    int threads;
    std::size_t shared;
    int blocks;
  };
  const occupancy_case cases[] = {{1, 0, 1},    {32, 0, 1},         {1024, 0, 1},       {1025, 0, 0},
                                  {64, 48 * 1024, 1}, {64, 48 * 1024 + 1, 0}};
  for (const occupancy_case& c : cases) {
    int n = -1;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, empty_kf, c.threads, c.shared), cudaSuccess);
    EXPECT_EQ(n, c.blocks) << c.threads << " threads, " << c.shared << " bytes";
  }
  int min_grid = 0, block = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, empty_kf), cudaSuccess);
  EXPECT_EQ(block, 1024);
  EXPECT_EQ(min_grid, 5);
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, empty_kf, 0, 100), cudaSuccess);
  EXPECT_EQ(block, 100);
  const auto bytes = [](int threads) { return static_cast<std::size_t>(threads) * 64; };
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, empty_kf, bytes), cudaSuccess);
  EXPECT_EQ(block, 768);  // 48 KiB at 64 bytes a thread
  cudaLaunchAttribute attr = {};
  attr.id = cudaLaunchAttributeCooperative;
  attr.val.cooperative = 1;
  for (const unsigned blocks : {5u, 6u}) {
    cudaLaunchConfig_t c = {};
    c.gridDim = dim3(blocks);
    c.blockDim = dim3(32);
    c.attrs = &attr;
    c.numAttrs = 1;
    EXPECT_EQ(cudaLaunchKernelEx(&c, empty_kf), blocks <= 5 ? cudaSuccess : cudaErrorCooperativeLaunchTooLarge);
  }
  cudaGetLastError();
}

TEST_F(CooperativeHost, OccupancyCallsRefuseBadArguments) {
  int n = 0, m = 0;
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, empty_kf, 32, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, empty_kf, 0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, static_cast<const void*>(nullptr), 32, 0),
            cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, empty_kf, 32, 0, 2u), cudaErrorInvalidValue);
  EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&n, static_cast<int*>(nullptr), empty_kf), cudaErrorInvalidValue);
  EXPECT_EQ(cudaOccupancyMaxPotentialBlockSizeWithFlags(&n, &m, empty_kf, 0, 0, 4u), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// Inside a parallel region that may not nest another, a launch gets a single worker: a
// cooperative grid of more than one block is refused instead of waiting forever.
TEST_F(CooperativeHost, ACooperativeLaunchInsideAParallelRegionGetsOneBlockAtMost) {
  hostcuda::set_worker_count(4);
  cudaError_t one = cudaErrorUnknown, two = cudaErrorUnknown;
  const int saved = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
#pragma omp single
  {
    cudaLaunchAttribute attr = {};
    attr.id = cudaLaunchAttributeCooperative;
    attr.val.cooperative = 1;
    cudaLaunchConfig_t c = {};
    c.blockDim = dim3(8);
    c.attrs = &attr;
    c.numAttrs = 1;
    c.gridDim = dim3(1);
    one = cudaLaunchKernelEx(&c, empty_kf);
    c.gridDim = dim3(2);
    two = cudaLaunchKernelEx(&c, empty_kf);
    cudaGetLastError();
  }
  omp_set_max_active_levels(saved);
  EXPECT_EQ(one, cudaSuccess);
  EXPECT_EQ(two, cudaErrorCooperativeLaunchTooLarge);
}

// A block that returns without the grid barrier leaves the others waiting for ever on a
// GPU; here the launch fails once no worker is left to bring it.
__global__ void block_skips_grid_sync_kf(int* after) {
  if (blockIdx.x == 1) return;
  cooperative_groups::this_grid().sync();
  after[blockIdx.x] = 1;
}

TEST_F(CooperativeHost, ABlockThatSkipsTheGridBarrierFailsTheLaunch) {
  hostcuda::set_worker_count(4);
  int* after = nullptr;
  ASSERT_EQ(cudaMallocManaged(&after, 4 * sizeof(int)), cudaSuccess);
  for (const unsigned blocks : {2u, 4u}) {
    void* args[] = {&after};
    ASSERT_EQ(cudaLaunchCooperativeKernel(block_skips_grid_sync_kf, dim3(blocks), dim3(64), args), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << blocks << " blocks";
    cudaDeviceReset();
    ASSERT_EQ(cudaMallocManaged(&after, 4 * sizeof(int)), cudaSuccess);
  }
  cudaFree(after);
}

// A fault in one block stops the launch: the blocks waiting at the grid barrier unwind.
__global__ void fault_before_grid_sync_kf(int* bad) {
  if (blockIdx.x == 1 && threadIdx.x == 3) *bad = 1;
  cooperative_groups::this_grid().sync();
}

TEST_F(CooperativeHost, AFaultInOneBlockReleasesTheBlocksAtTheGridBarrier) {
  if (!hostcuda::traps_kernel_faults()) GTEST_SKIP() << "AddressSanitizer owns memory faults in this build";
  hostcuda::set_worker_count(4);
  int* bad = nullptr;
  void* args[] = {&bad};
  ASSERT_EQ(cudaLaunchCooperativeKernel(fault_before_grid_sync_kf, dim3(4), dim3(32), args), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostcuda::take_memcheck_findings();  // the fault was meant
  cudaDeviceReset();
}

}  // namespace
