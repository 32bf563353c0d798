// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: cooperative launches, whose blocks are all resident at once so that their
/// threads may wait for the whole grid (cooperative_groups::this_grid().sync()). A grid of
/// more blocks than the occupancy calculator says fit (cudaOccupancyMaxActiveBlocksPerMultiprocessor
/// times multiProcessorCount: one block per worker) is refused with
/// cudaErrorCooperativeLaunchTooLarge, as on a GPU.

#include <cstddef>

#include <hostcuda/kernel_table.hpp>
#include <hostcuda/launch.hpp>

extern "C" {
/// Launches the kernel at `func` (a kernel's address, as for cudaLaunchKernel)
/// cooperatively; `args[i]` points at its i-th argument. An address that is no kernel is
/// cudaErrorInvalidDeviceFunction.
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = nullptr);
}

/// The same launch with the kernel given with its type.
template <class... P>
cudaError_t cudaLaunchCooperativeKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
  if (kernel == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidDeviceFunction);
  const hostcuda::detail::launch_shape shape{gridDim, blockDim, sharedMem, stream, true};
  return hostcuda::detail::argument_array<void (*)(P...)>::launch(
      [&](auto&... a) { return hostcuda::launch(shape, kernel, a...); }, args);
}
