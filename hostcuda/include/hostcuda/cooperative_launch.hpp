// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: cooperative launches, whose blocks are all resident at once so that their
/// threads may wait for the whole grid (cooperative_groups::this_grid().sync()). A grid of
/// more blocks than the occupancy calculator says fit (cudaOccupancyMaxActiveBlocksPerMultiprocessor
/// times multiProcessorCount: one block per worker) is refused with
/// cudaErrorCooperativeLaunchTooLarge, as on a GPU.

#include <cstddef>
#include <type_traits>
#include <utility>

#include <hostcuda/launch.hpp>

namespace hostcuda::detail {
template <class... P, std::size_t... I>
cudaError_t launch_with_argument_array(const launch_shape& shape, void (*kernel)(P...), void** args,
                                       std::index_sequence<I...>) {
  return hostcuda::launch(shape, kernel, *static_cast<std::decay_t<P>*>(args[I])...);
}
}  // namespace hostcuda::detail

/// Launches `kernel` cooperatively; `args[i]` points at its i-th argument, as for
/// cudaLaunchKernel. The kernel is named by its own type here (the host backend keeps no
/// table of kernels by address).
template <class... P>
cudaError_t cudaLaunchCooperativeKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
  if (kernel == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidDeviceFunction);
  if (sizeof...(P) > 0 && args == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidValue);
  const hostcuda::detail::launch_shape shape{gridDim, blockDim, sharedMem, stream, true};
  return hostcuda::detail::launch_with_argument_array(shape, kernel, args, std::index_sequence_for<P...>{});
}
