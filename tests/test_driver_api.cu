// SPDX-License-Identifier: Apache-2.0
// The driver API next to the runtime: the same devices, names, attributes and memory as
// the runtime reports, its error codes and texts, and what it gives before cuInit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <cuda.h>
#include <cuda_runtime.h>

#include "support/device_test.hpp"

namespace {

class DriverApi : public test_support::DeviceTest {};

TEST_F(DriverApi, DevicesAndTheirValuesAreTheRuntimes) {
#if defined(RUDURAVU3_HOST_BACKEND)
  hostcuda::set_device_count(3);  // a GPU machine has the devices it has
#endif
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  int count = 0, runtime_count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  ASSERT_EQ(cudaGetDeviceCount(&runtime_count), cudaSuccess);
  EXPECT_EQ(count, runtime_count);
  int driver_version = 0, runtime_driver_version = 0;
  EXPECT_EQ(cuDriverGetVersion(&driver_version), CUDA_SUCCESS);
  EXPECT_EQ(cudaDriverGetVersion(&runtime_driver_version), cudaSuccess);
  EXPECT_EQ(driver_version, runtime_driver_version);
  const CUdevice_attribute attributes[] = {
      CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z,
      CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X,        CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK,
      CU_DEVICE_ATTRIBUTE_WARP_SIZE,             CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT,
      CU_DEVICE_ATTRIBUTE_PCI_BUS_ID,            CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR,
      CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, CU_DEVICE_ATTRIBUTE_MANAGED_MEMORY,
      CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING,    CU_DEVICE_ATTRIBUTE_MAX_BLOCKS_PER_MULTIPROCESSOR,
  };
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    SCOPED_TRACE("device " + std::to_string(ordinal));
    CUdevice dev = -1;
    ASSERT_EQ(cuDeviceGet(&dev, ordinal), CUDA_SUCCESS);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, ordinal), cudaSuccess);
    char name[256] = {};
    ASSERT_EQ(cuDeviceGetName(name, sizeof name, dev), CUDA_SUCCESS);
    EXPECT_STREQ(name, p.name);
    char short_name[5] = {'#', '#', '#', '#', '#'};
    ASSERT_EQ(cuDeviceGetName(short_name, 5, dev), CUDA_SUCCESS);
    EXPECT_EQ(std::string(short_name), std::string(p.name).substr(0, 4)) << "cut to its length, terminated";
    std::size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, dev), CUDA_SUCCESS);
    EXPECT_EQ(total, p.totalGlobalMem);
    for (CUdevice_attribute a : attributes) {
      int driver = -1, runtime = -2;
      ASSERT_EQ(cuDeviceGetAttribute(&driver, a, dev), CUDA_SUCCESS) << "attribute " << a;
      ASSERT_EQ(cudaDeviceGetAttribute(&runtime, static_cast<cudaDeviceAttr>(a), ordinal), cudaSuccess);
      EXPECT_EQ(driver, runtime) << "attribute " << a;
    }
  }
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  void* held = nullptr;
  ASSERT_EQ(cudaMalloc(&held, 1 << 20), cudaSuccess);
  std::size_t free_driver = 0, total_driver = 0, free_runtime = 0, total_runtime = 0;
  ASSERT_EQ(cuMemGetInfo(&free_driver, &total_driver), CUDA_SUCCESS);
  ASSERT_EQ(cudaMemGetInfo(&free_runtime, &total_runtime), cudaSuccess);
  EXPECT_EQ(total_driver, total_runtime);
#if defined(RUDURAVU3_HOST_BACKEND)
  EXPECT_EQ(free_driver, free_runtime);  // a GPU's other processes may change it between the calls
#endif
  CUcontext ctx = nullptr;
  ASSERT_EQ(cuCtxGetCurrent(&ctx), CUDA_SUCCESS);
  EXPECT_NE(ctx, nullptr) << "the runtime's context is current once the runtime has been used";
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(cudaFree(held), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the driver calls left an error in the runtime";
}

TEST_F(DriverApi, MisuseGetsTheDriversCodesAndEveryCodeHasANameAndText) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  CUdevice dev = -1;
  int value = 0;
  char name[8];
  std::size_t bytes = 0;
  struct Case {
    const char* what;
    CUresult got, expected;
  };
  const Case cases[] = {
      {"cuInit with flags", cuInit(1), CUDA_ERROR_INVALID_VALUE},
      {"cuDeviceGet past the count", cuDeviceGet(&dev, count), CUDA_ERROR_INVALID_DEVICE},
      {"cuDeviceGet of a negative ordinal", cuDeviceGet(&dev, -1), CUDA_ERROR_INVALID_DEVICE},
      {"cuDeviceGet into null", cuDeviceGet(nullptr, 0), CUDA_ERROR_INVALID_VALUE},
      {"cuDeviceGetCount into null", cuDeviceGetCount(nullptr), CUDA_ERROR_INVALID_VALUE},
      {"cuDeviceGetName of no device", cuDeviceGetName(name, sizeof name, count), CUDA_ERROR_INVALID_DEVICE},
      {"cuDeviceGetName into null", cuDeviceGetName(nullptr, 8, 0), CUDA_ERROR_INVALID_VALUE},
      {"cuDeviceGetAttribute of no device",
       cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, count), CUDA_ERROR_INVALID_DEVICE},
      {"cuDeviceGetAttribute of no attribute",
       cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(100000), 0), CUDA_ERROR_INVALID_VALUE},
      {"cuDeviceTotalMem of no device", cuDeviceTotalMem(&bytes, count), CUDA_ERROR_INVALID_DEVICE},
      {"cuMemGetInfo into null", cuMemGetInfo(nullptr, &bytes), CUDA_ERROR_INVALID_VALUE},
      {"cuCtxGetCurrent into null", cuCtxGetCurrent(nullptr), CUDA_ERROR_INVALID_VALUE},
      {"cuDriverGetVersion into null", cuDriverGetVersion(nullptr), CUDA_ERROR_INVALID_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the driver calls left an error in the runtime";

  const CUresult codes[] = {CUDA_SUCCESS, CUDA_ERROR_INVALID_VALUE, CUDA_ERROR_OUT_OF_MEMORY,
                            CUDA_ERROR_NOT_INITIALIZED, CUDA_ERROR_NO_DEVICE, CUDA_ERROR_INVALID_DEVICE,
                            CUDA_ERROR_INVALID_CONTEXT, CUDA_ERROR_ILLEGAL_ADDRESS, CUDA_ERROR_LAUNCH_FAILED,
                            CUDA_ERROR_NOT_SUPPORTED, CUDA_ERROR_UNKNOWN};
  for (CUresult code : codes) {
    const char* text = nullptr;
    const char* error_name = nullptr;
    ASSERT_EQ(cuGetErrorName(code, &error_name), CUDA_SUCCESS) << code;
    ASSERT_EQ(cuGetErrorString(code, &text), CUDA_SUCCESS) << code;
    ASSERT_NE(error_name, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strncmp(error_name, "CUDA_", 5), 0) << error_name;
    EXPECT_GT(std::strlen(text), 0u);
  }
  const char* s = nullptr;
  EXPECT_EQ(std::string((cuGetErrorName(CUDA_ERROR_INVALID_VALUE, &s), s)), "CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(std::string((cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &s), s)), "invalid argument");
  EXPECT_EQ(std::string((cuGetErrorString(CUDA_ERROR_NO_DEVICE, &s), s)), "no CUDA-capable device is detected");
  s = "unchanged";
  EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(123456), &s), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
