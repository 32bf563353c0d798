// SPDX-License-Identifier: Apache-2.0
// The CUDA runtime calls a host program makes, as it sees them on either backend:
// copies and fills of every kind of memory, streams, events, pointer attributes,
// device properties, flags, versions and reset. Every destination has sentinel bytes
// around it, so that a copy to the wrong place or of the wrong length fails.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Written as any CUDA host program is: the runtime header, on either backend.
#include <cuda_runtime.h>

#include "support/device_test.hpp"

namespace {

using bytes = std::vector<unsigned char>;

// Bytes without a short period, so that a copy from a shifted source cannot match.
bytes pattern(std::size_t n, unsigned seed) {
  bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

enum class memory { pageable, pinned, device, managed };
const char* name(memory m) {
  static const char* names[] = {"pageable", "pinned", "device", "managed"};
  return names[static_cast<int>(m)];
}

// One buffer of a kind of memory, read and written whole from the host.
class buffer {
 public:
  buffer(memory kind, std::size_t size) : kind_(kind), size_(size) {
    void* p = nullptr;
    switch (kind) {
      case memory::pageable: pageable_.resize(size); p = pageable_.data(); break;
      case memory::pinned: EXPECT_EQ(cudaMallocHost(&p, size), cudaSuccess); break;
      case memory::device: EXPECT_EQ(cudaMalloc(&p, size), cudaSuccess); break;
      case memory::managed: EXPECT_EQ(cudaMallocManaged(&p, size), cudaSuccess); break;
    }
    data_ = static_cast<unsigned char*>(p);
  }
  ~buffer() {
    if (kind_ == memory::pinned) {
      EXPECT_EQ(cudaFreeHost(data_), cudaSuccess);
    } else if (kind_ != memory::pageable) {
      EXPECT_EQ(cudaFree(data_), cudaSuccess);
    }
  }
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;

  unsigned char* data() const { return data_; }
  void write(const bytes& b) const {
    ASSERT_EQ(b.size(), size_);
    if (kind_ == memory::device) {
      ASSERT_EQ(cudaMemcpy(data_, b.data(), size_, cudaMemcpyHostToDevice), cudaSuccess);
    } else {
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      std::memcpy(data_, b.data(), size_);
    }
  }
  bytes read() const {
    bytes b(size_);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    if (kind_ == memory::device) {
      EXPECT_EQ(cudaMemcpy(b.data(), data_, size_, cudaMemcpyDeviceToHost), cudaSuccess);
    } else {
      std::memcpy(b.data(), data_, size_);
    }
    return b;
  }

 private:
  memory kind_;
  std::size_t size_;
  bytes pageable_;
  unsigned char* data_ = nullptr;
};

constexpr memory all_memory[] = {memory::pageable, memory::pinned, memory::device, memory::managed};
constexpr std::size_t pad = 16;        // sentinel bytes on each side of a destination
constexpr unsigned char sentinel = 0xA5;

// The copy kinds that name a pair of memories correctly: pageable and pinned memory are
// host memory, device memory is device memory, managed memory is either; and
// cudaMemcpyDefault for every pair.
std::vector<cudaMemcpyKind> kinds_for(memory dst, memory src) {
  auto sides = [](memory m) {
    if (m == memory::managed) return std::vector<bool>{false, true};  // host, device
    return std::vector<bool>{m == memory::device};
  };
  std::vector<cudaMemcpyKind> kinds{cudaMemcpyDefault};
  for (bool d : sides(dst))
    for (bool s : sides(src))
      kinds.push_back(d ? (s ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
                        : (s ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost));
  return kinds;
}

class RuntimeCalls : public test_support::DeviceTest {};

TEST_F(RuntimeCalls, CopiesOfEveryKindBetweenEveryKindOfMemoryWriteExactlyTheirRange) {
  constexpr std::size_t n = 1000;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const bytes source = pattern(n + 2 * pad, 7);
  bytes expected(n + 2 * pad, sentinel);
  std::copy(source.begin() + pad, source.end() - pad, expected.begin() + pad);
  for (memory d : all_memory) {
    for (memory s : all_memory) {
      for (cudaMemcpyKind kind : kinds_for(d, s)) {
        for (bool async : {false, true}) {
          SCOPED_TRACE(std::string(name(d)) + " <- " + name(s) + " kind " + std::to_string(kind) +
                       (async ? " async" : ""));
          buffer dst(d, n + 2 * pad), src(s, n + 2 * pad);
          src.write(source);
          dst.write(bytes(n + 2 * pad, sentinel));
          if (async) {
            EXPECT_EQ(cudaMemcpyAsync(dst.data() + pad, src.data() + pad, n, kind, stream), cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
          } else {
            EXPECT_EQ(cudaMemcpy(dst.data() + pad, src.data() + pad, n, kind), cudaSuccess);
          }
          EXPECT_EQ(dst.read(), expected);
          EXPECT_EQ(src.read(), source) << "the copy changed its source";
        }
      }
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  expect_no_leak();
}

TEST_F(RuntimeCalls, MemsetFillsExactlyItsRangeWithTheLowByteOfTheValue) {
  constexpr std::size_t n = 300;
  struct Case {
    std::size_t offset, count;
    int value;
  };
  const Case cases[] = {{pad, n, 0x5A}, {pad, 1, 0}, {pad + 7, 3, 0x1FF}, {pad, 0, 0x77}, {pad + n - 1, 1, -1}};
  for (memory m : {memory::device, memory::managed, memory::pinned}) {
    for (const Case& c : cases) {
      for (bool async : {false, true}) {
        SCOPED_TRACE(std::string(name(m)) + " offset " + std::to_string(c.offset) + " count " +
                     std::to_string(c.count) + (async ? " async" : ""));
        buffer b(m, n + 2 * pad);
        const bytes before = pattern(n + 2 * pad, 3);
        b.write(before);
        if (async) {
          EXPECT_EQ(cudaMemsetAsync(b.data() + c.offset, c.value, c.count), cudaSuccess);
          EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
        } else {
          EXPECT_EQ(cudaMemset(b.data() + c.offset, c.value, c.count), cudaSuccess);
        }
        bytes expected = before;
        std::fill_n(expected.begin() + c.offset, c.count, static_cast<unsigned char>(c.value));
        EXPECT_EQ(b.read(), expected);
      }
    }
  }
  expect_no_leak();
}

VORCU_KERNEL void add_one_kf(int* a, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) a[i] += 1;
}

// A chain of copies, fills and a launch gives the sequential result: each step reads
// what the one before it wrote, and the last fill overwrites a source already copied.
TEST_F(RuntimeCalls, WorkOnAStreamRunsInIssueOrder) {
  constexpr int n = 1000;
  std::vector<int> in(n), out(n, -7);
  for (int i = 0; i < n; ++i) in[i] = 3 * i;
  int *a = nullptr, *b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, n * sizeof(int)), cudaSuccess);
  cudaStream_t s = nullptr;
  cudaEvent_t done = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(a, in.data(), n * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(a + 100, 0, 50 * sizeof(int), s), cudaSuccess);
  cudaLaunchConfig_t launch{};
  launch.gridDim = dim3((n + 255) / 256);
  launch.blockDim = dim3(256);
  launch.stream = s;
  EXPECT_EQ(cudaLaunchKernelEx(&launch, add_one_kf, a, n), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(b, a, n * sizeof(int), cudaMemcpyDeviceToDevice, s), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(a, 0xFF, n * sizeof(int), s), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(out.data(), b, n * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(done, s), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(done), cudaSuccess);
  for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], i >= 100 && i < 150 ? 1 : 3 * i + 1) << i;
  EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  cudaFree(a);
  cudaFree(b);
  expect_no_leak();
}

TEST_F(RuntimeCalls, StreamsCarryTheirFlagsAndTheDefaultStreamsTakeWork) {
  cudaStream_t plain = nullptr, nonblocking = nullptr;
  ASSERT_EQ(cudaStreamCreate(&plain), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&nonblocking, cudaStreamNonBlocking), cudaSuccess);
  EXPECT_NE(plain, nonblocking);
  unsigned flags = 99;
  EXPECT_EQ(cudaStreamGetFlags(plain, &flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned{cudaStreamDefault});
  EXPECT_EQ(cudaStreamGetFlags(nonblocking, &flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned{cudaStreamNonBlocking});

  char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&e, cudaEventDisableTiming), cudaSuccess);
  for (cudaStream_t s : {cudaStream_t{}, cudaStreamLegacy, cudaStreamPerThread, plain, nonblocking}) {
    EXPECT_EQ(cudaMemsetAsync(d, 1, 64, s), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(e, s), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(s, e, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  }

  cudaStream_t untouched = plain;
  EXPECT_EQ(cudaStreamCreateWithFlags(&untouched, 0x10), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(untouched, plain);
  EXPECT_EQ(cudaStreamWaitEvent(plain, e, 0x4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(plain), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(nonblocking), cudaSuccess);
  cudaFree(d);
  expect_no_leak();
}

TEST_F(RuntimeCalls, EventTimesAreMillisecondsNonNegativeAndMonotone) {
  cudaEvent_t e[3];
  for (auto& x : e) ASSERT_EQ(cudaEventCreate(&x), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(e[0]), cudaSuccess) << "an event never recorded captures no work";
  EXPECT_EQ(cudaEventRecord(e[0]), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(e[1], 0), cudaSuccess);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cudaEventRecord(e[2], 0), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(e[2]), cudaSuccess);
  float t01 = -1, t02 = -1, t12 = -1;
  EXPECT_EQ(cudaEventElapsedTime(&t01, e[0], e[1]), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&t02, e[0], e[2]), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&t12, e[1], e[2]), cudaSuccess);
  EXPECT_GE(t01, 0.0f);
  EXPECT_GE(t02, t01);
  EXPECT_GE(t12, 4.0f) << "5 ms of sleep, in milliseconds";
  EXPECT_LT(t12, 5000.0f) << "5 ms of sleep, in milliseconds";
  for (auto& x : e) EXPECT_EQ(cudaEventDestroy(x), cudaSuccess);
}

TEST_F(RuntimeCalls, EventMisuseGivesTheRuntimeCodes) {
  cudaEvent_t recorded = nullptr, never = nullptr, untimed = nullptr;
  ASSERT_EQ(cudaEventCreate(&recorded), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming | cudaEventBlockingSync), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(recorded), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(recorded), cudaSuccess);
  float ms = 42.0f;
  cudaEvent_t created = never;
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  const Case cases[] = {
      {"end never recorded", cudaEventElapsedTime(&ms, recorded, never), cudaErrorInvalidResourceHandle},
      {"start never recorded", cudaEventElapsedTime(&ms, never, recorded), cudaErrorInvalidResourceHandle},
      {"timing disabled", cudaEventElapsedTime(&ms, recorded, untimed), cudaErrorInvalidResourceHandle},
      {"no result pointer", cudaEventElapsedTime(nullptr, recorded, recorded), cudaErrorInvalidValue},
      {"interprocess needs timing disabled", cudaEventCreateWithFlags(&created, cudaEventInterprocess),
       cudaErrorInvalidValue},
      {"unknown flag", cudaEventCreateWithFlags(&created, 0x100), cudaErrorInvalidValue},
      {"no handle pointer", cudaEventCreate(nullptr), cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(ms, 42.0f) << "a refused call wrote its result";
  EXPECT_EQ(created, never) << "a refused call wrote a handle";
  for (cudaEvent_t x : {recorded, never, untimed}) EXPECT_EQ(cudaEventDestroy(x), cudaSuccess);
}

TEST_F(RuntimeCalls, PointerAttributesTellTheKindOfMemoryAndTheDevice) {
  struct Case {
    memory kind;
    cudaMemoryType type;
    bool device_access, host_access;
  };
  const Case cases[] = {
      {memory::device, cudaMemoryTypeDevice, true, false},
      {memory::pinned, cudaMemoryTypeHost, true, true},
      {memory::managed, cudaMemoryTypeManaged, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.kind));
    buffer b(c.kind, 100);
    for (std::size_t offset : {0, 37, 99}) {
      cudaPointerAttributes a{};
      ASSERT_EQ(cudaPointerGetAttributes(&a, b.data() + offset), cudaSuccess);
      EXPECT_EQ(a.type, c.type);
      EXPECT_EQ(a.device, 0);
      EXPECT_EQ(a.devicePointer, c.device_access ? b.data() + offset : nullptr);
      EXPECT_EQ(a.hostPointer, c.host_access ? b.data() + offset : nullptr);
    }
  }
  std::vector<char> pageable(100);
  cudaPointerAttributes a{};
  ASSERT_EQ(cudaPointerGetAttributes(&a, pageable.data()), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeUnregistered);
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, pageable.data()), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  void* mapped = nullptr;
  void* device_view = nullptr;
  ASSERT_EQ(cudaHostAlloc(&mapped, 64, cudaHostAllocMapped | cudaHostAllocPortable), cudaSuccess);
  EXPECT_EQ(cudaHostGetDevicePointer(&device_view, mapped, 0), cudaSuccess);
  EXPECT_EQ(device_view, mapped) << "unified addressing: one address for both";
  EXPECT_EQ(cudaFreeHost(mapped), cudaSuccess);
  expect_no_leak();
}

VORCU_KERNEL void mark_threads_kf(int* ran) { ran[blockIdx.x * blockDim.x + threadIdx.x] = 1; }

TEST_F(RuntimeCalls, DevicePropertiesAgreeWithAttributesAndWithWhatLaunchesAccept) {
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_GT(std::strlen(p.name), 0u);
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_GT(p.multiProcessorCount, 0);
  std::size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, p.totalGlobalMem);
  EXPECT_LE(free, total);

  const std::pair<cudaDeviceAttr, long long> mirrored[] = {
      {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
      {cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
      {cudaDevAttrMaxBlockDimY, p.maxThreadsDim[1]},
      {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
      {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
      {cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
      {cudaDevAttrMaxGridDimZ, p.maxGridSize[2]},
      {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
      {cudaDevAttrWarpSize, p.warpSize},
      {cudaDevAttrMaxRegistersPerBlock, p.regsPerBlock},
      {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
      {cudaDevAttrComputeCapabilityMajor, p.major},
      {cudaDevAttrComputeCapabilityMinor, p.minor},
      {cudaDevAttrGlobalMemoryBusWidth, p.memoryBusWidth},
      {cudaDevAttrL2CacheSize, p.l2CacheSize},
      {cudaDevAttrUnifiedAddressing, p.unifiedAddressing},
      {cudaDevAttrManagedMemory, p.managedMemory},
      {cudaDevAttrConcurrentKernels, p.concurrentKernels},
      {cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
  };
  for (auto [attr, value] : mirrored) {
    int got = -12345;
    EXPECT_EQ(cudaDeviceGetAttribute(&got, attr, 0), cudaSuccess) << attr;
    EXPECT_EQ(got, value) << "attribute " << attr;
  }
  int clock = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, 0), cudaSuccess);
  EXPECT_GT(clock, 0);

  // Two blocks of the largest block run every thread once; one more thread does not run.
  const int most = 2 * (p.maxThreadsPerBlock + 1);
  int* ran = nullptr;
  ASSERT_EQ(cudaMalloc(&ran, most * sizeof(int)), cudaSuccess);
  for (int threads : {p.maxThreadsPerBlock, p.maxThreadsPerBlock + 1}) {
    ASSERT_EQ(cudaMemset(ran, 0, most * sizeof(int)), cudaSuccess);
    dudezoz::vorcu_launch(mark_threads_kf, 2, threads, ran);
    const bool fits = threads <= p.maxThreadsPerBlock;
    EXPECT_EQ(cudaGetLastError(), fits ? cudaSuccess : cudaErrorInvalidConfiguration) << threads;
    std::vector<int> host(most);
    ASSERT_EQ(cudaMemcpy(host.data(), ran, most * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int t = 0; t < most; ++t) ASSERT_EQ(host[t], fits && t < 2 * threads ? 1 : 0) << threads << " " << t;
  }
  cudaFree(ran);

  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  cudaDeviceProp untouched{};
  untouched.warpSize = -3;
  int value = -3;
  for (int bad : {count, -1}) {
    EXPECT_EQ(cudaGetDeviceProperties(&untouched, bad), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, bad), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  }
  EXPECT_EQ(untouched.warpSize, -3);
  EXPECT_EQ(value, -3);
}

TEST_F(RuntimeCalls, DeviceFlagsAndCacheConfigAreAccepted) {
  EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync), cudaSuccess);
  unsigned flags = 0;
  EXPECT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags & cudaDeviceScheduleMask, unsigned{cudaDeviceScheduleBlockingSync});
  EXPECT_NE(flags & cudaDeviceMapHost, 0u);
  EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleAuto), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
}

TEST_F(RuntimeCalls, DeviceResetReleasesEveryKindOfMemoryStreamAndEvent) {
  void *d = nullptr, *pinned = nullptr, *managed = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, 1024), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 1024), cudaSuccess);
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
#if defined(RUDURAVU3_HOST_BACKEND)
  hostcuda::take_memcheck_findings();  // memcheck reports what is left to a reset: here on purpose
#endif
  expect_no_leak();
  EXPECT_EQ(cudaMalloc(&d, 1024), cudaSuccess) << "the device works again after its reset";
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Neither needs a device, so both run against the CUDA runtime too.
TEST(RuntimeVersions, RuntimeIsTheToolkitsAndDriverIsReported) {
  int runtime = 0, driver = -1;
  EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_EQ(runtime, CUDART_VERSION);
  EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  EXPECT_GE(driver, 0);  // 0 without a driver
  EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
}

TEST(RuntimeErrors, NamesAndTextsAreTheRuntimeOnes) {
  struct Case {
    cudaError_t code;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {cudaSuccess, "cudaSuccess", "no error"},
      {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
      {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
      {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
      {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
      {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
      {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
      {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
      {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
      {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
      {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
      {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
      {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
      {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
      {static_cast<cudaError_t>(12345), "unrecognized error code", "unrecognized error code"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
    EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
  }
}

}  // namespace
