// The host backend's contract: what a GPU runtime would report for misuse, pending and
// sticky errors, device switching, capacity, injected faults and launch shapes.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "support/capture.hpp"

namespace {

class HostBackend : public ::testing::Test {
 protected:
  void SetUp() override { hostcuda::reset(); }
  void TearDown() override { hostcuda::reset(); }
};

TEST_F(HostBackend, AllocationsAreAlignedAndAccounted) {
  std::vector<void*> ptrs;
  for (std::size_t size : {1, 3, 255, 256, 1000, 4096}) {
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u) << size;
    ptrs.push_back(p);
  }
  EXPECT_EQ(hostcuda::live_allocations(), 6u);
  EXPECT_EQ(hostcuda::bytes_in_use(0), 1u + 3 + 255 + 256 + 1000 + 4096);
  for (void* p : ptrs) EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(hostcuda::live_allocations(), 0u);
  EXPECT_EQ(hostcuda::bytes_in_use(0), 0u);
}

TEST_F(HostBackend, ZeroByteAllocationSucceedsWithNullAndNullTargetIsRefused) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
}

TEST_F(HostBackend, FreeRefusesAnythingButTheStartOfALiveAllocation) {
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  int host_value = 0;
  EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(p + 8), cudaErrorInvalidValue);  // interior address
  EXPECT_EQ(hostcuda::live_allocations(), 1u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // already freed
}

TEST_F(HostBackend, CopiesRoundTripAndZeroBytesCopyNothing) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
  int in[4] = {1, 2, 3, 4}, out[4] = {};
  EXPECT_EQ(cudaMemcpy(d, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, d, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(in, in + 4));
  EXPECT_EQ(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(d);
}

TEST_F(HostBackend, RefusesCopiesOutsideOneAllocationOrOfAnotherKind) {
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 256), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 256), cudaSuccess);
  char host[600] = {};
  char sentinel[600];
  std::fill(sentinel, sentinel + 600, 'x');
  struct Case {
    void* dst;
    const void* src;
    std::size_t count;
    cudaMemcpyKind kind;
    cudaError_t expected;
  };
  const Case cases[] = {
      {a, host, 257, cudaMemcpyHostToDevice, cudaErrorInvalidValue},        // runs past the end
      {a + 200, host, 57, cudaMemcpyHostToDevice, cudaErrorInvalidValue},   // tail past the end
      {host, a + 256, 1, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},    // one past the end
      {host, host + 300, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},  // not device memory
      {nullptr, host, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
      {a, nullptr, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
      {a, b, 8, cudaMemcpyDeviceToDevice, cudaErrorInvalidMemcpyDirection},
      {host, host + 300, 8, cudaMemcpyHostToHost, cudaErrorInvalidMemcpyDirection},
      {a, host, 8, cudaMemcpyDefault, cudaErrorInvalidMemcpyDirection},
  };
  for (const Case& c : cases) {
    std::copy(sentinel, sentinel + 600, host);
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, c.kind), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_TRUE(std::equal(host, host + 600, sentinel)) << "a refused copy wrote host memory";
  }
  EXPECT_EQ(cudaMemcpy(a + 200, host, 56, cudaMemcpyHostToDevice), cudaSuccess);  // exactly to the end
  cudaFree(a);
  cudaFree(b);
}

TEST_F(HostBackend, PendingErrorIsPeekedWithoutClearingAndTakenOnce) {
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostBackend, PendingErrorBelongsToTheCallingThread) {
  cudaSetDevice(5);
  cudaError_t seen_elsewhere = cudaErrorLaunchFailure;
  std::thread([&] { seen_elsewhere = cudaGetLastError(); }).join();
  EXPECT_EQ(seen_elsewhere, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(HostBackend, ErrorTextsAreTheRuntimeOnes) {
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidValue), "invalid argument");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidDevice), "invalid device ordinal");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidMemcpyDirection), "invalid copy direction for memcpy");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorLaunchFailure), "unspecified launch failure");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorNoDevice), "no CUDA-capable device is detected");
}

VORCU_KERNEL void count_kf(int* counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

VORCU_KERNEL void throwing_kf(int* hits) {
  if (threadIdx.x == 3) throw std::runtime_error("fault");
  hits[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST_F(HostBackend, AFaultInsideAKernelIsStickyUntilReset) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(throwing_kf, 2, 8, d);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorLaunchFailure);
  int host[16];
  EXPECT_EQ(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(test_support::capture_stdout([] { dudezoz::cuda_errortrap("trap"); }),
              "trap :unspecified launch failure\n");
  }
  hostcuda::reset();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  cudaFree(p);
}

TEST_F(HostBackend, AFaultIsStickyOnTheFaultingDeviceOnlyUntilItIsReset) {
  hostcuda::set_device_count(2);
  int *on0 = nullptr, *on1 = nullptr;
  ASSERT_EQ(cudaMalloc(&on0, 16 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&on1, 16 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(throwing_kf, 2, 8, on1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);

  // Device 0 keeps working, and its memory with it.
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);  // still pending on this thread
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int host[16] = {};
  EXPECT_EQ(cudaMemcpy(on0, host, sizeof host, cudaMemcpyHostToDevice), cudaSuccess);
  dudezoz::vorcu_launch(count_kf, 1, 4, on0);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(host, on0, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host[0], 4);
  std::thread([] {
    int seen = -1;
    cudaGetDevice(&seen);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the fault of device 1 leaked to device 0";
  }).join();

  // Resetting device 1 frees its memory, clears the fault and leaves device 0 alone.
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(hostcuda::bytes_in_use(1), 0u);
  EXPECT_EQ(hostcuda::live_allocations(), 1u);
  EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(on0), cudaSuccess);
}

// Edge cases of the emulated machine itself: each provokes one call, which must return
// the runtime's code, leave it pending, throw nothing and allocate nothing.
TEST_F(HostBackend, MachineEdgeCasesGiveTheRuntimeCodeAndAllocateNothing) {
  static void* p;
  struct Case {
    const char* what;
    void (*setup)();
    cudaError_t (*call)();
    cudaError_t expected;
  };
  const Case cases[] = {
      {"capacity lowered below what is in use",
       [] {
         hostcuda::set_device_capacity(0, 4096);
         cudaMalloc(&p, 2048);
         hostcuda::set_device_capacity(0, 1024);
       },
       [] { return cudaMalloc(&p, std::size_t(8) << 30); }, cudaErrorMemoryAllocation},
      {"capacity lowered below use, smallest request",
       [] {
         cudaMalloc(&p, 2048);
         hostcuda::set_device_capacity(0, 1024);
       },
       [] { return cudaMalloc(&p, 1); }, cudaErrorMemoryAllocation},
      {"device count shrank under the current device",
       [] {
         hostcuda::set_device_count(3);
         cudaSetDevice(2);
         hostcuda::set_device_count(2);
       },
       [] { return cudaMalloc(&p, 64); }, cudaErrorInvalidDevice},
      {"another thread reset the backend",
       [] {
         hostcuda::set_device_count(3);
         cudaSetDevice(2);
         std::thread([] { hostcuda::reset(); }).join();
       },
       [] { return cudaMalloc(&p, 64); }, cudaErrorInvalidDevice},
      {"launch on a device that no longer exists",
       [] {
         hostcuda::set_device_count(2);
         cudaSetDevice(1);
         hostcuda::set_device_count(1);
       },
       [] {
         hostcuda::launch(count_kf, 1, 1, static_cast<int*>(nullptr));
         return cudaPeekAtLastError();
       },
       cudaErrorInvalidDevice},
      {"current device read after the count shrank",
       [] {
         hostcuda::set_device_count(2);
         cudaSetDevice(1);
         hostcuda::set_device_count(1);
       },
       [] {
         int d = -1;
         return cudaGetDevice(&d);
       },
       cudaErrorInvalidDevice},
      {"no device: cudaFree", [] { hostcuda::set_device_count(0); }, [] { return cudaFree(nullptr); },
       cudaErrorNoDevice},
      {"no device: cudaMemcpy", [] { hostcuda::set_device_count(0); },
       [] {
         char a = 1, b = 2;
         return cudaMemcpy(&a, &b, 1, cudaMemcpyHostToDevice);
       },
       cudaErrorNoDevice},
      {"no device: cudaDeviceSynchronize", [] { hostcuda::set_device_count(0); },
       [] { return cudaDeviceSynchronize(); }, cudaErrorNoDevice},
      {"no device: cudaDeviceReset", [] { hostcuda::set_device_count(0); }, [] { return cudaDeviceReset(); },
       cudaErrorNoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostcuda::reset();
    c.setup();
    cudaGetLastError();
    const std::size_t held = hostcuda::live_allocations();
    p = reinterpret_cast<void*>(0x1234);
    cudaError_t got = cudaErrorUnknown;
    EXPECT_NO_THROW(got = c.call());
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(cudaPeekAtLastError(), c.expected);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1234)) << "a refused call wrote its output";
    EXPECT_EQ(hostcuda::live_allocations(), held);
  }
  // A huge ordinal works like any other device, its capacity included.
  hostcuda::reset();
  hostcuda::set_device_count(INT_MAX);
  ASSERT_EQ(cudaSetDevice(INT_MAX - 1), cudaSuccess);
  hostcuda::set_device_capacity(INT_MAX - 1, 100);
  EXPECT_NO_THROW(EXPECT_EQ(cudaMalloc(&p, 101), cudaErrorMemoryAllocation));
  EXPECT_NO_THROW(EXPECT_EQ(cudaMalloc(&p, 64), cudaSuccess));
  EXPECT_EQ(hostcuda::bytes_in_use(INT_MAX - 1), 64u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST_F(HostBackend, DeviceSelectionIsPerThreadAndValidated) {
  hostcuda::set_device_count(3);
  int n = 0;
  EXPECT_EQ(cudaGetDeviceCount(&n), cudaSuccess);
  EXPECT_EQ(n, 3);
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(cudaSetDevice(2), cudaSuccess);
  for (int bad : {3, -1, 1000}) {
    EXPECT_EQ(cudaSetDevice(bad), cudaErrorInvalidDevice);
    cudaGetDevice(&dev);
    EXPECT_EQ(dev, 2) << "a refused switch changed the current device";
  }
  std::thread([] {
    int other = -1;
    cudaGetDevice(&other);
    EXPECT_EQ(other, 0);
  }).join();
  cudaGetLastError();
}

TEST_F(HostBackend, AllocationsBelongToTheDeviceCurrentWhenMade) {
  hostcuda::set_device_count(2);
  void *p0 = nullptr, *p1 = nullptr;
  cudaMalloc(&p0, 100);
  cudaSetDevice(1);
  cudaMalloc(&p1, 300);
  EXPECT_EQ(hostcuda::bytes_in_use(0), 100u);
  EXPECT_EQ(hostcuda::bytes_in_use(1), 300u);
  EXPECT_EQ(cudaFree(p0), cudaSuccess);  // freeing works from any current device
  EXPECT_EQ(hostcuda::bytes_in_use(0), 0u);
  cudaFree(p1);
}

TEST_F(HostBackend, CapacityIsEnforcedPerDevice) {
  hostcuda::set_device_count(2);
  hostcuda::set_device_capacity(0, 1000);
  void *a = nullptr, *b = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  cudaSetDevice(1);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess);  // device 1 keeps its own capacity
  cudaFree(b);
  cudaSetDevice(0);
  EXPECT_EQ(cudaMalloc(&b, 400), cudaSuccess);
  cudaFree(a);
  cudaFree(b);
  EXPECT_EQ(cudaMalloc(&a, std::size_t(1) << 62), cudaErrorMemoryAllocation);
}

TEST_F(HostBackend, InjectedFailuresHitExactlyTheKthNextCall) {
  hostcuda::fail_nth_malloc(2);
  void *a = nullptr, *b = nullptr, *c = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);
  char host[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  hostcuda::fail_nth_memcpy(1);
  EXPECT_EQ(cudaMemcpy(a, host, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(a, host, 8, cudaMemcpyHostToDevice), cudaSuccess);
  hostcuda::fail_nth_memcpy(1);
  hostcuda::fail_nth_memcpy(0);  // disarmed
  EXPECT_EQ(cudaMemcpy(host, a, 8, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(a);
  cudaFree(c);
  cudaGetLastError();
}

TEST_F(HostBackend, WithoutDevicesEveryDeviceCallFails) {
  hostcuda::set_device_count(0);
  int n = -1;
  EXPECT_EQ(cudaGetDeviceCount(&n), cudaErrorNoDevice);
  EXPECT_EQ(n, 0);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorNoDevice);
  EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
}

TEST_F(HostBackend, AllocationTableIsSafeUnderConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        int* p = nullptr;
        ASSERT_EQ(cudaMalloc(&p, sizeof(int) * (1 + i % 7)), cudaSuccess);
        int v = i, back = -1;
        ASSERT_EQ(cudaMemcpy(p, &v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(&back, p, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
        ASSERT_EQ(back, i);
        ASSERT_EQ(cudaFree(p), cudaSuccess);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hostcuda::live_allocations(), 0u);
}

// Records what every emulated thread sees; counts how often each (block, thread) ran.
VORCU_KERNEL void record_indices_kf(int* runs, unsigned* seen, int n) {
  unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  if (static_cast<int>(g) >= n) return;
  __atomic_fetch_add(&runs[g], 1, __ATOMIC_RELAXED);
  seen[4 * g + 0] = blockIdx.x;
  seen[4 * g + 1] = threadIdx.x;
  seen[4 * g + 2] = blockDim.x;
  seen[4 * g + 3] = gridDim.x;
}

TEST_F(HostBackend, EveryBlockAndThreadRunsExactlyOnceWithItsIndices) {
  const int shapes[][2] = {{1, 1}, {1, 1024}, {3, 7}, {256, 512}, {1000, 3}};
  for (auto [nb, nt] : shapes) {
    const int n = nb * nt;
    int* runs = nullptr;
    unsigned* seen = nullptr;
    ASSERT_EQ(cudaMalloc(&runs, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&seen, 4 * n * sizeof(unsigned)), cudaSuccess);
    std::vector<int> hruns(n, 0);
    cudaMemcpy(runs, hruns.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    dudezoz::vorcu_launch(record_indices_kf, nb, nt, runs, seen, n);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned> hseen(4 * n);
    cudaMemcpy(hruns.data(), runs, n * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(hseen.data(), seen, 4 * n * sizeof(unsigned), cudaMemcpyDeviceToHost);
    for (int g = 0; g < n; ++g) {
      ASSERT_EQ(hruns[g], 1) << nb << "x" << nt << " thread " << g;
      ASSERT_EQ(hseen[4 * g + 0], unsigned(g / nt));
      ASSERT_EQ(hseen[4 * g + 1], unsigned(g % nt));
      ASSERT_EQ(hseen[4 * g + 2], unsigned(nt));
      ASSERT_EQ(hseen[4 * g + 3], unsigned(nb));
    }
    cudaFree(runs);
    cudaFree(seen);
  }
}

TEST_F(HostBackend, BadLaunchShapesDoNotRunAndLeaveInvalidConfiguration) {
  int* counter = nullptr;
  ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
  int zero = 0;
  cudaMemcpy(counter, &zero, sizeof zero, cudaMemcpyHostToDevice);
  const long long shapes[][2] = {{0, 1}, {1, 0}, {-1, 32}, {4, -2}, {1, 1025}, {2147483648LL, 1}};
  for (auto [nb, nt] : shapes) {
    hostcuda::launch(count_kf, nb, nt, counter);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << nb << "x" << nt;
  }
  int runs = -1;
  cudaMemcpy(&runs, counter, sizeof runs, cudaMemcpyDeviceToHost);
  EXPECT_EQ(runs, 0);
  cudaFree(counter);
}

VORCU_KERNEL void consume_argument_kf(int n, int* out) {
  // Each thread owns its copy of the argument: decrementing it here affects no other thread.
  n -= static_cast<int>(threadIdx.x);
  out[threadIdx.x] = n;
}

TEST_F(HostBackend, EveryThreadGetsItsOwnCopyOfTheArguments) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
  dudezoz::vorcu_launch(consume_argument_kf, 1, 64, 100, out);
  int host[64];
  cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
  for (int t = 0; t < 64; ++t) EXPECT_EQ(host[t], 100 - t);
  cudaFree(out);
}

TEST_F(HostBackend, OneThreadLaunchRunsOnTheCallingThread) {
  static std::thread::id ran_on;
  struct probe {
    static void kf() { ran_on = std::this_thread::get_id(); }
  };
  dudezoz::vorcu_launch(probe::kf, 1, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
