// SPDX-License-Identifier: Apache-2.0
// The host backend's contract for the runtime calls beyond plain allocation and copies:
// what it refuses that a GPU might not check, and the values true to the host machine.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>
#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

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

__global__ void keep_kf(void** kept, std::size_t bytes) { *kept = malloc(bytes); }
__global__ void throwing_kf() { throw std::runtime_error("a fault inside a kernel"); }

// The heap's limit is fixed once a kernel has allocated, until the device is reset, which
// frees what kernels kept; the stack-size limit is the fibers' stack size.
TEST_F(HostApi, TheDeviceHeapIsFixedOnceUsedAndFreedByReset) {
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 16), cudaSuccess);
  void** kept = nullptr;
  ASSERT_EQ(cudaMallocManaged(&kept, sizeof(void*)), cudaSuccess);
  cudaLaunchConfig_t one{};
  one.gridDim = one.blockDim = dim3(1);
  ASSERT_EQ(cudaLaunchKernelEx(&one, keep_kf, kept, std::size_t(1000)), cudaSuccess);
  ASSERT_NE(*kept, nullptr);
  EXPECT_EQ(cudaMemcpy(bytes(16).data(), *kept, 16, cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
      << "the device heap is not memory the runtime's copies take";
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaErrorInvalidValue);
  std::size_t limit = 0;
  EXPECT_EQ(cudaDeviceGetLimit(&limit, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_EQ(limit, std::size_t(1) << 16);
  EXPECT_EQ(cudaFree(kept), cudaSuccess);
  hostcuda::take_memcheck_findings();
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  hostcuda::take_memcheck_findings();  // the kept block, reported as a leak in memcheck mode
  EXPECT_EQ(cudaDeviceGetLimit(&limit, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_EQ(limit, std::size_t(8) << 20) << "the reset restores the default";
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaSuccess);

  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 1024), cudaSuccess);
  EXPECT_EQ(cudaDeviceGetLimit(&limit, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(limit, hostcuda::fiber_stack_size()) << "a smaller stack than the fibers' leaves them as they are";
  EXPECT_GE(limit, std::size_t(128) << 10);
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, std::size_t(1) << 20), cudaSuccess);
  EXPECT_EQ(hostcuda::fiber_stack_size(), std::size_t(1) << 20);
  cudaGetLastError();
}

// A callback reports the fault of its stream's device, which may not be the current one.
TEST_F(HostApi, ACallbackSeesItsStreamsDeviceFault) {
  hostcuda::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  cudaStream_t on1 = nullptr;
  ASSERT_EQ(cudaStreamCreate(&on1), cudaSuccess);
  dudezoz::vorcu_launch(throwing_kf, 1, 1);
  ASSERT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaError_t seen = cudaSuccess;
  const auto record = [](cudaStream_t, cudaError_t status, void* out) { *static_cast<cudaError_t*>(out) = status; };
  EXPECT_EQ(cudaStreamAddCallback(on1, record, &seen, 0), cudaSuccess);
  EXPECT_EQ(seen, cudaErrorLaunchFailure);
  EXPECT_EQ(cudaStreamAddCallback(0, record, &seen, 0), cudaSuccess);
  EXPECT_EQ(seen, cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(on1), cudaErrorLaunchFailure);
  cudaGetLastError();
}

// Functions of code the translation did not see (written here without __global__) are no
// kernels to the calls by address until hostcuda::register_kernel or a call that takes
// them with their type enters them.
void plain_add_kf(int* p, int v) { atomicAdd(p, v); }
void plain_other_kf(int* p, int v) { atomicAdd(p, 10 * v); }

TEST_F(HostApi, FunctionsOutsideTheTranslationBecomeKernelsByAddressOnceNamedWithTheirType) {
  int* sum = nullptr;
  ASSERT_EQ(cudaMalloc(&sum, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(sum, 0, sizeof(int)), cudaSuccess);
  int v = 2;
  void* args[] = {&sum, &v};
  const void* plain = reinterpret_cast<const void*>(plain_add_kf);
  const void* other = reinterpret_cast<const void*>(plain_other_kf);
  EXPECT_EQ(cudaLaunchKernel(plain, dim3(1), dim3(4), args), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaLaunchKernel(other, dim3(1), dim3(4), args), cudaErrorInvalidDeviceFunction);
  cudaGetLastError();
  hostcuda::register_kernel(plain_add_kf);
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, plain_other_kf), cudaSuccess);
  EXPECT_EQ(cudaLaunchKernel(plain, dim3(2), dim3(4), args), cudaSuccess);
  EXPECT_EQ(cudaLaunchKernel(other, dim3(1), dim3(1), args), cudaSuccess);
  int got = 0;
  ASSERT_EQ(cudaMemcpy(&got, sum, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, 8 * 2 + 10 * 2);
  EXPECT_EQ(cudaFree(sum), cudaSuccess);
}

// No emulated device renders for OpenGL: its registrations are refused and the current
// context has no CUDA devices.
TEST_F(HostApi, OpenGlObjectsCannotBeRegistered) {
  cudaGraphicsResource* r = reinterpret_cast<cudaGraphicsResource*>(&r);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&r, 1, cudaGraphicsRegisterFlagsNone), cudaErrorNotSupported);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(cudaGraphicsGLRegisterImage(&r, 1, 0x0DE1, cudaGraphicsRegisterFlagsSurfaceLoadStore),
            cudaErrorNotSupported);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(nullptr, 1, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&r, 1, 16), cudaErrorInvalidValue);
  unsigned count = 7;
  int devices[2] = {-1, -1};
  EXPECT_EQ(cudaGLGetDevices(&count, devices, 2, cudaGLDeviceListAll), cudaErrorNoDevice);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(devices[0], -1);
  EXPECT_EQ(cudaGLGetDevices(&count, devices, 2, static_cast<cudaGLDeviceList>(0)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

}  // namespace
