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
  return w > 0 ? w : omp_get_num_procs();
}

void set_coords(long long t, long long nblocks, long long nthreads) {
  coords.block = {static_cast<unsigned>(t / nthreads), 0, 0};
  coords.thread = {static_cast<unsigned>(t % nthreads), 0, 0};
  coords.block_dim = dim3(static_cast<unsigned>(nthreads));
  coords.grid_dim = dim3(static_cast<unsigned>(nblocks));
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
  auto run_one = [&](long long t) {
    set_coords(t, nblocks, nthreads);
    try {
      body(ctx);
    } catch (...) {  // an exception escaping a kernel corrupts the context, as a trap does
      faulted.store(true, std::memory_order_relaxed);
    }
  };
  if (total == 1) {
    run_one(0);
  } else {
    const int nworkers = static_cast<int>(total < pool_size() ? total : pool_size());
#pragma omp parallel for schedule(static) num_threads(nworkers)
    for (long long t = 0; t < total; ++t) run_one(t);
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
