// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// The library's portability layer: the CUDA runtime operations (the real runtime, or
/// the host backend's stand-ins when RUDURAVU3_HOST_BACKEND is defined), the three
/// kinds of function, and one kernel-launch helper that reads the same in both backends.
/// This is the only public header that tests which compiler or backend is in use.

#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/runtime.hpp>
#else
#include <cuda_runtime.h>
#endif

/// A host-and-device function: one definition for the host processor and the GPU.
#define VORCU_HD __host__ __device__
/// A kernel: a device entry point launched from host code with vorcu_launch.
#define VORCU_KERNEL __global__
/// A namespace-scope constant usable in host and device code alike, by value and by
/// reference: under nvcc it has a device copy with the same bits beside the host one.
#define VORCU_HD_CONSTEXPR __device__ constexpr

/// True while compiling device code (nvcc's device pass); false on every host pass.
#if defined(__CUDA_ARCH__)
#define VORCU_DEVICE_PASS 1
#else
#define VORCU_DEVICE_PASS 0
#endif

/// Declares `name`, the running block's dynamic shared memory as an array of `type`,
/// sized by the launch's dynamic shared memory bytes (cudaLaunchConfig_t::dynamicSmemBytes).
/// Under nvcc it is `extern __shared__ type name[]`.
#if defined(RUDURAVU3_HOST_BACKEND)
#define VORCU_DYNAMIC_SHARED(type, name) type* const name = ::hostcuda::dynamic_shared<type>()
#else
#define VORCU_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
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

/// Launches `kernel` on a grid of `grid` blocks of `block` threads (up to three
/// dimensions each) on the default stream, with no dynamic shared memory:
/// `kernel<<<grid, block>>>(args...)` under nvcc. A refused launch leaves its error pending.
template <class... P, class... A>
void vorcu_launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
#if defined(RUDURAVU3_HOST_BACKEND)
  ::hostcuda::launch(::hostcuda::detail::launch_shape{grid, block}, kernel, static_cast<A&&>(args)...);
#elif defined(__CUDACC__)
  kernel<<<grid, block>>>(static_cast<A&&>(args)...);
#else
  static_assert(sizeof(kernel) == 0, "kernels of the CUDA backend are launched from code compiled by nvcc");
#endif
}

/// The same launches with the kernel named at compile time, `vorcu_launch<kernel>(...)`.
/// Under nvcc they are the same launches; on the host backend the loop over a block's
/// threads calls the kernel directly and can inline it, which makes light kernels such
/// as element-wise ones several times faster.
///@{
template <auto Kernel, class... A>
void vorcu_launch(int nblocks, int nthreads, A&&... args) {
#if defined(RUDURAVU3_HOST_BACKEND)
  ::hostcuda::launch<Kernel>(nblocks, nthreads, static_cast<A&&>(args)...);
#elif defined(__CUDACC__)
  Kernel<<<static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)>>>(static_cast<A&&>(args)...);
#else
  static_assert(sizeof(Kernel) == 0, "kernels of the CUDA backend are launched from code compiled by nvcc");
#endif
}
template <auto Kernel, class... A>
void vorcu_launch(dim3 grid, dim3 block, A&&... args) {
#if defined(RUDURAVU3_HOST_BACKEND)
  ::hostcuda::launch<Kernel>(::hostcuda::detail::launch_shape{grid, block}, static_cast<A&&>(args)...);
#elif defined(__CUDACC__)
  Kernel<<<grid, block>>>(static_cast<A&&>(args)...);
#else
  static_assert(sizeof(Kernel) == 0, "kernels of the CUDA backend are launched from code compiled by nvcc");
#endif
}
///@}

/// The calling thread's part of a grid-stride body (see vorcu_launch_grid_stride), for
/// kernels built on one: thread g of the grid starts its state, visits the elements
/// g, g + S, g + 2S, ... below n in increasing order (S is the number of threads in the
/// grid), and ends its state.
#if defined(__CUDACC__) || defined(RUDURAVU3_HOST_BACKEND)
template <class Body>
__device__ void vorcu_grid_stride_thread(const Body& body, long long n) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  auto state = body.begin(g);
  for (long long i = g; i < n; i += stride) body.visit(state, i);
  body.end(state, g);
}

/// A kernel running one grid-stride body.
template <class Body>
VORCU_KERNEL void vorcu_grid_stride_kf(Body body, long long n) {
  vorcu_grid_stride_thread(body, n);
}
#else
// Plain C++ under the CUDA backend has no built-in indices: nvcc compiles the kernels.
template <class Body>
__device__ void vorcu_grid_stride_thread(const Body& body, long long n);
template <class Body>
VORCU_KERNEL void vorcu_grid_stride_kf(Body body, long long n);
#endif

/// The state of a grid-stride body whose threads keep none.
struct vorcu_no_state {};

/// Runs a grid-stride body over n elements with `nblocks` blocks of `nthreads` threads.
/// A body is a small copyable value whose threads are independent, each keeping one
/// plain private value (an accumulator, a generator state) with VORCU_HD members
///   `state begin(long long thread)`, `void visit(state&, long long element)`,
///   `void end(state&, long long thread)`;
/// it must not read the built-in indices. Under nvcc this launches vorcu_grid_stride_kf,
/// an ordinary coalesced grid-stride kernel. The host backend checks the shape like any
/// launch and visits the elements stride row by stride row, each CPU worker owning a
/// contiguous range of threads, so that memory streams; each thread still sees its
/// elements in increasing order, so every result is that of the kernel. There a body may
/// also have `void visit_run(state* states, long long first, long long count)`, visiting
/// element first + k with states[k] for each k < count as `visit` would, to compute a
/// row's run of threads in its own way.
template <class Body>
void vorcu_launch_grid_stride(int nblocks, int nthreads, long long n, const Body& body) {
#if defined(RUDURAVU3_HOST_BACKEND)
  ::hostcuda::launch_grid_stride(nblocks, nthreads, n, body);
#else
  vorcu_launch(vorcu_grid_stride_kf<Body>, nblocks, nthreads, body, n);
#endif
}

}  // namespace dudezoz
