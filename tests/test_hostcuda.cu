// SPDX-License-Identifier: Apache-2.0
// The host backend's contract: what a GPU runtime would report for misuse, pending and
// sticky errors, device switching, capacity, injected faults and launch shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "support/capture.hpp"
#include "support/fresh_runtime.hpp"

namespace {

class HostBackend : public test_support::fresh_runtime<> {};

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

// Every kind of memory the misuse cases below aim at, each filled with its own bytes,
// so that a refused call that writes anywhere shows.
struct MisuseTargets {
  static constexpr std::size_t size = 256;
  char* a = nullptr;        // device memory
  char* b = nullptr;        // device memory
  char* pinned = nullptr;   // cudaMallocHost
  char* managed = nullptr;  // cudaMallocManaged
  char host[600];           // pageable host memory

  MisuseTargets() {
    EXPECT_EQ(cudaMalloc(&a, size), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, size), cudaSuccess);
    EXPECT_EQ(cudaMallocHost(&pinned, size), cudaSuccess);
    EXPECT_EQ(cudaMallocManaged(&managed, size), cudaSuccess);
  }
  std::vector<char*> buffers() const { return {a, b, pinned, managed}; }
  void fill() {
    char value = 1;
    for (char* p : buffers()) std::fill_n(p, size, value++);
    std::fill_n(host, sizeof host, value);
  }
  bool untouched() const {
    char value = 1;
    for (char* p : buffers())
      if (std::count(p, p + size, value++) != static_cast<long>(size)) return false;
    return std::count(host, host + sizeof host, value) == static_cast<long>(sizeof host);
  }
};

TEST_F(HostBackend, MisusedMemoryCallsGiveTheRuntimeCodeAndTouchNoByte) {
  static MisuseTargets* t;
  MisuseTargets targets;
  t = &targets;
  cudaStream_t destroyed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  static cudaStream_t dead;
  dead = destroyed;
  struct Case {
    const char* what;
    cudaError_t (*call)();
    cudaError_t expected;
  };
  constexpr auto I = cudaErrorInvalidValue;
  const Case cases[] = {
      {"to device, past the end", [] { return cudaMemcpy(t->a, t->host, 257, cudaMemcpyHostToDevice); }, I},
      {"to device, tail past the end", [] { return cudaMemcpy(t->a + 200, t->host, 57, cudaMemcpyHostToDevice); }, I},
      {"from device, one past the end", [] { return cudaMemcpy(t->host, t->a + 256, 1, cudaMemcpyDeviceToHost); }, I},
      {"from device, host memory", [] { return cudaMemcpy(t->host, t->host + 300, 8, cudaMemcpyDeviceToHost); }, I},
      {"to device, host memory", [] { return cudaMemcpy(t->host, t->host + 300, 8, cudaMemcpyHostToDevice); }, I},
      {"null destination", [] { return cudaMemcpy(nullptr, t->host, 8, cudaMemcpyHostToDevice); }, I},
      {"null source", [] { return cudaMemcpy(t->a, nullptr, 8, cudaMemcpyHostToDevice); }, I},
      {"host to host, device end", [] { return cudaMemcpy(t->a, t->host, 8, cudaMemcpyHostToHost); }, I},
      {"host to host, past pinned", [] { return cudaMemcpy(t->host, t->pinned + 200, 100, cudaMemcpyHostToHost); }, I},
      {"host to host, into pinned", [] { return cudaMemcpy(t->host, t->pinned - 8, 16, cudaMemcpyHostToHost); }, I},
      {"default, into device memory", [] { return cudaMemcpy(t->a - 8, t->host, 16, cudaMemcpyDefault); }, I},
      {"device to host, into device", [] { return cudaMemcpy(t->b, t->a, 8, cudaMemcpyDeviceToHost); }, I},
      {"device to device, host end", [] { return cudaMemcpy(t->a, t->host, 8, cudaMemcpyDeviceToDevice); }, I},
      {"device to device, across two", [] { return cudaMemcpy(t->a, t->b, 300, cudaMemcpyDeviceToDevice); }, I},
      {"default, out of an allocation", [] { return cudaMemcpy(t->host, t->a + 250, 8, cudaMemcpyDefault); }, I},
      {"default, out of managed", [] { return cudaMemcpy(t->managed + 255, t->host, 2, cudaMemcpyDefault); }, I},
      {"async, past the end", [] { return cudaMemcpyAsync(t->host, t->b, 257, cudaMemcpyDeviceToHost); }, I},
      {"unknown kind", [] { return cudaMemcpy(t->a, t->host, 8, static_cast<cudaMemcpyKind>(7)); },
       cudaErrorInvalidMemcpyDirection},
      {"negative kind", [] { return cudaMemcpy(t->a, t->host, 8, static_cast<cudaMemcpyKind>(-1)); },
       cudaErrorInvalidMemcpyDirection},
      {"async on a destroyed stream", [] { return cudaMemcpyAsync(t->a, t->host, 8, cudaMemcpyHostToDevice, dead); },
       cudaErrorInvalidResourceHandle},
      {"fill past the end", [] { return cudaMemset(t->a + 250, 0, 7); }, I},
      {"fill host memory", [] { return cudaMemset(t->host, 0, 8); }, I},
      {"fill null", [] { return cudaMemset(nullptr, 0, 8); }, I},
      {"fill across two", [] { return cudaMemsetAsync(t->a, 0, 300); }, I},
      {"fill on a never-created stream",
       [] { return cudaMemsetAsync(t->a, 0, 8, reinterpret_cast<cudaStream_t>(std::uintptr_t{0x1238})); },
       cudaErrorInvalidResourceHandle},
      {"free pinned memory", [] { return cudaFree(t->pinned); }, I},
      {"free host memory", [] { return cudaFree(t->host); }, I},
      {"free interior managed", [] { return cudaFree(t->managed + 8); }, I},
      {"free-host device memory", [] { return cudaFreeHost(t->a); }, I},
      {"free-host managed memory", [] { return cudaFreeHost(t->managed); }, I},
      {"free-host interior pinned", [] { return cudaFreeHost(t->pinned + 8); }, I},
      {"free-host pageable memory", [] { return cudaFreeHost(t->host); }, I},
      {"device view of device memory",
       [] {
         void* view = t->host;
         return cudaHostGetDevicePointer(&view, t->a, 0);
       },
       I},
      {"device view with flags",
       [] {
         void* view = t->host;
         return cudaHostGetDevicePointer(&view, t->pinned, 1);
       },
       I},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    targets.fill();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_TRUE(targets.untouched()) << "a refused call wrote memory";
    EXPECT_EQ(hostcuda::live_allocations(), 4u) << "a refused call freed memory";
  }
  EXPECT_EQ(cudaMemcpy(targets.a + 200, targets.host, 56, cudaMemcpyHostToDevice), cudaSuccess);  // to the end
  EXPECT_EQ(cudaFree(targets.a), cudaSuccess);
  EXPECT_EQ(cudaFree(targets.b), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(targets.pinned), cudaSuccess);
  EXPECT_EQ(cudaFree(targets.managed), cudaSuccess);
}

TEST_F(HostBackend, RefusedAllocationsGiveTheRuntimeCodeAndWriteNoAddress) {
  struct Case {
    const char* what;
    cudaError_t (*call)(void**);
    cudaError_t expected;
  };
  const Case cases[] = {
      {"managed, zero bytes", [](void** p) { return cudaMallocManaged(p, 0); }, cudaErrorInvalidValue},
      {"managed, single-stream flag", [](void** p) { return cudaMallocManaged(p, 8, cudaMemAttachSingle); },
       cudaErrorInvalidValue},
      {"managed, no flag", [](void** p) { return cudaMallocManaged(p, 8, 0); }, cudaErrorInvalidValue},
      {"managed, null target", [](void**) { return cudaMallocManaged(static_cast<void**>(nullptr), 8); },
       cudaErrorInvalidValue},
      {"pinned, unknown flag", [](void** p) { return cudaHostAlloc(p, 8, 0x8); }, cudaErrorInvalidValue},
      {"pinned, null target", [](void**) { return cudaMallocHost(static_cast<void**>(nullptr), 8); },
       cudaErrorInvalidValue},
      {"managed, beyond capacity", [](void** p) { return cudaMallocManaged(p, std::size_t(1) << 62); },
       cudaErrorMemoryAllocation},
      // Sizes whose rounding up to the alignment or to whole pages would wrap around.
      {"pinned, SIZE_MAX", [](void** p) { return cudaMallocHost(p, SIZE_MAX); }, cudaErrorMemoryAllocation},
      {"pinned, SIZE_MAX - 100", [](void** p) { return cudaMallocHost(p, SIZE_MAX - 100); },
       cudaErrorMemoryAllocation},
      {"pinned mapped, PTRDIFF_MAX + 1",
       [](void** p) { return cudaHostAlloc(p, std::size_t(PTRDIFF_MAX) + 1, cudaHostAllocMapped); },
       cudaErrorMemoryAllocation},
      {"device, SIZE_MAX", [](void** p) { return cudaMalloc(p, SIZE_MAX); }, cudaErrorMemoryAllocation},
      {"managed, SIZE_MAX - 1", [](void** p) { return cudaMallocManaged(p, SIZE_MAX - 1); },
       cudaErrorMemoryAllocation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* p = &p;
    EXPECT_EQ(c.call(&p), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(p, static_cast<void*>(&p));
    EXPECT_EQ(hostcuda::live_allocations(), 0u);
  }
}

TEST_F(HostBackend, OverlappingDeviceCopiesBehaveLikeMemmove) {
  constexpr std::size_t n = 256;
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n), cudaSuccess);
  std::vector<unsigned char> start(n);
  for (std::size_t i = 0; i < n; ++i) start[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::size_t moves[][3] = {{8, 0, 200}, {0, 8, 200}, {0, 0, 256}, {100, 50, 100}, {1, 0, 255}};
  for (auto [to, from, count] : moves) {
    for (cudaMemcpyKind kind : {cudaMemcpyDeviceToDevice, cudaMemcpyDefault}) {
      ASSERT_EQ(cudaMemcpy(d, start.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
      EXPECT_EQ(cudaMemcpy(d + to, d + from, count, kind), cudaSuccess);
      std::vector<unsigned char> expected = start, got(n);
      std::memmove(expected.data() + to, expected.data() + from, count);
      ASSERT_EQ(cudaMemcpy(got.data(), d, n, cudaMemcpyDeviceToHost), cudaSuccess);
      EXPECT_EQ(got, expected) << to << " <- " << from << ", " << count << " bytes";
    }
  }
  cudaFree(d);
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
  // The faulted device's memory went with its context.
  EXPECT_EQ(cudaMemcpy(host, on1, sizeof host, cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMemcpy(on1, host, sizeof host, cudaMemcpyDefault), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaFree(on1), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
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
  static char host[8];
  cudaError_t (*const calls[])() = {
      [] { return cudaFree(nullptr); },
      [] { return cudaFreeHost(nullptr); },
      [] { return cudaMemcpy(host, host + 4, 4, cudaMemcpyHostToHost); },
      [] { return cudaMemcpyAsync(host, host + 4, 4, cudaMemcpyDefault); },
      [] { return cudaMemset(host, 0, 0); },
      [] { return cudaMemsetAsync(host, 0, 0); },
      [] { void* q; return cudaMallocHost(&q, 8); },
      [] { void* q; return cudaMallocManaged(&q, 8); },
      [] { std::size_t f, t; return cudaMemGetInfo(&f, &t); },
      [] { cudaPointerAttributes a; return cudaPointerGetAttributes(&a, host); },
      [] { cudaStream_t s; return cudaStreamCreate(&s); },
      [] { return cudaStreamSynchronize(0); },
      [] { cudaEvent_t e; return cudaEventCreate(&e); },
      [] { cudaDeviceProp prop; return cudaGetDeviceProperties(&prop, 0); },
      [] { int v; return cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 0); },
      [] { return cudaSetDeviceFlags(0); },
      [] { return cudaDeviceSetCacheConfig(cudaFuncCachePreferNone); },
      [] { return cudaDeviceSynchronize(); },
      [] { return cudaDeviceReset(); },
  };
  for (auto call : calls) {
    EXPECT_EQ(call(), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
  }
  int version = 0;
  EXPECT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess) << "versions need no device";
}

TEST_F(HostBackend, MemGetInfoFollowsDeviceAndManagedAllocationsAndNeverWraps) {
  hostcuda::set_device_capacity(0, 10000);
  std::size_t free = 0, total = 0;
  auto info = [&] {
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    return std::pair<std::size_t, std::size_t>(free, total);
  };
  using info_t = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(info(), info_t(10000, 10000));
  void *d = nullptr, *m = nullptr, *h = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1000), cudaSuccess);
  EXPECT_EQ(info(), info_t(9000, 10000));
  ASSERT_EQ(cudaMallocManaged(&m, 500), cudaSuccess);
  EXPECT_EQ(info(), info_t(8500, 10000));
  ASSERT_EQ(cudaMallocHost(&h, 700), cudaSuccess);
  EXPECT_EQ(info(), info_t(8500, 10000)) << "pinned memory is host memory";
  EXPECT_EQ(hostcuda::bytes_in_use(0), 1500u);
  ASSERT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(info(), info_t(9500, 10000));
  hostcuda::set_device_capacity(0, 100);  // below what is in use
  EXPECT_EQ(info(), info_t(0, 100));
  EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_EQ(p.totalGlobalMem, 100u);
  cudaFree(m);
  cudaFreeHost(h);
}

TEST_F(HostBackend, PropertiesAreThoseOfTheHostBackend) {
  hostcuda::set_device_count(2);
  hostcuda::set_device_capacity(1, 123456);
  hostcuda::set_worker_count(3);
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
  EXPECT_EQ(p.totalGlobalMem, 123456u);
  EXPECT_EQ(p.multiProcessorCount, 3);
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_EQ(p.maxThreadsPerBlock, 1024);
  EXPECT_EQ(std::vector<int>(p.maxThreadsDim, p.maxThreadsDim + 3), (std::vector<int>{1024, 1024, 64}));
  EXPECT_EQ(std::vector<int>(p.maxGridSize, p.maxGridSize + 3), (std::vector<int>{INT_MAX, 65535, 65535}));
  EXPECT_EQ(p.sharedMemPerBlock, 48u * 1024);
  EXPECT_EQ(p.unifiedAddressing, 1);
  EXPECT_EQ(p.managedMemory, 1);
  EXPECT_EQ(p.asyncEngineCount, 0) << "copies run on the calling thread";
  int attr = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&attr, static_cast<cudaDeviceAttr>(0), 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetAttribute(&attr, cudaDevAttrMax, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue);
  EXPECT_EQ(attr, -1);
  EXPECT_EQ(cudaDeviceGetAttribute(&attr, cudaDevAttrMaxTexture1DWidth, 0), cudaSuccess);
  EXPECT_EQ(attr, 0) << "no textures";
  EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaSetDeviceFlags(0x100), cudaErrorInvalidValue);
  cudaGetLastError();
}

// Every call that takes a stream or an event refuses a handle that is not live, without
// looking behind it: destroyed, never created, of the other kind, null for an event,
// or gone with its device's reset.
TEST_F(HostBackend, HandlesThatAreNotLiveAreRefused) {
  hostcuda::set_device_count(2);
  cudaStream_t destroyed_stream = nullptr, reset_stream = nullptr;
  cudaEvent_t destroyed_event = nullptr, reset_event = nullptr, good = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed_stream), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed_stream), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&destroyed_event), cudaSuccess);
  ASSERT_EQ(cudaEventDestroy(destroyed_event), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&reset_stream), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&reset_event), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&good), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(good), cudaSuccess);
  static cudaEvent_t live;
  live = good;
  static char* d;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);

  const cudaStream_t bad_streams[] = {destroyed_stream, reset_stream,
                                      reinterpret_cast<cudaStream_t>(std::uintptr_t{0xdead0}),
                                      reinterpret_cast<cudaStream_t>(good)};
  cudaError_t (*const stream_calls[])(cudaStream_t) = {
      [](cudaStream_t s) { return cudaStreamDestroy(s); },
      [](cudaStream_t s) { return cudaStreamSynchronize(s); },
      [](cudaStream_t s) { return cudaStreamQuery(s); },
      [](cudaStream_t s) { unsigned f; return cudaStreamGetFlags(s, &f); },
      [](cudaStream_t s) { return cudaStreamWaitEvent(s, live, 0); },
      [](cudaStream_t s) { return cudaEventRecord(live, s); },
      [](cudaStream_t s) { return cudaMemsetAsync(d, 0, 16, s); },
      [](cudaStream_t s) { char h[16]; return cudaMemcpyAsync(h, d, 16, cudaMemcpyDeviceToHost, s); },
  };
  for (cudaStream_t s : bad_streams)
    for (auto call : stream_calls) {
      EXPECT_EQ(call(s), cudaErrorInvalidResourceHandle) << s;
      EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    }
  for (cudaStream_t s : {cudaStream_t{}, cudaStreamLegacy, cudaStreamPerThread})
    EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle) << "a default stream is not destroyed";

  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const cudaEvent_t bad_events[] = {nullptr, destroyed_event, reset_event,
                                    reinterpret_cast<cudaEvent_t>(std::uintptr_t{0xdead0}),
                                    reinterpret_cast<cudaEvent_t>(stream)};
  cudaError_t (*const event_calls[])(cudaEvent_t) = {
      [](cudaEvent_t e) { return cudaEventDestroy(e); },
      [](cudaEvent_t e) { return cudaEventQuery(e); },
      [](cudaEvent_t e) { return cudaEventSynchronize(e); },
      [](cudaEvent_t e) { return cudaEventRecord(e); },
      [](cudaEvent_t e) { float ms; return cudaEventElapsedTime(&ms, e, live); },
      [](cudaEvent_t e) { float ms; return cudaEventElapsedTime(&ms, live, e); },
      [](cudaEvent_t e) { return cudaStreamWaitEvent(0, e, 0); },
  };
  for (cudaEvent_t e : bad_events)
    for (auto call : event_calls) {
      EXPECT_EQ(call(e), cudaErrorInvalidResourceHandle) << e;
      EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    }
  EXPECT_EQ(cudaEventQuery(good), cudaSuccess) << "refused calls left the live event alone";
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(good), cudaSuccess);
  cudaFree(d);
}

TEST_F(HostBackend, StreamsAndEventsBelongToTheDeviceCurrentWhenMade) {
  hostcuda::set_device_count(2);
  cudaStream_t s0 = nullptr, s1 = nullptr;
  cudaEvent_t e0 = nullptr, e1 = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s0), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&s1), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e1), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(e1), cudaSuccess);  // the default stream of device 1
  EXPECT_EQ(cudaEventRecord(e0), cudaErrorInvalidResourceHandle) << "event of device 0 on device 1's stream";
  EXPECT_EQ(cudaEventRecord(e0, s1), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventRecord(e0, s0), cudaSuccess);
  float ms = 0;
  EXPECT_EQ(cudaEventElapsedTime(&ms, e0, e1), cudaErrorInvalidResourceHandle) << "events of two devices";
  EXPECT_EQ(cudaStreamWaitEvent(s1, e0, 0), cudaSuccess) << "a stream may wait for another device's event";
  char* d0 = nullptr;
  ASSERT_EQ(cudaMalloc(&d0, 8), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(d0, 0, 8, s0), cudaSuccess) << "a fill may go to another device's stream";
  cudaLaunchConfig_t launch{};
  launch.gridDim = launch.blockDim = dim3(1);
  launch.stream = s0;
  EXPECT_EQ(cudaLaunchKernelEx(&launch, count_kf, static_cast<int*>(nullptr)), cudaErrorInvalidResourceHandle)
      << "a launch may not go to another device's stream";
  launch.stream = reinterpret_cast<cudaStream_t>(std::uintptr_t{0xdead0});
  EXPECT_EQ(cudaLaunchKernelEx(&launch, count_kf, static_cast<int*>(nullptr)), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // device 1 only
  hostcuda::take_memcheck_findings();         // memcheck reports what is left to a reset: here on purpose
  EXPECT_EQ(cudaStreamQuery(s0), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(e0), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s1), cudaErrorInvalidResourceHandle);
  cudaGetLastError();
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
