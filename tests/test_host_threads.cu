// SPDX-License-Identifier: Apache-2.0
// Many host threads at once, each looping for a bounded time over a stream, an event, its
// own allocations and a kernel with warp shuffles and a barrier: every iteration gives the
// right sums, nothing stays allocated, and the process's memory mappings stay bounded by
// the pool of fiber stacks, not by host threads times workers, also for a second round of
// new threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "fiber_stacks.hpp"
#include "support/fresh_runtime.hpp"

namespace {

constexpr int blocks = 4, block_threads = 256;

// Each block sums its values: shuffles within each warp, then a barrier.
__global__ void block_sums_kf(const int* in, int* out) {
  __shared__ int warp_sums[block_threads / 32];
  const int t = threadIdx.x;
  int v = in[blockIdx.x * blockDim.x + t];
  for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
  if (t % 32 == 0) warp_sums[t / 32] = v;
  __syncthreads();
  if (t == 0) {
    int s = 0;
    for (int w = 0; w < block_threads / 32; ++w) s += warp_sums[w];
    out[blockIdx.x] = s;
  }
}

// One iteration of a host thread; false if any call fails or a sum is wrong.
bool one_iteration(int seed) {
  int host[blocks * block_threads], sums[blocks + 1], expected[blocks] = {};
  for (int k = 0; k < blocks * block_threads; ++k) {
    host[k] = seed * 7 + k;
    expected[k / block_threads] += host[k];
  }
  sums[blocks] = -1;  // a sentinel past the copied sums
  cudaStream_t stream = nullptr;
  cudaEvent_t done = nullptr;
  int *in = nullptr, *out = nullptr;
  bool ok = cudaStreamCreate(&stream) == cudaSuccess && cudaEventCreate(&done) == cudaSuccess &&
            cudaMalloc(&in, sizeof host) == cudaSuccess && cudaMalloc(&out, blocks * sizeof(int)) == cudaSuccess &&
            cudaMemcpyAsync(in, host, sizeof host, cudaMemcpyHostToDevice, stream) == cudaSuccess;
  if (ok) {
    cudaLaunchConfig_t config = {};
    config.gridDim = dim3(blocks);
    config.blockDim = dim3(block_threads);
    config.stream = stream;
    ok = cudaLaunchKernelEx(&config, block_sums_kf, static_cast<const int*>(in), out) == cudaSuccess &&
         cudaEventRecord(done, stream) == cudaSuccess && cudaEventSynchronize(done) == cudaSuccess &&
         cudaMemcpy(sums, out, blocks * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
  }
  ok = ok && std::equal(expected, expected + blocks, sums) && sums[blocks] == -1;
  ok = cudaFree(in) == cudaSuccess && ok;
  ok = cudaFree(out) == cudaSuccess && ok;
  ok = (done == nullptr || cudaEventDestroy(done) == cudaSuccess) && ok;
  ok = (stream == nullptr || cudaStreamDestroy(stream) == cudaSuccess) && ok;
  return ok;
}

std::size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

struct round_result {
  long long iterations = 0, failed = 0;
  std::size_t peak_mappings = 0;
};

// `nthreads` host threads each loop for `duration`, at least once; the calling thread
// samples the mapping count meanwhile.
round_result run_round(int nthreads, std::chrono::milliseconds duration) {
  std::atomic<long long> iterations{0}, failed{0};
  std::atomic<int> running{nthreads};
  const auto stop = std::chrono::steady_clock::now() + duration;
  std::vector<std::thread> threads;
  for (int h = 0; h < nthreads; ++h) {
    threads.emplace_back([&, h] {
      int i = 0;
      do {
        if (!one_iteration(h * 1000 + i)) ++failed;
        ++i;
      } while (std::chrono::steady_clock::now() < stop);
      iterations += i;
      --running;
    });
  }
  round_result r;
  while (running.load() > 0) {
    r.peak_mappings = std::max(r.peak_mappings, mapping_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& t : threads) t.join();
  r.iterations = iterations;
  r.failed = failed;
  return r;
}

class ManyHostThreads : public test_support::fresh_runtime<::testing::TestWithParam<int>> {};

TEST_P(ManyHostThreads, EveryIterationSucceedsWithBoundedMappings) {
  const int nthreads = GetParam();
  ASSERT_TRUE(one_iteration(0));  // the calling thread's runtime and workers set up
  const std::size_t allocations = hostcuda::live_allocations(), before = mapping_count();
  // Each OS thread brings a few mappings of its own (its stack and guard, an allocator
  // arena): the host threads and the workers of their launches. Fiber stacks take two.
  const std::size_t os_threads = static_cast<std::size_t>(nthreads) * blocks;
  const std::size_t bound = before + 2 * hostcuda::detail::fiber_stack_cap() + 8 * os_threads + 256;

  // The second round's threads are new ones: those of the first have ended.
  const round_result first = run_round(nthreads, std::chrono::milliseconds(700));
  const round_result second = run_round(nthreads, std::chrono::milliseconds(700));
  for (const round_result& r : {first, second}) {
    EXPECT_EQ(r.failed, 0) << "of " << r.iterations << " iterations";
    EXPECT_LE(r.peak_mappings, bound);
  }
  EXPECT_EQ(hostcuda::live_allocations(), allocations);
}

INSTANTIATE_TEST_SUITE_P(Threads, ManyHostThreads, ::testing::Values(64, 256));

}  // namespace
