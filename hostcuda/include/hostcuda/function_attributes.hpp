// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: what the runtime reports of a kernel and the preferences a program sets
/// on it. A kernel is an ordinary function here: it has no registers, local or constant
/// memory of its own to report, and its preferences are kept without effect.

#include <cstddef>

#include <hostcuda/devices.hpp>
#include <hostcuda/errors.hpp>
#include <hostcuda/kernel_table.hpp>

/// A kernel's attributes, with the runtime's fields. See cudaFuncGetAttributes for the values.
struct cudaFuncAttributes {
  std::size_t sharedSizeBytes;
  std::size_t constSizeBytes;
  std::size_t localSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int ptxVersion;
  int binaryVersion;
  int cacheModeCA;
  int maxDynamicSharedSizeBytes;
  int preferredShmemCarveout;
  int clusterDimMustBeSet;
  int requiredClusterWidth;
  int requiredClusterHeight;
  int requiredClusterDepth;
  int clusterSchedulingPolicyPreference;
  int nonPortableClusterSizeAllowed;
  int reserved[16];
};

/// The attributes cudaFuncSetAttribute sets, with the runtime's numbers.
enum cudaFuncAttribute : int {
  cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
  cudaFuncAttributePreferredSharedMemoryCarveout = 9,
  cudaFuncAttributeClusterDimMustBeSet = 10,
  cudaFuncAttributeRequiredClusterWidth = 11,
  cudaFuncAttributeRequiredClusterHeight = 12,
  cudaFuncAttributeRequiredClusterDepth = 13,
  cudaFuncAttributeNonPortableClusterSizeAllowed = 14,
  cudaFuncAttributeClusterSchedulingPolicyPreference = 15,
  cudaFuncAttributeMax
};

extern "C" {
/// The kernel's attributes: no static shared, constant or local memory and no registers
/// (kernels are host functions), 1024 threads per block, the dynamic shared memory it
/// may use (48 KiB unless lowered), its carveout preference (-1 unless set), and the
/// compute capability of the device properties as its PTX and binary versions. An
/// address outside the table of kernels is cudaErrorInvalidDeviceFunction.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
/// Sets the kernel's dynamic shared memory bound (at most 48 KiB) or carveout preference
/// (-1 to 100); the cluster attributes do not exist here: cudaErrorNotSupported.
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);
/// Keeps the kernel's cache preference (no effect: there is no cache to divide).
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
}

// The runtime's C++ forms, which take the kernel itself (and enter it in the table of
// kernels, for a kernel of a unit the translation did not see).
template <class T>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, T* entry) {
  hostcuda::detail::note_kernel(entry);
  return cudaFuncGetAttributes(attr, reinterpret_cast<const void*>(entry));
}
template <class T>
cudaError_t cudaFuncSetAttribute(T* entry, cudaFuncAttribute attr, int value) {
  hostcuda::detail::note_kernel(entry);
  return cudaFuncSetAttribute(reinterpret_cast<const void*>(entry), attr, value);
}
template <class T>
cudaError_t cudaFuncSetCacheConfig(T* func, cudaFuncCache cacheConfig) {
  hostcuda::detail::note_kernel(func);
  return cudaFuncSetCacheConfig(reinterpret_cast<const void*>(func), cacheConfig);
}
