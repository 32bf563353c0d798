// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the occupancy calculator. A multiprocessor is a CPU worker, which runs
/// one block at a time: any block the device accepts occupies one whole multiprocessor.

#include <cstddef>

#include <hostcuda/errors.hpp>
#include <hostcuda/kernel_table.hpp>

/// Flags of the occupancy calls, as the runtime names them.
#define cudaOccupancyDefault 0x00
#define cudaOccupancyDisableCachingOverride 0x01

extern "C" {
/// Blocks of `blockSize` threads with `dynamicSMemSize` bytes of dynamic shared memory that
/// one multiprocessor holds at once: 1 for a block the device accepts, else 0. An address
/// outside the table of kernels is cudaErrorInvalidDeviceFunction.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize);
/// The same, with flags (cudaOccupancyDefault or cudaOccupancyDisableCachingOverride).
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags);
}

namespace hostcuda::detail {
/// The block size of `func` that occupies the multiprocessors most (the largest, up to
/// `limit` when it is positive), with `dynamic_shared(ctx, size)` bytes of dynamic shared
/// memory per block, and the grid that fills the device with it.
cudaError_t potential_block_size(int* min_grid_size, int* block_size, const void* func,
                                 std::size_t (*dynamic_shared)(const void* ctx, int block_size), const void* ctx,
                                 int limit, unsigned flags);
}  // namespace hostcuda::detail

/// The runtime's C++ forms, which take the kernel itself (and enter it in the table of kernels).
template <class T>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, T func, int blockSize,
                                                          std::size_t dynamicSMemSize) {
  hostcuda::detail::note_kernel(func);
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, reinterpret_cast<const void*>(func),
                                                                blockSize, dynamicSMemSize, cudaOccupancyDefault);
}
template <class T>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, T func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags) {
  hostcuda::detail::note_kernel(func);
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, reinterpret_cast<const void*>(func),
                                                                blockSize, dynamicSMemSize, flags);
}

/// The block size that occupies the device most, with the dynamic shared memory that
/// `blockSizeToDynamicSMemSize(blockSize)` gives per block, and the smallest grid that
/// reaches that occupancy on every multiprocessor.
template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* minGridSize, int* blockSize, T func,
                                                                    UnaryFunction blockSizeToDynamicSMemSize,
                                                                    int blockSizeLimit = 0, unsigned int flags = 0) {
  hostcuda::detail::note_kernel(func);
  auto bytes = [](const void* ctx, int size) -> std::size_t {
    return (*static_cast<const UnaryFunction*>(ctx))(size);
  };
  return hostcuda::detail::potential_block_size(minGridSize, blockSize, reinterpret_cast<const void*>(func), bytes,
                                                &blockSizeToDynamicSMemSize, blockSizeLimit, flags);
}
template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T func,
                                                           UnaryFunction blockSizeToDynamicSMemSize,
                                                           int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func,
                                                                 blockSizeToDynamicSMemSize, blockSizeLimit, 0);
}
/// The same with `dynamicSMemSize` bytes for every block size.
template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T func,
                                                        std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0,
                                                        unsigned int flags = 0) {
  auto fixed = [dynamicSMemSize](int) { return dynamicSMemSize; };
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func, fixed,
                                                                 blockSizeLimit, flags);
}
template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T func,
                                               std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize, blockSizeLimit, 0);
}
