// Kernel launches: validate the shape as a GPU does, then run the emulated threads on
// a pool of CPU threads (OpenMP), each worker taking a contiguous range of them. A
// launch too small to pay for waking the pool runs inline on the calling thread.

#include <omp.h>

#include <atomic>
#include <exception>

#include <hostcuda/control.hpp>

#include "launch_faults.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr long long max_blocks = 2147483647LL;  // 2^31 - 1, the grid's x limit
constexpr long long max_threads = 1024;         // threads per block

// Elements a grid-stride worker should have before another one is woken: streaming
// fewer floats than this takes less time than waking a pool thread.
constexpr long long elements_per_worker = 32768;

std::atomic<int> workers{0};  // 0: one per core

int pool_size() {
  int w = workers.load(std::memory_order_relaxed);
  static const int cores = omp_get_num_procs();  // asks the kernel: once is enough
  return w > 0 ? w : cores;
}

// Workers for a launch of `threads` threads doing `work` units, at least `grain`
// units each: never more than the pool has, nor than there are threads.
int workers_for(long long threads, long long work, long long grain) {
  long long w = (work + grain - 1) / grain;
  if (w > pool_size()) w = pool_size();
  if (w > threads) w = threads;
  return w > 1 ? static_cast<int>(w) : 1;
}

// Splits [0, total) into one contiguous range per worker and runs share(first, last)
// for each, on the pool or, for a single worker, inline.
template <class Share>
void run_shares(long long total, int nworkers, const Share& share) {
  if (nworkers == 1) {
    share(0, total);
    return;
  }
#pragma omp parallel num_threads(nworkers)
  {
    const long long w = omp_get_thread_num(), nw = omp_get_num_threads();
    share(total * w / nw, total * (w + 1) / nw);
  }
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

bool admit_launch(long long nblocks, long long nthreads) {
  if (cudaError_t s = context_status()) {
    fail(s);
    return false;
  }
  if (nblocks < 1 || nblocks > max_blocks || nthreads < 1 || nthreads > max_threads) {
    fail(cudaErrorInvalidConfiguration);
    return false;
  }
  return true;
}

void run_grid(long long nblocks, long long nthreads, void (*body)(void*), void* ctx, const void* kernel) {
  if (!admit_launch(nblocks, nthreads)) return;
  const long long total = nblocks * nthreads;
  std::atomic<bool> faulted{false};
  launch_faults faults(kernel);
  run_shares(total, workers_for(total, total, 1), [&](long long first, long long last) {
    auto share = [&] { run_range(first, last, nblocks, nthreads, body, ctx, faulted); };
    faults.run_share(share);
  });
  coords = thread_coords{};
  if (faulted.load()) set_sticky_error(cudaErrorLaunchFailure);
  faults.finish();
}

void run_thread_ranges(long long nthreads, long long work, void (*range)(void*, long long, long long),
                       void* ctx) {
  std::atomic<bool> faulted{false};
  launch_faults faults(reinterpret_cast<const void*>(range));
  run_shares(nthreads, workers_for(nthreads, work, elements_per_worker), [&](long long first, long long last) {
    auto share = [&] {
      try {
        range(ctx, first, last);
      } catch (...) {  // as in run_range: the launch is lost and the context corrupted
        faulted.store(true, std::memory_order_relaxed);
      }
    };
    faults.run_share(share);
  });
  if (faulted.load()) set_sticky_error(cudaErrorLaunchFailure);
  faults.finish();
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
