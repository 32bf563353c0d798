// SPDX-License-Identifier: Apache-2.0
// Runtime calls beyond allocation and plain copies, as CUDA programs make them: host
// memory registration, peer access, limits and the device heap, host callbacks in stream
// order, asynchronous symbol copies, function attributes and the calls that cannot work.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_profiler_api.h>
#include <cuda_runtime.h>

#include "support/device_test.hpp"

namespace {


class RuntimeApi : public test_support::DeviceTest {};

// The host backend emulates as many devices as a test needs; a GPU machine has what it has.
void want_devices(int n) {
#if defined(RUDURAVU3_HOST_BACKEND)
  hostcuda::set_device_count(n);
#else
  (void)n;
#endif
}

__global__ void add_kf(int* a, int n, int v) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) a[i] += v;
}

cudaError_t launch_add(int* a, int n, int v, cudaStream_t stream = 0) {
  cudaLaunchConfig_t c{};
  c.gridDim = dim3((n + 63) / 64);
  c.blockDim = dim3(64);
  c.stream = stream;
  return cudaLaunchKernelEx(&c, add_kf, a, n, v);
}

TEST_F(RuntimeApi, RegisteredHostMemoryIsPinnedMappedMemoryUntilUnregistered) {
  constexpr int n = 1000;
  for (unsigned flags : {cudaHostRegisterDefault, cudaHostRegisterPortable, cudaHostRegisterMapped,
                         cudaHostRegisterPortable | cudaHostRegisterMapped, cudaHostRegisterReadOnly}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    std::vector<int> host(n + 2, -1);
    int* data = host.data() + 1;  // the neighbours stay outside the registration
    for (int i = 0; i < n; ++i) data[i] = i;
    ASSERT_EQ(cudaHostRegister(data, n * sizeof(int), flags), cudaSuccess);
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, data + 10), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeHost);
    EXPECT_EQ(a.hostPointer, static_cast<void*>(data + 10));
    int* mapped = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&mapped, data, 0), cudaSuccess);
    EXPECT_EQ(a.devicePointer, static_cast<void*>(mapped + 10));
    if ((flags & cudaHostRegisterReadOnly) == 0) {
      EXPECT_EQ(launch_add(mapped, n, 5), cudaSuccess);  // kernels write it through the mapped address
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(dev, data, n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(launch_add(dev, n, 1), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(data, dev, n * sizeof(int), cudaMemcpyDeviceToHost, 0), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const int added = (flags & cudaHostRegisterReadOnly) == 0 ? 6 : 1;
    for (int i = 0; i < n; ++i) ASSERT_EQ(data[i], i + added) << "at " << i;
    EXPECT_EQ(host[0], -1);
    EXPECT_EQ(host[n + 1], -1);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
    ASSERT_EQ(cudaHostUnregister(data), cudaSuccess);
    ASSERT_EQ(cudaPointerGetAttributes(&a, data), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeUnregistered);
  }
  expect_no_leak();
}

TEST_F(RuntimeApi, RegistrationMisuseGetsTheRuntimeCodes) {
  std::vector<char> host(8192);
  char* p = host.data();
  ASSERT_EQ(cudaHostRegister(p + 1024, 1024, cudaHostRegisterDefault), cudaSuccess);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  const Case cases[] = {
      {"the same range again", cudaHostRegister(p + 1024, 1024, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"a range overlapping its start", cudaHostRegister(p + 512, 1024, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"a range inside it", cudaHostRegister(p + 1500, 8, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"a null pointer", cudaHostRegister(nullptr, 64, 0), cudaErrorInvalidValue},
      {"zero bytes", cudaHostRegister(p, 0, 0), cudaErrorInvalidValue},
      {"unknown flags", cudaHostRegister(p, 64, 0x100), cudaErrorInvalidValue},
      {"unregistering memory never registered", cudaHostUnregister(p + 4096), cudaErrorHostMemoryNotRegistered},
      {"unregistering from inside the range", cudaHostUnregister(p + 1025), cudaErrorHostMemoryNotRegistered},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // The range right after the registered one is free to register.
  EXPECT_EQ(cudaHostRegister(p + 2048, 1024, 0), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(p + 2048), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(p + 1024), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(p + 1024), cudaErrorHostMemoryNotRegistered) << "unregistered twice";
  void* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 256), cudaSuccess);
  EXPECT_EQ(cudaHostRegister(pinned, 256, 0), cudaErrorHostMemoryAlreadyRegistered);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  cudaGetLastError();
  expect_no_leak();
}

// Each thread takes `per_thread` ints from the device heap, fills them, sums them and
// frees them; ok[i] says whether thread i got its memory.
__global__ void heap_kf(int* sums, int* ok, int per_thread, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  int* p = static_cast<int*>(malloc(per_thread * sizeof(int)));
  ok[i] = p != nullptr;
  if (p == nullptr) return;
  for (int k = 0; k < per_thread; ++k) p[k] = i + k;
  int sum = 0;
  for (int k = 0; k < per_thread; ++k) sum += p[k];
  sums[i] = sum;
  free(p);
}

// One thread keeps what it took, so that a later launch sees the heap still in use.
__global__ void keep_kf(void** kept, std::size_t bytes) { *kept = malloc(bytes); }
__global__ void release_kf(void** kept) { free(*kept); }

TEST_F(RuntimeApi, KernelsAllocateFromADeviceHeapBoundedByItsLimit) {
  constexpr std::size_t limit = 1 << 20;
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, limit), cudaSuccess);
  std::size_t got = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&got, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_GE(got, limit);
  constexpr int n = 256;
  int *sums = nullptr, *ok = nullptr;
  void** kept = nullptr;
  ASSERT_EQ(cudaMallocManaged(&sums, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&ok, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&kept, sizeof(void*)), cudaSuccess);
  cudaLaunchConfig_t c{};
  c.gridDim = dim3(n / 64);
  c.blockDim = dim3(64);
  ASSERT_EQ(cudaLaunchKernelEx(&c, heap_kf, sums, ok, 100, n), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(ok[i], 1) << "thread " << i;
    EXPECT_EQ(sums[i], 100 * i + 4950) << "thread " << i;
  }
  // A request beyond the whole heap gets null, and the heap still serves the next launch.
  cudaLaunchConfig_t one{};
  one.gridDim = one.blockDim = dim3(1);
  ASSERT_EQ(cudaLaunchKernelEx(&one, heap_kf, sums, ok, static_cast<int>(2 * limit / sizeof(int)), 1), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(ok[0], 0) << "a malloc beyond the heap's limit must return null";
  ASSERT_EQ(cudaLaunchKernelEx(&one, keep_kf, kept, limit / 2), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_NE(*kept, nullptr);
  ASSERT_EQ(cudaLaunchKernelEx(&one, heap_kf, sums, ok, static_cast<int>(limit / 2 / sizeof(int)) + 1024, 1),
            cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(ok[0], 0) << "the block kept by the earlier launch still counts";
  ASSERT_EQ(cudaLaunchKernelEx(&one, release_kf, kept), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaFree(sums), cudaSuccess);
  EXPECT_EQ(cudaFree(ok), cudaSuccess);
  EXPECT_EQ(cudaFree(kept), cudaSuccess);
  expect_no_leak();
}

TEST_F(RuntimeApi, LimitsReadBackWhatWasSetAndUnknownLimitsAreRefused) {
  std::size_t v = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&v, cudaLimitStackSize), cudaSuccess);
  EXPECT_GT(v, 0u);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 256 * 1024), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&v, cudaLimitStackSize), cudaSuccess);
  EXPECT_GE(v, 256u * 1024);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitPrintfFifoSize, 4 << 20), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&v, cudaLimitPrintfFifoSize), cudaSuccess);
  EXPECT_GE(v, std::size_t(4) << 20);
  EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceSetLimit(static_cast<cudaLimit>(0x7f), 1), cudaErrorUnsupportedLimit);
  EXPECT_EQ(cudaDeviceGetLimit(&v, static_cast<cudaLimit>(0x7f)), cudaErrorUnsupportedLimit);
  cudaGetLastError();
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// Host functions and callbacks run after the work issued before them on their stream and
// before the work issued after: each one reads the buffer as that point of the stream left it.
struct stream_log {
  const int* host = nullptr;
  std::vector<int> seen;
  std::vector<cudaError_t> statuses;
};
void record_host_fn(void* log) {
  auto* l = static_cast<stream_log*>(log);
  l->seen.push_back(l->host[0]);
}
void record_callback(cudaStream_t, cudaError_t status, void* log) {
  record_host_fn(log);
  static_cast<stream_log*>(log)->statuses.push_back(status);
}

TEST_F(RuntimeApi, HostFunctionsAndCallbacksRunInStreamOrder) {
  constexpr int n = 64;
  int* host = nullptr;
  int* dev = nullptr;
  ASSERT_EQ(cudaMallocHost(&host, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  stream_log log;
  log.host = host;
  host[0] = -1;
  EXPECT_EQ(cudaMemsetAsync(dev, 0, n * sizeof(int), s), cudaSuccess);
  for (int step = 1; step <= 3; ++step) {
    EXPECT_EQ(launch_add(dev, n, step, s), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(host, dev, n * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    if (step % 2 == 1) {
      EXPECT_EQ(cudaLaunchHostFunc(s, record_host_fn, &log), cudaSuccess);
    } else {
      EXPECT_EQ(cudaStreamAddCallback(s, record_callback, &log, 0), cudaSuccess);
    }
  }
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  EXPECT_EQ(log.seen, (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(log.statuses, (std::vector<cudaError_t>{cudaSuccess}));
  EXPECT_EQ(cudaStreamAddCallback(s, record_callback, &log, 1), cudaErrorInvalidValue) << "flags must be 0";
  EXPECT_EQ(cudaLaunchHostFunc(s, nullptr, &log), cudaErrorInvalidValue);
  EXPECT_EQ(log.seen.size(), 3u) << "a refused callback ran";
  cudaGetLastError();
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaFree(dev), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
  expect_no_leak();
}

TEST_F(RuntimeApi, StreamPrioritiesClampToTheDevicesRange) {
  int least = 99, greatest = 99;
  ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  EXPECT_LE(greatest, least);
  for (int asked : {least, greatest, least + 10, greatest - 10}) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamNonBlocking, asked), cudaSuccess);
    int priority = 99;
    unsigned flags = 0;
    EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
    EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
    EXPECT_EQ(priority, asked > least ? least : (asked < greatest ? greatest : asked)) << "asked " << asked;
    EXPECT_EQ(flags, unsigned{cudaStreamNonBlocking});
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  }
}

// Peer access: each row names a call and the code the runtime gives for it.
TEST_F(RuntimeApi, PeerAccessGivesTheRuntimeCodes) {
  want_devices(3);
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  if (count < 2) GTEST_SKIP() << "needs two devices";
  int can = -1;
  ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
  if (can == 0) GTEST_SKIP() << "devices 0 and 1 are not peers";
  EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, 0), cudaSuccess);
  EXPECT_EQ(can, 0) << "a device is not its own peer";
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  const Case cases[] = {
      {"disable before enabling", cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled},
      {"enable with flags", cudaDeviceEnablePeerAccess(1, 1), cudaErrorInvalidValue},
      {"enable", cudaDeviceEnablePeerAccess(1, 0), cudaSuccess},
      {"enable again", cudaDeviceEnablePeerAccess(1, 0), cudaErrorPeerAccessAlreadyEnabled},
      {"enable the device itself", cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice},
      {"enable a device that does not exist", cudaDeviceEnablePeerAccess(count, 0), cudaErrorInvalidDevice},
      {"enable a negative ordinal", cudaDeviceEnablePeerAccess(-1, 0), cudaErrorInvalidDevice},
      {"can-access of a device that does not exist", cudaDeviceCanAccessPeer(&can, 0, count), cudaErrorInvalidDevice},
      {"can-access from a device that does not exist", cudaDeviceCanAccessPeer(&can, -1, 0), cudaErrorInvalidDevice},
      {"disable", cudaDeviceDisablePeerAccess(1), cudaSuccess},
      {"disable again", cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled},
      {"disable a device that does not exist", cudaDeviceDisablePeerAccess(count), cudaErrorInvalidDevice},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Access is per direction: device 1 has not enabled device 0.
  ASSERT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);
  cudaGetLastError();
}

TEST_F(RuntimeApi, PeerCopiesMoveExactlyTheirBytesBetweenDevices) {
  want_devices(3);
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  if (count < 2) GTEST_SKIP() << "needs two devices";
  constexpr std::size_t n = 1000, pad = 16;
  std::vector<unsigned char> source(n + 2 * pad), back(n + 2 * pad);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
  unsigned char *a = nullptr, *b = nullptr;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&a, n + 2 * pad), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(a, source.data(), n + 2 * pad, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, n + 2 * pad), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    ASSERT_EQ(cudaMemset(b, 0x5A, n + 2 * pad), cudaSuccess);
    if (async) {
      EXPECT_EQ(cudaMemcpyPeerAsync(b + pad, 1, a + pad, 0, n, s), cudaSuccess);
      EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    } else {
      EXPECT_EQ(cudaMemcpyPeer(b + pad, 1, a + pad, 0, n), cudaSuccess);
    }
    ASSERT_EQ(cudaMemcpy(back.data(), b, n + 2 * pad, cudaMemcpyDeviceToHost), cudaSuccess);
    std::vector<unsigned char> expected(n + 2 * pad, 0x5A);
    std::copy(source.begin() + pad, source.end() - pad, expected.begin() + pad);
    EXPECT_EQ(back, expected);
  }
  EXPECT_EQ(cudaMemcpyPeer(b, count, a, 0, n), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemcpyPeer(b, 1, a, -1, n), cudaErrorInvalidDevice);
  cudaGetLastError();
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  expect_no_leak();
}

TEST_F(RuntimeApi, PciBusIdsNameEachDeviceAndFindItAgain) {
  want_devices(3);
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  std::vector<std::string> ids;
  for (int d = 0; d < count; ++d) {
    char id[32] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, d), cudaSuccess);
    ids.push_back(id);
    int found = -1;
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&found, id), cudaSuccess) << id;
    EXPECT_EQ(found, d) << id;
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, d), cudaSuccess);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04x:%02x:%02x.0", p.pciDomainID, p.pciBusID, p.pciDeviceID);
    EXPECT_STREQ(id, expected);
    char short_id[4] = {'#', '#', '#', '#'};  // truncated to its length, terminated
    ASSERT_EQ(cudaDeviceGetPCIBusId(short_id, 4, d), cudaSuccess);
    EXPECT_EQ(std::string(short_id), std::string(id).substr(0, 3));
  }
  for (int d = 1; d < count; ++d) EXPECT_NE(ids[d], ids[0]);
  int found = -1;
  EXPECT_EQ(cudaDeviceGetByPCIBusId(&found, "not a bus id"), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetPCIBusId(nullptr, 16, 0), cudaErrorInvalidValue);
  char unused[16];
  EXPECT_EQ(cudaDeviceGetPCIBusId(unused, sizeof unused, count), cudaErrorInvalidDevice);
  cudaDeviceProp want{};
  want.major = 1;
  int chosen = -1;
  EXPECT_EQ(cudaChooseDevice(&chosen, &want), cudaSuccess);
  EXPECT_GE(chosen, 0);
  EXPECT_LT(chosen, count);
  cudaGetLastError();
}

__device__ int table_sym[16];
__constant__ float scale_sym[4];

__global__ void read_table_kf(const int* table, int* out) { out[threadIdx.x] = table[threadIdx.x] * 2; }

TEST_F(RuntimeApi, SymbolsCopyOnStreamsAndTheirAddressesWorkAsDeviceMemory) {
  std::vector<int> in(16), out(16, -1);
  for (int i = 0; i < 16; ++i) in[i] = 10 * i + 1;
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbolAsync(table_sym, in.data(), 16 * sizeof(int), 0, cudaMemcpyHostToDevice, s), cudaSuccess);
  std::size_t size = 0;
  ASSERT_EQ(cudaGetSymbolSize(&size, table_sym), cudaSuccess);
  EXPECT_EQ(size, sizeof(table_sym));
  ASSERT_EQ(cudaGetSymbolSize(&size, scale_sym), cudaSuccess);
  EXPECT_EQ(size, sizeof(scale_sym));
  void* address = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(&address, table_sym), cudaSuccess);
  int* doubled = nullptr;
  ASSERT_EQ(cudaMalloc(&doubled, 16 * sizeof(int)), cudaSuccess);
  cudaLaunchConfig_t c{};
  c.gridDim = dim3(1);
  c.blockDim = dim3(16);
  c.stream = s;
  ASSERT_EQ(cudaLaunchKernelEx(&c, read_table_kf, static_cast<const int*>(address), doubled), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(out.data(), doubled, 16 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 2 * in[i]) << i;
  // The address is device memory to copies, and a symbol read back on a stream from an offset.
  std::fill(out.begin(), out.end(), -1);
  ASSERT_EQ(cudaMemcpy(out.data(), static_cast<int*>(address) + 4, 4 * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(out.data() + 8, table_sym, 2 * sizeof(int), 14 * sizeof(int),
                                      cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  const std::vector<int> expected{41, 51, 61, 71, -1, -1, -1, -1, 141, 151, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(cudaMemcpyToSymbolAsync(table_sym, in.data(), 17 * sizeof(int), 0, cudaMemcpyHostToDevice, s),
            cudaErrorInvalidValue)
      << "beyond the symbol";
  cudaGetLastError();
  EXPECT_EQ(cudaFree(doubled), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// The C forms name a symbol by its address (the start of the variable); any other address
// is cudaErrorInvalidSymbol.
TEST_F(RuntimeApi, SymbolsNamedByTheirAddressCopyWithinTheirSize) {
  const void* table = reinterpret_cast<const void*>(table_sym);
  const void* scale = reinterpret_cast<const void*>(&scale_sym);
  std::vector<int> in(16);
  for (int i = 0; i < 16; ++i) in[i] = 3 * i + 2;
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbol(table, in.data(), 16 * sizeof(int)), cudaSuccess);
  const float factors[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  ASSERT_EQ(cudaMemcpyToSymbolAsync(scale, factors + 1, 2 * sizeof(float), sizeof(float), cudaMemcpyHostToDevice, s),
            cudaSuccess);
  std::size_t size = 0;
  ASSERT_EQ(cudaGetSymbolSize(&size, table), cudaSuccess);
  EXPECT_EQ(size, sizeof(table_sym));
  void* by_address = nullptr;
  void* by_variable = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(&by_address, scale), cudaSuccess);
  ASSERT_EQ(cudaGetSymbolAddress(&by_variable, scale_sym), cudaSuccess);
  EXPECT_EQ(by_address, by_variable);

  std::vector<int> out(16, -1);  // sentinels around the 6 elements read from element 5 on
  ASSERT_EQ(cudaMemcpyFromSymbol(out.data() + 4, table, 6 * sizeof(int), 5 * sizeof(int)), cudaSuccess);
  std::vector<int> expected(16, -1);
  for (int i = 0; i < 6; ++i) expected[4 + i] = in[5 + i];
  EXPECT_EQ(out, expected);
  float back[6] = {-1, -1, -1, -1, -1, -1};
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(back + 1, scale, 2 * sizeof(float), sizeof(float), cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(back[0], -1.0f);
  EXPECT_EQ(back[1], 1.5f);
  EXPECT_EQ(back[2], 2.5f);
  EXPECT_EQ(back[3], -1.0f);

  EXPECT_EQ(cudaMemcpyToSymbol(table, in.data(), 4 * sizeof(int), 13 * sizeof(int)), cudaErrorInvalidValue)
      << "beyond the symbol";
  const int host_variable = 0;
  for (const void* not_a_symbol : {static_cast<const void*>(static_cast<const char*>(table) + sizeof(int)),
                                   static_cast<const void*>(&host_variable), static_cast<const void*>(nullptr)}) {
    EXPECT_EQ(cudaMemcpyToSymbol(not_a_symbol, in.data(), sizeof(int)), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyFromSymbol(out.data(), not_a_symbol, sizeof(int)), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetSymbolSize(&size, not_a_symbol), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetSymbolAddress(&by_address, not_a_symbol), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidSymbol);
  }
  EXPECT_EQ(out[0], -1) << "a refused copy moves nothing";
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(RuntimeApi, FunctionAttributesAndPreferencesAreKeptPerKernel) {
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, add_kf), cudaSuccess);
  EXPECT_GT(a.maxThreadsPerBlock, 0);
  EXPECT_LE(a.maxThreadsPerBlock, 1024);
  EXPECT_GT(a.binaryVersion, 0);
  EXPECT_EQ(cudaFuncSetCacheConfig(add_kf, cudaFuncCachePreferShared), cudaSuccess);
  EXPECT_EQ(cudaFuncSetAttribute(add_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 1024), cudaSuccess);
  EXPECT_EQ(cudaFuncSetAttribute(add_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50), cudaSuccess);
  ASSERT_EQ(cudaFuncGetAttributes(&a, add_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 1024);
  EXPECT_EQ(a.preferredShmemCarveout, 50);
  cudaFuncAttributes other{};
  ASSERT_EQ(cudaFuncGetAttributes(&other, read_table_kf), cudaSuccess);
  EXPECT_NE(other.maxDynamicSharedSizeBytes, 1024) << "attributes belong to one kernel";
  EXPECT_EQ(cudaFuncSetAttribute(add_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 1 << 30), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFuncSetAttribute(add_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 101), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFuncSetCacheConfig(add_kf, static_cast<cudaFuncCache>(9)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFuncGetAttributes(nullptr, add_kf), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST_F(RuntimeApi, ProfilerCallsSucceedAndInterprocessHandlesAreNotSupported) {
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
  cudaIpcMemHandle_t handle{};
  const cudaError_t got = cudaIpcGetMemHandle(&handle, d);
#if defined(RUDURAVU3_HOST_BACKEND)
  EXPECT_EQ(got, cudaErrorNotSupported);
  cudaEvent_t e = nullptr;
  cudaIpcEventHandle_t event_handle{};
  EXPECT_EQ(cudaIpcGetEventHandle(&event_handle, e), cudaErrorNotSupported);
  EXPECT_EQ(cudaIpcOpenMemHandle(&d, handle, cudaIpcMemLazyEnablePeerAccess), cudaErrorNotSupported);
  EXPECT_EQ(cudaGraphicsUnregisterResource(nullptr), cudaErrorNotSupported);
#else
  EXPECT_EQ(got, cudaSuccess);
#endif
  cudaGetLastError();
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

}  // namespace
