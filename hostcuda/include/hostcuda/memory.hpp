// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: device, pinned and managed memory, copies and fills. Every kind of
/// memory is host memory recorded in one allocation table, so that copies are checked
/// and cudaMemcpyDefault and cudaPointerGetAttributes know where a pointer lies.

#include <cstddef>

#include <hostcuda/errors.hpp>
#include <hostcuda/streams.hpp>

/// Copy directions; cudaMemcpyDefault takes the direction from the allocation table.
enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

/// What a pointer points into, as cudaPointerGetAttributes reports it.
enum cudaMemoryType : int {
  cudaMemoryTypeUnregistered = 0,
  cudaMemoryTypeHost = 1,
  cudaMemoryTypeDevice = 2,
  cudaMemoryTypeManaged = 3,
};

struct cudaPointerAttributes {
  enum cudaMemoryType type;
  int device;           ///< the device current when the memory was allocated
  void* devicePointer;  ///< the address kernels use, or null
  void* hostPointer;    ///< the address host code uses, or null
  long reserved[8];
};

/// cudaHostAlloc flags.
#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04
/// cudaHostRegister flags.
#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08
/// cudaMallocManaged flags.
#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04
/// Device ordinals cudaPointerGetAttributes may report.
#define cudaCpuDeviceId ((int)-1)
#define cudaInvalidDeviceId ((int)-2)

// The runtime's C entry points, with C linkage as in the CUDA runtime.
extern "C" {
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
/// Pinned host memory: ordinary host memory, recorded; freed with cudaFreeHost.
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
/// The address kernels use for pinned memory: the host address itself.
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
extern "C" {
/// Records the caller's host memory [ptr, ptr + size) as page-locked and mapped: copies
/// and pointer attributes then treat it as pinned memory. Every flag but I/O memory is
/// accepted; read-only memory is not protected from kernels' writes.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
/// Forgets the registration that starts at `ptr`.
cudaError_t cudaHostUnregister(void* ptr);
/// Copies `count` bytes of device memory between devices (any two devices' memory is
/// reachable here, with or without peer access).
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream = 0);
}
/// One buffer for kernels and host code alike, counted against the device's capacity.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal);
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
/// The current device's capacity, and what of it is not in use.
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream = 0);
}  // extern "C"

// The runtime's C++ conveniences: typed pointers, and cudaMallocHost with flags.
inline cudaError_t cudaMallocHost(void** ptr, std::size_t size, unsigned int flags) {
  return cudaHostAlloc(ptr, size, flags);
}
template <class T>
cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
cudaError_t cudaMallocHost(T** ptr, std::size_t size, unsigned int flags = 0) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
  return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
template <class T>
cudaError_t cudaMallocManaged(T** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal) {
  return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
