// SPDX-License-Identifier: Apache-2.0
// Kernel launches: validate the shape as a GPU does, then hand the blocks out to a pool
// of CPU threads (OpenMP). Workers take blocks a few at a time from a shared counter,
// so blocks of uneven cost keep every worker busy; a block runs wholly on its worker,
// with the worker's guarded shared memory (shared_pages).

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include <hostcuda/control.hpp>
#include <hostcuda/shared_memory.hpp>

#include "cooperative_grid.hpp"
#include "grid_run.hpp"
#include "launch_faults.hpp"
#include "memcheck.hpp"
#include "shared_pages.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

// The launch limits of the GPUs the runtime's device properties describe.
constexpr unsigned max_block_xy = 1024, max_block_z = 64, max_block_threads = 1024;
constexpr unsigned max_grid_x = 2147483647u, max_grid_yz = 65535;

// Elements a grid-stride worker should have before another one is woken: streaming
// fewer floats than this takes less time than waking a pool thread.
constexpr long long elements_per_worker = 32768;

// Chunks of blocks per worker: enough to even out uneven blocks, few enough that the
// shared counter is not contended.
constexpr unsigned long long chunks_per_worker = 64;

std::atomic<int> workers{0};  // 0: as OpenMP would choose (OMP_NUM_THREADS, else one per core)

int pool_size() {
  const int w = workers.load(std::memory_order_relaxed);
  return std::min(w > 0 ? w : omp_get_max_threads(), max_worker_count);
}

// Workers for a launch of `threads` threads doing `work` units, at least `grain`
// units each: never more than the pool has, nor than there are threads.
int workers_for(long long threads, long long work, long long grain) {
  long long w = (work + grain - 1) / grain;
  if (w > pool_size()) w = pool_size();
  if (w > threads) w = threads;
  return w > 1 ? static_cast<int>(w) : 1;
}

// Runs share(worker, nworkers) on each of `nworkers` workers: on the pool or, for a
// single worker, inline on the calling thread.
template <class Share>
void on_workers(int nworkers, const Share& share) {
  if (nworkers == 1) {
    share(0, 1);
    return;
  }
#pragma omp parallel num_threads(nworkers)
  share(omp_get_thread_num(), omp_get_num_threads());
}

bool valid_shape(const launch_shape& s) {
  const dim3 b = s.block, g = s.grid;
  if (b.x == 0 || b.y == 0 || b.z == 0 || g.x == 0 || g.y == 0 || g.z == 0) return false;
  if (b.x > max_block_xy || b.y > max_block_xy || b.z > max_block_z) return false;
  if (static_cast<unsigned long long>(b.x) * b.y * b.z > max_block_threads) return false;
  return g.x <= max_grid_x && g.y <= max_grid_yz && g.z <= max_grid_yz;
}

// Runs block `b` (linear, x fastest) of the launch on the calling worker: the one place
// where a block meets its worker.
void run_block(grid_run& run, unsigned long long b) {
  const dim3 g = run.grid;
  if (g.y == 1 && g.z == 1) {  // a one-dimensional grid takes no division (tens of cycles each)
    blockIdx = uint3{static_cast<unsigned>(b), 0, 0};
  } else {
    blockIdx = uint3{static_cast<unsigned>(b % g.x), static_cast<unsigned>(b / g.x % g.y),
                     static_cast<unsigned>(b / g.x / g.y)};
  }
  begin_block(run);
  run.plain(run);
}

// A canary of the worker's shared memory found written ends the launch as a fault does;
// memcheck names the kernel and, when it checks after each block, the block. Called only
// while canaries are set (shared_canaries_set).
void check_shared_writes(grid_run& run, const uint3* block) {
  const shared_write w = check_shared_canaries();
  if (w.address == 0) return;
  report_shared_write(run.kernel, block, w.address, w.relation);
  run.record_fault(cudaErrorIllegalAddress);
}

// One worker's part of a launch: the runs of blocks that take(first, last) hands it, until
// it hands none or the launch has stopped.
template <class Take>
void work_on_blocks(grid_run& run, std::size_t shared_bytes, Take take) {
  if (!begin_shared_memory(shared_bytes)) {
    run.record_fault(cudaErrorLaunchOutOfResources);
    return;
  }
  const bool check_each_block = run.memcheck;
  blockDim = run.block;
  gridDim = run.grid;
  unsigned long long first = 0, last = 0;
  while (!run.stopped() && take(first, last)) {
    for (unsigned long long b = first; b < last && !run.stopped(); ++b) {
      run_block(run, b);
      if (check_each_block && shared_canaries_set) check_shared_writes(run, &blockIdx);
    }
  }
  end_blocks();
  if (!check_each_block && shared_canaries_set) check_shared_writes(run, nullptr);
}

// A worker's share, `share()`, on the calling thread with the fault trap armed; the
// worker's shared memory goes back afterwards, however the share ended.
template <class Share>
void run_share(grid_run& run, launch_faults& faults, int device, Share& share) {
  kernel_device = device;
  faults.run_share(share);
  if (faults.faulted()) {  // a memory fault ended this worker's share: the others stop too
    run.record_fault(cudaErrorIllegalAddress);
    abandon_block();
  }
  end_shared_memory();
}

}  // namespace

void reset_launch() {
  workers.store(0);
  reset_fiber_stack_size();
}

cudaError_t refuse_launch(cudaError_t code) { return fail(code); }

cudaError_t admit_launch(const launch_shape& shape) {
  if (cudaError_t s = context_status()) return fail(s);
  if (shape.stream != nullptr)  // the default stream needs no look-up
    if (cudaError_t s = check_stream(shape.stream, "the kernel launch")) return fail(s);
  if (!valid_shape(shape)) return fail(cudaErrorInvalidConfiguration);
  if (shape.dynamic_shared > shared_memory_per_block) return fail(cudaErrorInvalidValue);
  if (shape.cooperative) return fail(check_cooperative_grid(shape));
  return cudaSuccess;
}

bool admit_launch(long long nblocks, long long nthreads) {
  // On the default stream, with no dynamic shared memory: the context, then the counts.
  cudaError_t e = context_status();
  if (e == cudaSuccess && !(nblocks >= 1 && nblocks <= max_grid_x && nthreads >= 1 && nthreads <= max_block_threads))
    e = cudaErrorInvalidConfiguration;
  return fail(e) == cudaSuccess;
}

void record_exception(grid_run& run) {
  try {
    throw;
  } catch (const launch_abort&) {  // stopped by another thread's fault
  } catch (const device_assert&) {
    run.record_fault(cudaErrorAssert);
  } catch (const launch_out_of_resources&) {
    run.record_fault(cudaErrorLaunchOutOfResources);
  } catch (...) {  // an exception escaping a kernel corrupts the context, as a trap does
    run.record_fault(cudaErrorLaunchFailure);
  }
}

void run_thread(grid_run& run) {
  try {
    run.body(run.ctx);
  } catch (...) {
    record_exception(run);
  }
}

void run_grid(const launch_shape& shape, void (*body)(void*), void (*plain)(grid_run&), void* ctx,
              const void* kernel) {
  grid_run run{body, plain, ctx, shape.grid, shape.block, shape.block.x * shape.block.y * shape.block.z};
  run.kernel = kernel;
  run.memcheck = memcheck_on();
  const unsigned long long nblocks = static_cast<unsigned long long>(shape.grid.x) * shape.grid.y * shape.grid.z;
  launch_faults faults(kernel, run.memcheck);
  const int device = current_device();
  if (!shape.cooperative && (nblocks == 1 || pool_size() == 1)) {
    // One worker, the calling thread: it runs every block in order, with no counter to share.
    auto share = [&] {
      work_on_blocks(run, shape.dynamic_shared,
                     [nblocks, taken = false](unsigned long long& first, unsigned long long& last) mutable {
                       first = 0;
                       last = nblocks;
                       return !std::exchange(taken, true);
                     });
    };
    run_share(run, faults, device, share);
  } else {
    const int nworkers = static_cast<int>(std::min<unsigned long long>(pool_size(), nblocks));
    const unsigned long long chunks = static_cast<unsigned long long>(nworkers) * chunks_per_worker;
    const unsigned long long chunk = nblocks > chunks ? nblocks / chunks : 1;
    std::atomic<unsigned long long> next{0};
    cooperative_grid cooperative(run, shape.cooperative ? nblocks : 0);
    on_workers(nworkers, [&](int, int team) {
      const cooperative_grid::member joined(cooperative, team);
      // Chunks of blocks from the shared counter.
      auto share = [&] {
        work_on_blocks(run, shape.dynamic_shared, [&](unsigned long long& first, unsigned long long& last) {
          first = next.fetch_add(chunk, std::memory_order_relaxed);
          last = std::min(first + chunk, nblocks);
          return first < nblocks;
        });
      };
      run_share(run, faults, device, share);
    });
  }
  threadIdx = uint3{0, 0, 0};
  blockIdx = uint3{0, 0, 0};
  blockDim = gridDim = dim3(1, 1, 1);
  const cudaError_t f = static_cast<cudaError_t>(run.fault.load());
  if (f != cudaSuccess) set_sticky_error(f);
  faults.finish();
}

void run_thread_ranges(long long nthreads, long long work, void (*range)(void*, long long, long long),
                       void* ctx) {
  std::atomic<bool> faulted{false};
  launch_faults faults(reinterpret_cast<const void*>(range), memcheck_on());
  const int nworkers = workers_for(nthreads, work, elements_per_worker);
  on_workers(nworkers, [&](int w, int nw) {
    auto share = [&] {
      try {
        range(ctx, nthreads * w / nw, nthreads * (w + 1) / nw);
      } catch (...) {  // as in run_thread: the launch is lost and the context corrupted
        faulted.store(true, std::memory_order_relaxed);
      }
    };
    faults.run_share(share);
  });
  if (faulted.load()) set_sticky_error(cudaErrorLaunchFailure);
  faults.finish();
}

}  // namespace hostcuda::detail

void hostcuda::set_worker_count(int w) { detail::workers.store(std::clamp(w, 0, max_worker_count)); }
int hostcuda::worker_count() { return detail::pool_size(); }

void hostcuda::reset() {
  detail::reset_memory();
  detail::reset_devices();
  detail::reset_errors();
  detail::reset_launch();
  detail::reset_fission();
  detail::reset_driver();
}
