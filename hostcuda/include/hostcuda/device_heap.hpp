// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the device heap, what `malloc` and `free` give inside kernels. A
/// kernel's allocations come from device memory and count against the
/// cudaLimitMallocHeapSize limit of the device it runs on: a malloc beyond the limit
/// returns null, as on a GPU. Outside kernels both calls are the C library's.
///
/// Kernels are ordinary functions here, so the calls are told apart when they run: the
/// names `malloc(...)` and `free(...)` are macros over the two functions below in code
/// that includes this header (after the C library's own declarations). Define
/// HOSTCUDA_NO_DEVICE_MALLOC to keep the names untouched (kernels then allocate from
/// the host heap, unbounded).

#include <cstddef>
#include <cstdlib>

extern "C" {
/// Inside a kernel: `size` bytes of the device heap (16-byte aligned), or null when the
/// heap's limit would be passed or `size` is 0. Elsewhere: std::malloc.
void* hostcuda_device_malloc(std::size_t size) noexcept;
/// Frees what hostcuda_device_malloc returned, inside a kernel or not (the device heap
/// outlives launches); any other pointer goes to std::free.
void hostcuda_device_free(void* ptr) noexcept;
}

// So that `std::malloc(n)` and `std::free(p)` still name a function under the macros.
namespace std {
using ::hostcuda_device_free;
using ::hostcuda_device_malloc;
}  // namespace std

#if !defined(HOSTCUDA_NO_DEVICE_MALLOC)
#define malloc(size) hostcuda_device_malloc(size)
#define free(ptr) hostcuda_device_free(ptr)
#endif
