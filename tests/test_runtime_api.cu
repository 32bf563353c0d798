// SPDX-License-Identifier: Apache-2.0
// Runtime calls beyond allocation and plain copies, as CUDA programs make them: host
// memory registration, peer access, limits and the device heap, host callbacks in stream
// order, asynchronous symbol copies, function attributes and the calls that cannot work.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "support/device_test.hpp"

namespace {


class RuntimeApi : public test_support::DeviceTest {};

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

}  // namespace
