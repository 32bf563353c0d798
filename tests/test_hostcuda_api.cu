// SPDX-License-Identifier: Apache-2.0
// The host backend's contract for the runtime calls beyond plain allocation and copies:
// what it refuses that a GPU might not check, and the values true to the host machine.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <hostcuda/control.hpp>

#include "support/device_test.hpp"

namespace {

using bytes = std::vector<unsigned char>;
constexpr unsigned char sentinel = 0xA5;

class HostApi : public test_support::DeviceTest {};

// A region that runs past its allocation is refused whole, before a byte moves.
TEST_F(HostApi, RegionsThatLeaveTheirAllocationAreRefusedAndTouchNothing) {
  constexpr std::size_t size = 4096;
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, size), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, sentinel, size), cudaSuccess);
  bytes host(2 * size, sentinel);
  const auto device_untouched = [&] {
    bytes b(size);
    EXPECT_EQ(cudaMemcpy(b.data(), d, size, cudaMemcpyDeviceToHost), cudaSuccess);
    return b == bytes(size, sentinel);
  };
  struct Case {
    const char* what;
    cudaError_t got;
  };
  cudaMemcpy3DParms p{};
  p.srcPtr = make_cudaPitchedPtr(host.data(), 64, 64, 16);
  p.dstPtr = make_cudaPitchedPtr(d, 64, 64, 16);
  p.extent = make_cudaExtent(64, 16, 5);  // 5 slices of 1024 bytes: one past the end
  p.kind = cudaMemcpyHostToDevice;
  cudaMemcpy3DParms q = p;
  q.dstPos = make_cudaPos(1, 0, 0);  // x + width beyond the pitch
  cudaMemcpy3DParms r = p;
  r.extent = make_cudaExtent(64, 17, 2);  // more rows than a slice holds
  const Case cases[] = {
      {"2-D copy whose last row ends past the end", cudaMemcpy2D(d, 64, host.data(), 64, 64, 65, cudaMemcpyHostToDevice)},
      {"2-D copy from past the end", cudaMemcpy2D(host.data(), 64, d + 64, 64, 64, 64, cudaMemcpyDeviceToHost)},
      {"2-D copy to host memory named as device", cudaMemcpy2D(host.data(), 64, d, 64, 64, 2, cudaMemcpyHostToDevice)},
      {"2-D fill past the end", cudaMemset2D(d + 1, 64, 0, 64, 64)},
      {"2-D copy whose span overflows", cudaMemcpy2D(d, SIZE_MAX / 2, host.data(), 64, 64, 3, cudaMemcpyHostToDevice)},
      {"3-D copy past the end", cudaMemcpy3D(&p)},
      {"3-D copy beyond the pitch", cudaMemcpy3D(&q)},
      {"3-D copy beyond a slice", cudaMemcpy3D(&r)},
      {"3-D fill past the end", cudaMemset3D(make_cudaPitchedPtr(d, 64, 64, 16), 0, make_cudaExtent(64, 16, 5))},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.got, cudaSuccess) << c.what;
    EXPECT_TRUE(c.got == cudaErrorInvalidValue || c.got == cudaErrorInvalidPitchValue) << c.what << ": " << c.got;
  }
  EXPECT_TRUE(device_untouched());
  EXPECT_EQ(host, bytes(2 * size, sentinel));
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  cudaGetLastError();
  expect_no_leak();
}

TEST_F(HostApi, RegisteredMemoryIsTheCallersAndNeverFreedByTheRuntime) {
  std::vector<char> host(4096, 'x');
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
  EXPECT_EQ(cudaHostRegister(d, 256, 0), cudaErrorInvalidValue) << "device memory is not host memory";
  EXPECT_EQ(cudaHostRegister(host.data(), 64, cudaHostRegisterIoMemory), cudaErrorNotSupported);
  ASSERT_EQ(cudaHostRegister(host.data(), host.size(), 0), cudaSuccess);
  EXPECT_EQ(cudaFree(host.data()), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(host.data()), cudaErrorInvalidValue);
  EXPECT_EQ(hostcuda::bytes_in_use(0), 256u) << "registered memory takes no device capacity";
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // forgets the registration, frees nothing of it
  EXPECT_EQ(host, std::vector<char>(4096, 'x'));
  EXPECT_EQ(cudaHostRegister(host.data(), host.size(), 0), cudaSuccess) << "the reset forgot it";
  EXPECT_EQ(cudaHostUnregister(host.data()), cudaSuccess);
  cudaGetLastError();
  expect_no_leak();
}

}  // namespace
