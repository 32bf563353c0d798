#pragma once
/// The library's portability layer: the CUDA runtime operations (the real runtime, or
/// the host backend's stand-ins when RUDURAVU3_HOST_BACKEND is defined), the three
/// kinds of function, and one kernel-launch helper that reads the same in both backends.
/// This is the only header that tests which compiler or backend is in use.

#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/runtime.hpp>
#else
#include <cuda_runtime.h>
#endif

/// A host-and-device function: one definition for the host processor and the GPU.
#define VORCU_HD __host__ __device__
/// A kernel: a device entry point launched from host code with vorcu_launch.
#define VORCU_KERNEL __global__

/// True while compiling device code (nvcc's device pass); false on every host pass.
#if defined(__CUDA_ARCH__)
#define VORCU_DEVICE_PASS 1
#else
#define VORCU_DEVICE_PASS 0
#endif

namespace dudezoz {

/// Launches `kernel` on a one-dimensional grid of `nblocks` blocks of `nthreads`
/// threads on the default stream, with no dynamic shared memory. Under nvcc this is
/// `kernel<<<nblocks, nthreads>>>(args...)`. A launch the runtime cannot start does
/// not run and leaves its error pending for the next check.
template <class... P, class... A>
void vorcu_launch(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
#if defined(RUDURAVU3_HOST_BACKEND)
  ::hostcuda::launch(kernel, nblocks, nthreads, static_cast<A&&>(args)...);
#elif defined(__CUDACC__)
  // Negative counts wrap to huge unsigned values, which the runtime rejects.
  kernel<<<static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)>>>(static_cast<A&&>(args)...);
#else
  static_assert(sizeof(kernel) == 0, "kernels of the CUDA backend are launched from code compiled by nvcc");
#endif
}

}  // namespace dudezoz
