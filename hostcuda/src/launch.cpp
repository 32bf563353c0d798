// Kernel launches: validate the shape as a GPU does, then run the emulated threads on
// a pool of CPU threads (OpenMP). Launches too small to pay for waking the pool run
// inline on the calling thread.

#include <omp.h>

#include <atomic>
#include <exception>

#include <hostcuda/control.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr long long max_blocks = 2147483647LL;  // 2^31 - 1, the grid's x limit
constexpr long long max_threads = 1024;         // threads per block

// Elements a grid-stride worker should have before another one is woken: streaming
// this many floats takes longer than handing work to a sleeping pool thread.
constexpr long long elements_per_worker = 32768;

std::atomic<int> workers{0};  // 0: one per core

int pool_size() {
  int w = workers.load(std::memory_order_relaxed);
  return w > 0 ? w : omp_get_num_procs();
}

// Workers for a launch of `units` independent pieces of work, `grain` of them at least
// per worker; never more workers than the pool has or than there are `threads`.
int workers_for(long long threads, long long units, long long grain) {
  long long w = (units + grain - 1) / grain;
  if (w > pool_size()) w = pool_size();
  if (w > threads) w = threads;
  return w > 1 ? static_cast<int>(w) : 1;
}

void set_coords(long long t, long long nblocks, long long nthreads) {
  coords.block = {static_cast<unsigned>(t / nthreads), 0, 0};
  coords.thread = {static_cast<unsigned>(t % nthreads), 0, 0};
  coords.block_dim = dim3(static_cast<unsigned>(nthreads));
  coords.grid_dim = dim3(static_cast<unsigned>(nblocks));
}

}  // namespace

void reset_launch() { workers.store(0); }

bool admit_launch(long long nblocks, long long nthreads) {
  if (cudaError_t s = sticky_error()) {
    fail(s);
    return false;
  }
  if (device_count() == 0) {
    fail(cudaErrorNoDevice);
    return false;
  }
  if (nblocks < 1 || nblocks > max_blocks || nthreads < 1 || nthreads > max_threads) {
    fail(cudaErrorInvalidConfiguration);
    return false;
  }
  return true;
}

void run_grid(long long nblocks, long long nthreads, void (*body)(void*), void* ctx) {
  if (!admit_launch(nblocks, nthreads)) return;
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
  const int nworkers = workers_for(total, total, 1);
  if (nworkers == 1) {
    for (long long t = 0; t < total; ++t) run_one(t);
  } else {
#pragma omp parallel for schedule(static) num_threads(nworkers)
    for (long long t = 0; t < total; ++t) run_one(t);
  }
  coords = thread_coords{};
  if (faulted.load()) set_sticky_error(cudaErrorLaunchFailure);
}

void run_thread_ranges(long long nthreads, long long work, void (*range)(void*, long long, long long),
                       void* ctx) {
  std::atomic<bool> faulted{false};
  auto run_share = [&](long long w, long long nworkers) {
    try {
      range(ctx, w * nthreads / nworkers, (w + 1) * nthreads / nworkers);
    } catch (...) {  // as in run_grid: the launch is lost and the context is corrupted
      faulted.store(true, std::memory_order_relaxed);
    }
  };
  const int nworkers = workers_for(nthreads, work, elements_per_worker);
  if (nworkers == 1) {
    run_share(0, 1);
  } else {
#pragma omp parallel num_threads(nworkers)
    run_share(omp_get_thread_num(), omp_get_num_threads());
  }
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
