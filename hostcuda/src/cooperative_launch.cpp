// SPDX-License-Identifier: Apache-2.0
// Cooperative launches: every block is resident at once, one per worker, so a grid-wide
// barrier is a block barrier, a barrier of the workers (one thread per block) and a block
// barrier again.

#include <omp.h>

#include <chrono>

#include <hostcuda/control.hpp>

#include "cooperative_grid.hpp"
#include "grid_run.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

thread_local cooperative_grid* worker_grid = nullptr;  // the cooperative launch the worker runs blocks of

// Threads an OpenMP team started here would have: one inside a parallel region that may
// not nest another.
int team_capacity() {
  if (omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  const int limit = omp_get_thread_limit(), workers = hostcuda::worker_count();
  return workers < limit ? workers : limit;
}

}  // namespace

cudaError_t check_cooperative_grid(const launch_shape& shape) {
  const unsigned long long blocks = static_cast<unsigned long long>(shape.grid.x) * shape.grid.y * shape.grid.z;
  const long long threads = static_cast<long long>(shape.block.x) * shape.block.y * shape.block.z;
  const unsigned long long resident =
      static_cast<unsigned long long>(resident_blocks_per_multiprocessor(threads, shape.dynamic_shared)) *
      static_cast<unsigned long long>(team_capacity());
  return blocks <= resident ? cudaSuccess : cudaErrorCooperativeLaunchTooLarge;
}

cooperative_grid::member::member(cooperative_grid& grid, int team) {
  if (grid.blocks_ == 0) return;
  if (static_cast<unsigned long long>(team) < grid.blocks_) grid.run_.record_fault(cudaErrorCooperativeLaunchTooLarge);
  std::lock_guard<std::mutex> lock(grid.mutex_);
  grid.team_ = static_cast<unsigned long long>(team);
  worker_grid = &grid;
}

cooperative_grid::member::~member() {
  cooperative_grid* grid = worker_grid;
  if (grid == nullptr) return;
  worker_grid = nullptr;
  {
    std::lock_guard<std::mutex> lock(grid->mutex_);
    ++grid->finished_;
  }
  grid->released_.notify_all();
}

void cooperative_grid::arrive_and_wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned long long generation = generation_;
  if (++arrived_ == blocks_) {
    arrived_ = 0;
    ++generation_;
    lock.unlock();
    released_.notify_all();
    return;
  }
  while (generation_ == generation) {
    // A fault elsewhere stops the launch: the blocks still to arrive never will.
    if (run_.stopped()) throw launch_abort{};
    if (arrived_ + finished_ >= team_) {  // no worker is left to bring the missing blocks
      run_.record_fault(cudaErrorLaunchFailure);
      throw launch_abort{};
    }
    released_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

bool in_cooperative_launch() { return worker_grid != nullptr && inside_kernel(); }

void grid_sync() {
  if (!inside_kernel()) return;  // host code: a grid of one thread
  cooperative_grid* grid = worker_grid;
  if (grid == nullptr) __trap();  // as a GPU does: the grid cannot be synchronised
  block_barrier(0);
  if (threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0) grid->arrive_and_wait();
  block_barrier(0);
}

}  // namespace hostcuda::detail

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem, cudaStream_t stream) {
  return hostcuda::detail::launch_by_address(func, {gridDim, blockDim, sharedMem, stream, true}, args);
}
