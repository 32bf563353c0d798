#pragma once
/// Host backend: device memory and copies.

#include <cstddef>

#include <hostcuda/errors.hpp>

/// Copy directions; the host backend supports host-to-device and device-to-host.
enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

cudaError_t cudaMalloc(void** devptr, std::size_t size);
template <class T>
cudaError_t cudaMalloc(T** devptr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devptr), size);
}
cudaError_t cudaFree(void* devptr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
