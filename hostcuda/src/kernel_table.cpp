// SPDX-License-Identifier: Apache-2.0
// The table of kernels by address, filled before main() by the kernels' own units and
// read by every runtime call that names a kernel by its address.

#include <hostcuda/kernel_table.hpp>

#include <mutex>
#include <new>
#include <unordered_map>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

struct kernel_table {
  std::mutex lock;
  std::unordered_map<const void*, kernel_invokers> by_address;
};

// Made on first use: units enter their kernels while static objects are initialised.
kernel_table& kernels() {
  static kernel_table t;
  return t;
}

}  // namespace

bool add_kernel(const void* kernel, kernel_invokers invokers) noexcept {
  kernel_table& t = kernels();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    t.by_address.emplace(kernel, invokers);
  } catch (const std::bad_alloc&) {
    // Out of memory before main(): the kernel stays unknown to the calls by address.
  }
  return true;
}

kernel_invokers find_kernel(const void* kernel) {
  kernel_table& t = kernels();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.by_address.find(kernel);
  return it != t.by_address.end() ? it->second : kernel_invokers{};
}

cudaError_t launch_by_address(const void* func, const launch_shape& shape, void** args) {
  const kernel_invoker invoke = func != nullptr ? find_kernel(func).on_shape : nullptr;
  if (invoke == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
  return invoke(func, shape, args);
}

}  // namespace hostcuda::detail

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem,
                             cudaStream_t stream) {
  return hostcuda::detail::launch_by_address(func, {gridDim, blockDim, sharedMem, stream}, args);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  using namespace hostcuda::detail;
  const kernel_config_invoker invoke = func != nullptr ? find_kernel(func).with_config : nullptr;
  if (invoke == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
  return invoke(func, config, args);
}
