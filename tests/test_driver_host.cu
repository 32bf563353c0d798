// SPDX-License-Identifier: Apache-2.0
// The host backend's driver API: what it gives before cuInit, without devices, and of a
// faulted context.

#include <gtest/gtest.h>

#include <stdexcept>

#include <cuda.h>
#include <cuda_runtime.h>
#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "support/fresh_runtime.hpp"

namespace {

class DriverHost : public test_support::fresh_runtime<> {};

__global__ void throwing_kf() { throw std::runtime_error("a fault inside a kernel"); }

TEST_F(DriverHost, CallsBeforeInitAndWithoutDevicesGetTheDriversCodes) {
  int n = 0;
  CUdevice dev = 0;
  CUcontext ctx = nullptr;
  EXPECT_EQ(cuDeviceGetCount(&n), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(cuDeviceGet(&dev, 0), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(cuCtxGetCurrent(&ctx), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(cuDriverGetVersion(&n), CUDA_SUCCESS) << "the version needs no initialisation";
  const char* s = nullptr;
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_NOT_INITIALIZED, &s), CUDA_SUCCESS);
  hostcuda::set_device_count(0);
  EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE);
  EXPECT_EQ(cuDeviceGetCount(&n), CUDA_ERROR_NOT_INITIALIZED);
  hostcuda::set_device_count(2);
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  ASSERT_EQ(cuDeviceGetCount(&n), CUDA_SUCCESS);
  EXPECT_EQ(n, 2);
  // Each device has a context of its own, current with the runtime's current device.
  CUcontext first = nullptr, second = nullptr;
  ASSERT_EQ(cuCtxGetCurrent(&first), CUDA_SUCCESS);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cuCtxGetCurrent(&second), CUDA_SUCCESS);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
}

TEST_F(DriverHost, ASynchronizeReportsTheContextsFaultAsTheDriverNamesIt) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  dudezoz::vorcu_launch(throwing_kf, 1, 1);
  ASSERT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
  std::size_t free = 0, total = 0;
  EXPECT_EQ(cuMemGetInfo(&free, &total), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
}

}  // namespace
