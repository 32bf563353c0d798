#pragma once
/// Host backend: kernel launches. A launch is checked as the runtime checks it and then
/// runs every emulated thread on a pool of CPU threads.

#include <tuple>
#include <type_traits>
#include <utility>

#include <hostcuda/errors.hpp>
#include <hostcuda/vector_types.hpp>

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
/// `kernel` is the launched function, which fault reports name.
void run_grid(long long nblocks, long long nthreads, void (*body)(void*), void* ctx, const void* kernel);

/// Checks a launch as the runtime does (a sticky fault, no device, a grid or block
/// outside the limits) and records its error; true when the launch may run.
bool admit_launch(long long nblocks, long long nthreads);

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
                   &c, reinterpret_cast<const void*>(kernel));
}

}  // namespace hostcuda
