#pragma once
/// Host backend: devices, the calling thread's current device, synchronisation, reset.

#include <hostcuda/errors.hpp>

cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
/// Frees the current device's allocations, streams and events and clears its sticky fault.
cudaError_t cudaDeviceReset();
