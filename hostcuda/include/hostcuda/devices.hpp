#pragma once
/// Host backend: devices, the calling thread's current device, synchronisation.

#include <hostcuda/errors.hpp>

cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
