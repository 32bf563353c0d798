#pragma once
/// Host backend: a block's shared memory as kernels see it. CUDA source that goes through
/// the translator reaches these for its `__shared__` declarations: a static declaration
/// becomes a reference to static_shared<T>(site), an `extern __shared__ T name[];` a
/// pointer to the launch's dynamic shared memory.

#include <hostcuda/device_builtins.hpp>

namespace hostcuda {

/// The running block's storage of one static `__shared__` variable of type T; `Site` is a
/// type unique to the declaration. As on a GPU, nothing is constructed and the contents
/// are undefined when a block starts.
template <class T, class Site>
T& static_shared(Site) {
  alignas(T) static thread_local unsigned char storage[sizeof(T)];
  return *reinterpret_cast<T*>(storage);
}

/// The running block's dynamic shared memory, of the size the launch asked for; every
/// `extern __shared__` declaration of a kernel names the same bytes.
template <class T>
T* dynamic_shared() {
  return static_cast<T*>(detail::dynamic_shared);
}

}  // namespace hostcuda
