// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the grid of a launch as a group, this_grid(). Its sync() needs a
/// cooperative launch (cudaLaunchCooperativeKernel), whose blocks all run at once, each on
/// its own worker.

#include <hostcuda/cooperative_groups/groups.hpp>

namespace hostcuda::detail {
/// True inside a kernel of a cooperative launch.
bool in_cooperative_launch();
/// Waits until every thread of the grid has arrived: a block barrier, a barrier of the
/// workers by the first thread of each block, and a block barrier. Outside a cooperative
/// launch the kernel traps, as on a GPU.
void grid_sync();
}  // namespace hostcuda::detail

namespace cooperative_groups {

/// Every thread of the launch.
class grid_group {
 public:
  /// Whether the grid can be synchronised (the launch is cooperative).
  bool is_valid() const { return hostcuda::detail::in_cooperative_launch(); }
  void sync() const { hostcuda::detail::grid_sync(); }
  static unsigned long long block_rank() {
    return blockIdx.x + static_cast<unsigned long long>(gridDim.x) * (blockIdx.y + static_cast<unsigned long long>(gridDim.y) * blockIdx.z);
  }
  static unsigned long long num_blocks() {
    return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z;
  }
  static unsigned long long thread_rank() {
    return block_rank() * hostcuda::cg_detail::block_size() + hostcuda::cg_detail::block_rank();
  }
  static unsigned long long num_threads() { return num_blocks() * hostcuda::cg_detail::block_size(); }
  static unsigned long long size() { return num_threads(); }
  static dim3 dim_blocks() { return gridDim; }
  static dim3 group_dim() { return gridDim; }
  static dim3 block_index() { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }
  static dim3 dim_threads() { return dim3(gridDim.x * blockDim.x, gridDim.y * blockDim.y, gridDim.z * blockDim.z); }
  static dim3 thread_index() {
    return dim3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                blockIdx.z * blockDim.z + threadIdx.z);
  }

 private:
  grid_group() = default;
  friend grid_group this_grid();
};

/// The calling thread's grid.
inline grid_group this_grid() { return grid_group(); }

}  // namespace cooperative_groups
