// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: a block's shared memory as kernels see it. CUDA source that goes through
/// the translator reaches these for its `__shared__` declarations: a static declaration
/// becomes a reference to static_shared<T>(site), an `extern __shared__ T name[];` a
/// pointer to the launch's dynamic shared memory.
///
/// Each worker's shared memory lies in guarded pages of its own, outside the C heap: the
/// dynamic part and each of the first static variables end where an inaccessible page
/// begins, so that an access past the end faults at once and ends the launch with
/// cudaErrorIllegalAddress, as on a GPU.

#include <cstddef>
#include <cstdint>

#include <hostcuda/device_builtins.hpp>

namespace hostcuda {
namespace detail {

/// Shared memory per block, static and dynamic together, as on the GPUs the runtime describes.
inline constexpr std::size_t shared_memory_per_block = 48 * 1024;

/// Counts the launches whose blocks the calling worker has started: a static variable's
/// place, found once per launch, is valid while this has not moved on.
inline thread_local unsigned long long shared_layout_launch = 1;

/// The calling worker's shared memory, [shared_region_begin, shared_region_begin +
/// shared_region_size), while it runs a launch's blocks; empty otherwise.
inline thread_local std::uintptr_t shared_region_begin = 0;
inline thread_local std::uintptr_t shared_region_size = 0;

/// Places a static variable of `size` bytes, aligned to `align`, in the calling worker's
/// shared memory for the launch it runs.
void* place_static_shared(std::size_t size, std::size_t align);

}  // namespace detail

/// The running block's storage of one static `__shared__` variable of type T; `Site` is a
/// type unique to the declaration. As on a GPU, nothing is constructed and the contents
/// are undefined when a block starts.
template <class T, class Site>
T& static_shared(Site) {
  static_assert(sizeof(T) <= detail::shared_memory_per_block, "a __shared__ variable is limited to 48 KiB");
  struct placement {
    unsigned long long launch;
    void* at;
  };
  static thread_local placement place{0, nullptr};  // found again once per launch
  if (place.launch != detail::shared_layout_launch) {
    place.at = detail::place_static_shared(sizeof(T), alignof(T));
    place.launch = detail::shared_layout_launch;
  }
  return *static_cast<T*>(place.at);
}

/// The running block's dynamic shared memory, of the size the launch asked for; every
/// `extern __shared__` declaration of a kernel names the same bytes.
template <class T>
T* dynamic_shared() {
  return static_cast<T*>(detail::dynamic_shared);
}

}  // namespace hostcuda
