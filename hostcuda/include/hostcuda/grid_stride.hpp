// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: grid-stride bodies run as streaming loops over the buffer, each CPU
/// worker owning a contiguous range of emulated threads.

#include <type_traits>
#include <utility>

#include <hostcuda/launch.hpp>

namespace hostcuda {
namespace detail {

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

// Loop hints in each compiler's spelling: the iterations touch distinct states and
// elements (ivdep), and the row loop is unrolled.
#if defined(__clang__)
#define HOSTCUDA_LOOP_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#define HOSTCUDA_LOOP_UNROLL_8 _Pragma("unroll 8")
#elif defined(__GNUC__)
#define HOSTCUDA_LOOP_INDEPENDENT _Pragma("GCC ivdep")
#define HOSTCUDA_LOOP_UNROLL_8 _Pragma("GCC unroll 8")
#else
#define HOSTCUDA_LOOP_INDEPENDENT
#define HOSTCUDA_LOOP_UNROLL_8
#endif

/// Whether a grid-stride body also visits a row's run of consecutive threads in one call,
/// `visit_run(states, first, count)`: element first + k with states[k] for each k <
/// count, as `visit` would. A body has it where a run computes faster than its elements
/// one by one (in passes over a few vectors of elements, say).
template <class Body, class = void>
struct visits_runs : std::false_type {};
template <class Body>
struct visits_runs<Body, std::void_t<decltype(std::declval<const Body&>().visit_run(
                             std::declval<decltype(std::declval<const Body&>().begin(0LL))*>(), 0LL, 0LL))>>
    : std::true_type {};

/// Runs the threads [first, last) of a grid-stride body over n elements with grid
/// stride `stride`, stride row by stride row: a tile of consecutive threads keeps its
/// states in a small array, and each row's part of the tile is one contiguous run of
/// elements, visited by a loop the compiler vectorises (or by the body's visit_run, where
/// it has one). Every thread still visits its
/// elements t, t + stride, ... in increasing order. Threads at or past n have no
/// elements: they only begin and end, which costs nothing for a body whose end does not
/// write.
template <class Body>
HOSTCUDA_STREAMING_LOOP void stream_rows(const Body& body, long long n, long long stride, long long first,
                                         long long last) {
  using state = decltype(body.begin(first));
  static_assert(std::is_trivially_default_constructible_v<state> && std::is_trivially_copyable_v<state>,
                "a grid-stride body keeps a plain value as its per-thread state");
  // 64 KiB of states, read in order from the L1 and L2 caches while each row streams a
  // run of as many elements: long enough for the hardware prefetchers, and a whole
  // worker's part of a reduction's row in one run even at two workers.
  constexpr long long tile = sizeof(state) < 65536 ? 65536 / sizeof(state) : 1;
  state states[tile];
  const long long last_with_elements = last < n ? last : n;
  for (long long t0 = first; t0 < last_with_elements; t0 += tile) {
    const long long width = last_with_elements - t0 < tile ? last_with_elements - t0 : tile;
    for (long long k = 0; k < width; ++k) states[k] = body.begin(t0 + k);
    if constexpr (visits_runs<Body>::value) {
      for (long long base = t0; base < n; base += stride) body.visit_run(states, base, n - base < width ? n - base : width);
    } else {
      long long base = t0;  // the element of the row that states[0] visits
      // Whole rows a block at a time, in order for each thread: as many runs of memory
      // in flight as the block has rows. A group of `lanes` threads goes through the
      // block's rows side by side, so that several independent chains of state updates
      // (each a vector of threads) overlap while the stores wait for memory.
      constexpr long long rows_per_block = 8;
      constexpr long long lanes = 32;
      for (; n - base >= (rows_per_block - 1) * stride + width; base += rows_per_block * stride) {
        long long k0 = 0;
        for (; k0 + lanes <= width; k0 += lanes) {
          HOSTCUDA_LOOP_UNROLL_8
          for (long long r = 0; r < rows_per_block; ++r) {
            HOSTCUDA_LOOP_INDEPENDENT
            for (long long k = k0; k < k0 + lanes; ++k) body.visit(states[k], base + r * stride + k);
          }
        }
        HOSTCUDA_LOOP_INDEPENDENT
        for (long long k = k0; k < width; ++k) {
          HOSTCUDA_LOOP_UNROLL_8
          for (long long r = 0; r < rows_per_block; ++r) body.visit(states[k], base + r * stride + k);
        }
      }
      for (; base < n; base += stride) {
        const long long count = n - base < width ? n - base : width;
        HOSTCUDA_LOOP_INDEPENDENT
        for (long long k = 0; k < count; ++k) body.visit(states[k], base + k);
      }
    }
    for (long long k = 0; k < width; ++k) body.end(states[k], t0 + k);
  }
  for (long long t = first > n ? first : n; t < last; ++t) {
    state s = body.begin(t);
    body.end(s, t);
  }
}

}  // namespace detail

/// Runs a grid-stride body (see vorcu_launch_grid_stride) over n elements with
/// `nblocks` blocks of `nthreads` threads. The shape is checked exactly as for launch();
/// the threads then run on the workers by stream_rows. The built-in indices are not set:
/// a body learns its thread from the index it is given.
template <class Body>
void launch_grid_stride(long long nblocks, long long nthreads, long long n, const Body& body) {
  if (!detail::admit_launch(nblocks, nthreads)) return;
  // The elements are the work: the threads that have some are shared out in groups of
  // 16 (a cache line of floats per row, so that no two workers write into one line),
  // and the last worker also runs the threads past n, which only begin and end.
  constexpr long long group = 16;
  struct job {
    const Body& body;
    long long n, stride, with_elements;
  } j{body, n > 0 ? n : 0, nblocks * nthreads, 0};
  j.with_elements = j.n < j.stride ? j.n : j.stride;
  detail::run_thread_ranges((j.with_elements + group - 1) / group, j.n,
                            [](void* p, long long first, long long last) {
                              const job& jp = *static_cast<const job*>(p);
                              const long long end = last * group < jp.with_elements ? last * group : jp.stride;
                              detail::stream_rows(jp.body, jp.n, jp.stride, first * group, end);
                            },
                            &j);
}

}  // namespace hostcuda
