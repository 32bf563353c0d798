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

/// Checks a launch as the runtime does (a sticky fault, no device, a grid or block
/// outside the limits) and records its error; true when the launch may run.
bool admit_launch(long long nblocks, long long nthreads);

/// Splits the thread indices [0, nthreads) into contiguous ranges, one per worker, and
/// runs `range(ctx, first, last)` for each. `work` (elements to touch) sets how many
/// workers wake; a small launch runs inline on the calling thread. An exception that
/// escapes a range leaves the sticky launch failure a trap would.
void run_thread_ranges(long long nthreads, long long work, void (*range)(void*, long long, long long),
                       void* ctx);

// The streaming loops inline everything a body calls, whatever its size, since a call
// left in them stops vectorisation. They are compiled for AVX-512 and AVX2 besides
// baseline x86-64, and the best the CPU has is chosen when the program loads; the
// arithmetic is lane-wise IEEE and never contracted, so every variant gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HOSTCUDA_STREAMING_LOOP \
  __attribute__((flatten, target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#elif defined(__GNUC__)
#define HOSTCUDA_STREAMING_LOOP __attribute__((flatten))
#else
#define HOSTCUDA_STREAMING_LOOP
#endif

/// Runs the threads [first, last) of a grid-stride body over n elements with grid
/// stride `stride`, stride row by stride row: a tile of consecutive threads keeps its
/// states in a small array, and each row's part of the tile is one contiguous run of
/// elements, visited by a loop the compiler vectorises. Every thread still visits its
/// elements t, t + stride, ... in increasing order.
template <class Body>
HOSTCUDA_STREAMING_LOOP void stream_rows(const Body& body, long long n, long long stride, long long first,
                                         long long last) {
  using state = decltype(body.begin(first));
  static_assert(std::is_trivially_default_constructible_v<state> && std::is_trivially_copyable_v<state>,
                "a grid-stride body keeps a plain value as its per-thread state");
  // 32 KiB of states: they stay in the L1 cache while each row streams a run of as many
  // elements, long enough for the hardware prefetchers.
  constexpr long long tile = sizeof(state) < 32768 ? 32768 / sizeof(state) : 1;
  state states[tile];
  for (long long t0 = first; t0 < last; t0 += tile) {
    const long long width = last - t0 < tile ? last - t0 : tile;
    for (long long k = 0; k < width; ++k) states[k] = body.begin(t0 + k);
    long long base = t0;  // the element of the row that states[0] visits
    // Whole rows a block at a time, in order for each thread: as many runs of memory
    // in flight as the block has rows.
    constexpr long long rows_per_block = 8;
    for (; n - base >= (rows_per_block - 1) * stride + width; base += rows_per_block * stride) {
#pragma GCC ivdep
      for (long long k = 0; k < width; ++k) {
#pragma GCC unroll 8
        for (long long r = 0; r < rows_per_block; ++r) body.visit(states[k], base + r * stride + k);
      }
    }
    for (; base < n; base += stride) {
      const long long count = n - base < width ? n - base : width;
#pragma GCC ivdep
      for (long long k = 0; k < count; ++k) body.visit(states[k], base + k);
    }
    for (long long k = 0; k < width; ++k) body.end(states[k], t0 + k);
  }
}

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

/// Runs a grid-stride body (see vorcu_launch_grid_stride) over n elements with
/// `nblocks` blocks of `nthreads` threads. The shape is checked exactly as for launch();
/// the threads then run on the workers by stream_rows. The built-in indices are not set:
/// a body learns its thread from the index it is given.
template <class Body>
void launch_grid_stride(long long nblocks, long long nthreads, long long n, const Body& body) {
  if (!detail::admit_launch(nblocks, nthreads)) return;
  struct job {
    const Body& body;
    long long n, stride;
  } j{body, n > 0 ? n : 0, nblocks * nthreads};
  detail::run_thread_ranges(j.stride, j.n > j.stride ? j.n : j.stride,
                            [](void* p, long long first, long long last) {
                              const job& jp = *static_cast<const job*>(p);
                              detail::stream_rows(jp.body, jp.n, jp.stride, first, last);
                            },
                            &j);
}

}  // namespace hostcuda

// Built-in indices, read-only, valid inside a kernel launched by hostcuda::launch.
#define threadIdx (::hostcuda::detail::current_coords().thread)
#define blockIdx (::hostcuda::detail::current_coords().block)
#define blockDim (::hostcuda::detail::current_coords().block_dim)
#define gridDim (::hostcuda::detail::current_coords().grid_dim)
