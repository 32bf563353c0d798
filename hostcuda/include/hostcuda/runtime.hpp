#pragma once
/// Host backend: the CUDA runtime operations the library uses, implemented in host
/// memory with kernels run on CPU threads. It is included through
/// <ruduravu3/vorcu_runtime.hpp>; user code never needs to include it directly.
///
/// Scope: one-dimensional launches of kernels that need neither shared memory nor
/// block barriers. `__shared__` and `__syncthreads` are deliberately not provided,
/// so a kernel that needs them fails to compile instead of running wrongly.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// Documented stand-ins for the CUDA qualifiers: host code is the only side here.
#define __host__
#define __device__
#define __global__

/// Error codes, with the values the CUDA runtime uses for them.
enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorLaunchFailure = 719,
};
using cudaError = cudaError_t;

/// Copy directions; the host backend supports host-to-device and device-to-host.
enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

struct uint3 { unsigned int x, y, z; };
struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

cudaError_t cudaMalloc(void** devptr, std::size_t size);
template <class T>
cudaError_t cudaMalloc(T** devptr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devptr), size);
}
cudaError_t cudaFree(void* devptr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

namespace hostcuda {
namespace detail {

/// What a kernel sees as its built-in indices while one emulated thread runs.
struct thread_coords {
  uint3 thread{0, 0, 0};
  uint3 block{0, 0, 0};
  dim3 block_dim{1, 1, 1};
  dim3 grid_dim{1, 1, 1};
};
inline thread_local thread_coords coords;
inline const thread_coords& current_coords() { return coords; }

/// Runs `body(ctx)` once for every (block, thread) of a valid launch shape, with the
/// built-in indices set; records the launch's error (bad shape, fault) as a GPU would.
void run_grid(long long nblocks, long long nthreads, void (*body)(void*), void* ctx);

}  // namespace detail

/// Launches `kernel` on `nblocks` blocks of `nthreads` threads. Every emulated thread
/// gets its own by-value copy of the arguments, as on a GPU; the launch is complete
/// when this returns.
template <class... P, class... A>
void launch(void (*kernel)(P...), long long nblocks, long long nthreads, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "wrong number of kernel arguments");
  struct call {
    void (*kernel)(P...);
    std::tuple<std::decay_t<P>...> params;
  } c{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
  detail::run_grid(nblocks, nthreads,
                   [](void* p) {
                     auto* cp = static_cast<call*>(p);
                     std::apply(cp->kernel, cp->params);
                   },
                   &c);
}

}  // namespace hostcuda

// Built-in indices, read-only, valid inside a kernel launched by hostcuda::launch.
#define threadIdx (::hostcuda::detail::current_coords().thread)
#define blockIdx (::hostcuda::detail::current_coords().block)
#define blockDim (::hostcuda::detail::current_coords().block_dim)
#define gridDim (::hostcuda::detail::current_coords().grid_dim)
