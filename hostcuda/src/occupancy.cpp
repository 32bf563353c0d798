// SPDX-License-Identifier: Apache-2.0
// The occupancy calculator, from the limits the device reports: threads, blocks and shared
// memory per multiprocessor, and threads and shared memory per block.

#include <hostcuda/occupancy.hpp>

#include "cooperative_grid.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

// Answers how many blocks of a given size fit on one multiprocessor at once, and which block size
// keeps the most threads resident. Both public calls and the block-size search read the current
// device's limits afresh and pass them to one formula, `resident_blocks`. The kernel pointer is
// only checked for being known; the counts depend on the limits, the block size and the dynamic
// shared memory.
struct device_limits {
  int threads_per_block, threads_per_multiprocessor, blocks_per_multiprocessor, warp;
  long long shared_per_block, shared_per_multiprocessor;
  int multiprocessors;
};

int attribute(cudaDeviceAttr attr) {
  int v = 0;
  cudaDeviceGetAttribute(&v, attr, current_device());
  return v;
}

device_limits current_limits() {
  // Filled by position: the order must follow the fields, since two swapped limits would still
  // compile.
  return device_limits{attribute(cudaDevAttrMaxThreadsPerBlock),
                       attribute(cudaDevAttrMaxThreadsPerMultiProcessor),
                       attribute(cudaDevAttrMaxBlocksPerMultiprocessor),
                       attribute(cudaDevAttrWarpSize),
                       attribute(cudaDevAttrMaxSharedMemoryPerBlock),
                       attribute(cudaDevAttrMaxSharedMemoryPerMultiprocessor),
                       attribute(cudaDevAttrMultiProcessorCount)};
}

// The smallest of three bounds (block slots, threads, shared memory), or 0 when a single block
// already exceeds a per-block limit.
int resident_blocks(const device_limits& d, long long threads, std::size_t dynamic_shared) {
  if (threads < 1 || threads > d.threads_per_block) return 0;
  if (dynamic_shared > static_cast<unsigned long long>(d.shared_per_block)) return 0;
  // A partly filled warp takes a whole warp's room: with warps of 32, 100 threads count as 128.
  const long long warps_rounded = (threads + d.warp - 1) / d.warp * d.warp;
  long long n = d.blocks_per_multiprocessor;
  if (d.threads_per_multiprocessor / warps_rounded < n) n = d.threads_per_multiprocessor / warps_rounded;
  // The test for 0 comes first, so that a block without dynamic shared memory sets no bound and
  // divides nothing.
  if (dynamic_shared > 0 && d.shared_per_multiprocessor / static_cast<long long>(dynamic_shared) < n)
    n = d.shared_per_multiprocessor / static_cast<long long>(dynamic_shared);
  return static_cast<int>(n);
}

}  // namespace

int resident_blocks_per_multiprocessor(long long threads, std::size_t dynamic_shared) {
  return resident_blocks(current_limits(), threads, dynamic_shared);
}

cudaError_t potential_block_size(int* min_grid_size, int* block_size, const void* func,
                                 std::size_t (*dynamic_shared)(const void*, int), const void* ctx, int limit,
                                 unsigned flags) {
  if (min_grid_size == nullptr || block_size == nullptr || (flags & ~1u) != 0) return fail(cudaErrorInvalidValue);
  if (func == nullptr || find_kernel(func).on_shape == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  if (cudaError_t s = context_status()) return fail(s);
  const device_limits d = current_limits();
  // A `limit` of 0 or less, or one above the device's maximum, leaves the device's maximum.
  const int largest = limit > 0 && limit < d.threads_per_block ? limit : d.threads_per_block;
  // Whole warps from the largest size down (the largest itself first), as the runtime
  // tries them; the first size of the best occupancy wins.
  int best_size = 0, best_blocks = 0;
  long long best_threads = 0;
  // For a largest size of 100 and warps of 32, `aligned` runs 128, 96, 64, 32 and the sizes tried
  // are 100, 96, 64, 32.
  for (int aligned = (largest + d.warp - 1) / d.warp * d.warp; aligned > 0; aligned -= d.warp) {
    const int size = aligned < largest ? aligned : largest;
    // Asked again for each candidate, as the shared memory may depend on the block size.
    const int blocks = resident_blocks(d, size, dynamic_shared(ctx, size));
    // Strictly greater, so a tie keeps the larger size; if no size fits, both results stay 0 and
    // the call still succeeds.
    if (static_cast<long long>(blocks) * size > best_threads) {
      best_threads = static_cast<long long>(blocks) * size;
      best_size = size;
      best_blocks = blocks;
    }
    // No smaller size can beat a full multiprocessor.
    if (best_threads == d.threads_per_multiprocessor) break;
  }
  *min_grid_size = best_blocks * d.multiprocessors;
  *block_size = best_size;
  return cudaSuccess;
}

}  // namespace hostcuda::detail

extern "C" cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                              int blockSize,
                                                                              std::size_t dynamicSMemSize,
                                                                              unsigned int flags) {
  using namespace hostcuda::detail;
  if (numBlocks == nullptr || (flags & ~1u) != 0) return fail(cudaErrorInvalidValue);
  if (func == nullptr || find_kernel(func).on_shape == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  if (cudaError_t s = context_status()) return fail(s);
  // Only sizes below 1 are errors here; one above the device's maximum succeeds with a count of 0.
  if (blockSize <= 0) return fail(cudaErrorInvalidValue);
  *numBlocks = resident_blocks_per_multiprocessor(blockSize, dynamicSMemSize);
  return cudaSuccess;
}

extern "C" cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                                     std::size_t dynamicSMemSize) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, func, blockSize, dynamicSMemSize,
                                                                cudaOccupancyDefault);
}
