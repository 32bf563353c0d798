// SPDX-License-Identifier: Apache-2.0
// The host backend's scheduling of kernels: a fault stops the rest of its launch (the
// waiting threads unwind), device-side asserts, threads that wait for one another with
// nothing left to run, fiber stacks, dynamic block scheduling and the worker count.
#undef NDEBUG  // the assert case needs assert

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "support/fresh_runtime.hpp"

namespace {

class KernelScheduling : public test_support::fresh_runtime<> {};

std::atomic<int> started{0}, finished{0}, constructed{0}, destroyed{0};

struct counted {  // shows whether the stack of a stopped thread was unwound
  counted() { ++constructed; }
  ~counted() { ++destroyed; }
};

enum class fault_site { plain, after_barrier, in_warp_operation };

__global__ void faulting_kf(fault_site site, unsigned thrower) {
  ++started;
  counted local;
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  if (site == fault_site::plain && g == thrower) throw std::runtime_error("fault");
  if (site == fault_site::after_barrier) {
    __syncthreads();
    if (g == thrower) throw std::runtime_error("fault");
    __syncthreads();
  }
  if (site == fault_site::in_warp_operation) {
    if (g == thrower) throw std::runtime_error("fault");
    __syncwarp();
  }
  ++finished;
}

TEST_F(KernelScheduling, AnExceptionStopsTheRestOfItsLaunchAndIsSticky) {
  struct fault_case {
    const char* name;
    fault_site site;
    int workers;
    int min_finished, max_finished;  // threads that ran to the end
  };
  const int nblocks = 64, block = 128, thrower = 5 * 128 + 40;
  const fault_case cases[] = {
      {"plain, one worker", fault_site::plain, 1, thrower, thrower},
      {"after a barrier, one worker", fault_site::after_barrier, 1, 5 * 128, 5 * 128},
      {"warp, one worker", fault_site::in_warp_operation, 1, 5 * 128, 5 * 128 + 32},
      {"plain, four workers", fault_site::plain, 4, 0, nblocks * block - 1},
      {"after a barrier, four workers", fault_site::after_barrier, 4, 0, nblocks * block - block},
  };
  for (const fault_case& c : cases) {
    hostcuda::reset();
    hostcuda::set_worker_count(c.workers);
    started = finished = constructed = destroyed = 0;
    dudezoz::vorcu_launch(faulting_kf, nblocks, block, c.site, static_cast<unsigned>(thrower));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
    EXPECT_GE(finished.load(), c.min_finished) << c.name;
    EXPECT_LE(finished.load(), c.max_finished) << c.name;
    // With several workers the others may have started every block before the fault;
    // with one, the threads after the fault must never start.
    if (c.workers == 1) {
      EXPECT_LT(started.load(), nblocks * block) << c.name << ": every thread still ran";
    }
    EXPECT_EQ(constructed.load(), destroyed.load()) << c.name << ": a stopped thread was not unwound";
    dudezoz::vorcu_launch(faulting_kf, 1, 1, fault_site::plain, 99u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name << ": a later launch ran";
  }
}

__global__ void asserting_kf(int* out) {
  __syncthreads();
  assert(threadIdx.x != 3 || blockIdx.x != 1);
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST_F(KernelScheduling, AFailedAssertPrintsWhereAndFailsTheLaunch) {
  hostcuda::set_worker_count(1);
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 16 * sizeof(int)), cudaSuccess);
  testing::internal::CaptureStderr();
  dudezoz::vorcu_launch(asserting_kf, 4, 4, out);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("block: [1,0,0], thread: [3,0,0] Assertion `threadIdx.x != 3 || blockIdx.x != 1` failed."),
            std::string::npos)
      << message;
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorAssert);
  EXPECT_STREQ(cudaGetErrorName(cudaGetLastError()), "cudaErrorAssert");
}

__global__ void mismatched_waits_kf(int* passed) {
  if (threadIdx.x < 16) {
    __syncthreads();
  } else {
    __syncwarp();  // waits for lanes that wait at the block barrier: a GPU would hang
  }
  atomicAdd(passed, 1);
}

TEST_F(KernelScheduling, ThreadsWaitingForEachOtherWithNothingToRunFailTheLaunch) {
  // Fissioned blocks take every barrier as reached by the whole block, as CUDA requires:
  // only the fibers see threads waiting at different ones.
  hostcuda::set_fission(false);
  int* passed = nullptr;
  ASSERT_EQ(cudaMalloc(&passed, sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(mismatched_waits_kf, 2, 64, passed);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
}

__global__ void deep_stack_kf(int* out, int words) {
  __syncthreads();  // from here on every thread runs on its own fiber stack
  volatile int scratch[64 * 1024];  // 256 KiB
  for (int i = 0; i < words; i += 1024) scratch[i] = i;
  out[threadIdx.x] = scratch[words - 1024];
}

TEST_F(KernelScheduling, FiberStacksAreGuardedAndTheirSizeCanBeRaised) {
  EXPECT_EQ(hostcuda::fiber_stack_size(), 128u * 1024);
  hostcuda::set_fission(false);  // the fibers' stacks
  hostcuda::set_fiber_stack_size(1000 * 1000);
  const std::size_t page = 4096;
  EXPECT_EQ(hostcuda::fiber_stack_size() % page, 0u);
  EXPECT_GE(hostcuda::fiber_stack_size(), 1000u * 1000);
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 8 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(deep_stack_kf, 3, 8, out, 64 * 1024);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int host[8];
  cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
  for (int v : host) EXPECT_EQ(v, 63 * 1024);
  hostcuda::reset();
  EXPECT_EQ(hostcuda::fiber_stack_size(), 128u * 1024);
}

TEST_F(KernelScheduling, DeepStackOverflowHitsTheGuardPage) {
  hostcuda::set_fission(false);  // a fissioned block runs on the worker's own stack
  hostcuda::set_fiber_stack_size(64 * 1024);
  hostcuda::set_worker_count(1);
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 8 * sizeof(int)), cudaSuccess);
  if (!hostcuda::traps_kernel_faults()) {  // the sanitizer owns the fault and ends the process
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(dudezoz::vorcu_launch(deep_stack_kf, 1, 8, out, 64 * 1024), "");
    return;
  }
  // The fault is trapped: the launch fails as a memory fault does, and the worker goes on.
  dudezoz::vorcu_launch(deep_stack_kf, 2, 8, out, 64 * 1024);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostcuda::take_memcheck_findings();
  hostcuda::reset();
  hostcuda::set_fission(false);
  hostcuda::set_worker_count(1);
  hostcuda::set_fiber_stack_size(1 << 20);
  ASSERT_EQ(cudaMalloc(&out, 8 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(deep_stack_kf, 2, 8, out, 64 * 1024);  // the same worker runs fibers again
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// Block 0 waits until every other block has run: with blocks handed out to workers in
// fixed shares, the blocks queued behind it on its worker would never run.
__global__ void wait_for_others_kf(std::atomic<int>* done, int* saw_all) {
  if (threadIdx.x != 0) return;
  if (blockIdx.x == 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done->load() < static_cast<int>(gridDim.x) - 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    *saw_all = done->load() == static_cast<int>(gridDim.x) - 1;
  } else {
    ++*done;
  }
}

TEST_F(KernelScheduling, BlocksAreHandedOutDynamically) {
  hostcuda::set_worker_count(3);
  std::atomic<int> done{0};
  int saw_all = 0;
  dudezoz::vorcu_launch(wait_for_others_kf, 96, 32, &done, &saw_all);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(saw_all, 1);
}

// Each block takes a while, so that on a machine with fewer cores than workers every
// worker gets scheduled before the others have run all the blocks.
__global__ void record_worker_kf(std::mutex* lock, std::set<std::thread::id>* ids) {
  if (threadIdx.x != 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  std::lock_guard<std::mutex> g(*lock);
  ids->insert(std::this_thread::get_id());
}

// Each block sums its thread indices through a warp shuffle and a barrier.
__global__ void index_sums_kf(int* out) {
  __shared__ int warp_sums[8];
  int v = static_cast<int>(threadIdx.x);
  for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
  if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = v;
  __syncthreads();
  if (threadIdx.x == 0) {
    int s = 0;
    for (unsigned w = 0; w < blockDim.x / 32; ++w) s += warp_sums[w];
    out[blockIdx.x] = s;
  }
}

// True when a launch of `nblocks` blocks of `nthreads` (a multiple of 32, at most 256)
// threads with barriers gives every block's sum.
bool barrier_kernel_works(int nblocks, int nthreads) {
  int* out = nullptr;
  if (cudaMalloc(&out, (nblocks + 1) * sizeof(int)) != cudaSuccess) return false;
  cudaMemset(out, 0xff, (nblocks + 1) * sizeof(int));
  dudezoz::vorcu_launch(index_sums_kf, nblocks, nthreads, out);
  std::vector<int> sums(nblocks + 1);
  const bool ran = cudaDeviceSynchronize() == cudaSuccess &&
                   cudaMemcpy(sums.data(), out, sums.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
  cudaFree(out);
  bool right = ran && sums[nblocks] == -1;  // the sentinel after the sums
  for (int b = 0; b < nblocks; ++b) right = right && sums[b] == nthreads * (nthreads - 1) / 2;
  return right;
}

TEST_F(KernelScheduling, OutOfRangeSettingsAreCappedOrRaisedAndKernelsKeepWorking) {
  constexpr std::size_t KiB = 1024, MiB = 1024 * KiB, page = 4096;
  const int cores = hostcuda::worker_count();  // the default, after reset()
  struct setting_case {
    const char* name;
    std::size_t stack;
    int workers;
    std::size_t want_stack;
    int want_workers;
  };
  const setting_case cases[] = {
      {"SIZE_MAX stack", SIZE_MAX, 0, 64 * MiB, cores},
      {"stack one byte above the cap", 64 * MiB + 1, 0, 64 * MiB, cores},
      {"stack rounded up to pages", 100 * KiB + 1, 0, 100 * KiB + page, cores},
      {"one-byte stack", 1, 0, 16 * KiB, cores},
      {"a billion workers", 0, 1000 * 1000 * 1000, 128 * KiB, hostcuda::max_worker_count},
      {"INT_MAX workers", 0, INT_MAX, 128 * KiB, hostcuda::max_worker_count},
      {"negative workers", 0, -5, 128 * KiB, cores},
      {"INT_MIN workers", 0, INT_MIN, 128 * KiB, cores},
      {"zero workers: the default", 0, 0, 128 * KiB, cores},
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(c.name);
    hostcuda::set_fiber_stack_size(c.stack);
    hostcuda::set_worker_count(c.workers);
    EXPECT_EQ(hostcuda::fiber_stack_size(), c.want_stack);
    EXPECT_EQ(hostcuda::worker_count(), c.want_workers);
    EXPECT_TRUE(barrier_kernel_works(6, 64));
  }
}

// Run by CTest with out-of-range or malformed values of the two variables, and the
// values they must give.
TEST_F(KernelScheduling, OutOfRangeEnvironmentValuesAreCappedOrIgnored) {
  const char* want_stack = std::getenv("EXPECTED_FIBER_STACK_SIZE");
  const char* want_workers = std::getenv("EXPECTED_WORKER_COUNT");
  if (want_stack == nullptr || want_workers == nullptr)
    GTEST_SKIP() << "run with EXPECTED_FIBER_STACK_SIZE and EXPECTED_WORKER_COUNT set";
  EXPECT_EQ(hostcuda::fiber_stack_size(), std::strtoull(want_stack, nullptr, 10));
  EXPECT_EQ(hostcuda::worker_count(), std::atoi(want_workers));
  EXPECT_TRUE(barrier_kernel_works(6, 64));
}

// Run by CTest with OMP_NUM_THREADS=3 and HOSTCUDA_FIBER_STACK_SIZE=300K.
TEST_F(KernelScheduling, TheEnvironmentSetsTheWorkerCountAndTheStackSize) {
  if (std::getenv("OMP_NUM_THREADS") == nullptr || std::getenv("HOSTCUDA_FIBER_STACK_SIZE") == nullptr)
    GTEST_SKIP() << "run with OMP_NUM_THREADS and HOSTCUDA_FIBER_STACK_SIZE set";
  EXPECT_EQ(hostcuda::worker_count(), 3);
  EXPECT_EQ(hostcuda::fiber_stack_size(), 300u * 1024);
  std::mutex lock;
  std::set<std::thread::id> ids;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ids.size() < 3 && std::chrono::steady_clock::now() < stop)
    dudezoz::vorcu_launch(record_worker_kf, 64, 8, &lock, &ids);
  EXPECT_EQ(ids.size(), 3u);
  hostcuda::set_worker_count(2);  // the control call overrides the environment
  EXPECT_EQ(hostcuda::worker_count(), 2);
}

}  // namespace
