// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the barrier of a cooperative launch's blocks, which all run
// at once, each on its own worker.

#include <condition_variable>
#include <mutex>

#include <hostcuda/runtime.hpp>

namespace hostcuda::detail {

/// cudaErrorCooperativeLaunchTooLarge when a cooperative launch of `shape` has more blocks
/// than can be resident at once (the occupancy of its block times the multiprocessors,
/// one per worker), else cudaSuccess. Records nothing: the launch reports it.
cudaError_t check_cooperative_grid(const launch_shape& shape);

/// Blocks of `threads` threads with `dynamic_shared` bytes each that one multiprocessor
/// (a worker) holds at once, by the current device's limits.
int resident_blocks_per_multiprocessor(long long threads, std::size_t dynamic_shared);

/// The grid barrier of one launch; inactive (0 blocks) for an ordinary launch.
class cooperative_grid {
 public:
  cooperative_grid(grid_run& run, unsigned long long blocks) : run_(run), blocks_(blocks) {}

  /// A worker's part in the launch, for its lifetime: kernels on the worker find the
  /// grid. A team smaller than the grid (OpenMP gave fewer threads) stops the launch
  /// before any block starts, as no block could pass a grid barrier.
  class member {
   public:
    member(cooperative_grid& grid, int team);
    ~member();
    member(const member&) = delete;
    member& operator=(const member&) = delete;
  };

  /// Called by one thread of each block: returns once every block has arrived; unwinds
  /// the caller (launch_abort) if the launch stops meanwhile, or once every worker waits
  /// here or has run out of blocks while some block never arrived (it returned without
  /// the barrier): a GPU would hang, here the launch fails.
  void arrive_and_wait();

 private:
  grid_run& run_;
  const unsigned long long blocks_;
  std::mutex mutex_;
  std::condition_variable released_;
  unsigned long long arrived_ = 0;
  unsigned long long generation_ = 0;  // barriers completed
  unsigned long long team_ = 0;        // workers of the launch
  unsigned long long finished_ = 0;    // workers whose share of the blocks is done
};

}  // namespace hostcuda::detail
