// Kernel launches: validate the shape as a GPU does, then run every (block, thread)
// pair on a pool of CPU threads (OpenMP). A one-thread launch runs inline.

#include <omp.h>

#include <atomic>
#include <exception>

#include <hostcuda/control.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr long long max_blocks = 2147483647LL;  // 2^31 - 1, the grid's x limit
constexpr long long max_threads = 1024;         // threads per block

std::atomic<int> workers{0};  // 0: one per core

int pool_size() {
  int w = workers.load(std::memory_order_relaxed);
  static const int cores = omp_get_num_procs();  // asks the kernel: once is enough
  return w > 0 ? w : cores;
}

// Runs the emulated threads [first, last) of the grid in order on the calling CPU
// thread, stepping (block, thread) with a carry rather than dividing per thread.
void run_range(long long first, long long last, long long nblocks, long long nthreads,
               void (*body)(void*), void* ctx, std::atomic<bool>& faulted) {
  if (first >= last) return;
  coords.block_dim = dim3(static_cast<unsigned>(nthreads));
  coords.grid_dim = dim3(static_cast<unsigned>(nblocks));
  coords.block = {static_cast<unsigned>(first / nthreads), 0, 0};
  coords.thread = {static_cast<unsigned>(first % nthreads), 0, 0};
  for (long long t = first; t < last; ++t) {
    try {
      body(ctx);
    } catch (...) {  // an exception escaping a kernel corrupts the context, as a trap does
      faulted.store(true, std::memory_order_relaxed);
    }
    if (++coords.thread.x == nthreads) {
      coords.thread.x = 0;
      ++coords.block.x;
    }
  }
}

}  // namespace

void reset_launch() { workers.store(0); }

void run_grid(long long nblocks, long long nthreads, void (*body)(void*), void* ctx) {
  if (cudaError_t s = sticky_error()) {
    fail(s);
    return;
  }
  if (device_count() == 0) {
    fail(cudaErrorNoDevice);
    return;
  }
  if (nblocks < 1 || nblocks > max_blocks || nthreads < 1 || nthreads > max_threads) {
    fail(cudaErrorInvalidConfiguration);
    return;
  }
  const long long total = nblocks * nthreads;
  std::atomic<bool> faulted{false};
  const long long nworkers = total < pool_size() ? total : pool_size();
  if (nworkers == 1) {
    run_range(0, total, nblocks, nthreads, body, ctx, faulted);
  } else {
#pragma omp parallel num_threads(static_cast<int>(nworkers))
    {
      const long long w = omp_get_thread_num(), nw = omp_get_num_threads();
      run_range(total * w / nw, total * (w + 1) / nw, nblocks, nthreads, body, ctx, faulted);
    }
  }
  coords = thread_coords{};
  if (faulted.load()) set_sticky_error(cudaErrorLaunchFailure);
}

}  // namespace hostcuda::detail

void hostcuda::set_worker_count(int w) { detail::workers.store(w > 0 ? w : 0); }
int hostcuda::worker_count() { return detail::pool_size(); }

void hostcuda::reset() {
  detail::reset_memory();
  detail::reset_devices();
  detail::reset_errors();
  detail::reset_launch();
}
