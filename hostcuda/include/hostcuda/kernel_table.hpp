// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the table of kernels by address, through which the runtime's calls that
/// name a kernel only by its address (`cudaLaunchKernel((const void*)k, ..., void** args,
/// ...)`, cudaLaunchCooperativeKernel, cudaFuncGetAttributes, the occupancy calls) reach
/// it. A kernel enters the table when its definition is compiled through hostcuda_translate
/// (which makes each `__global__` body name its own entry, so every instantiation of a
/// kernel template registers itself), through hostcuda::register_kernel, or when an
/// attribute or occupancy call takes it with its type. An address outside the table is not a kernel:
/// cudaErrorInvalidDeviceFunction, as a GPU gives for an unknown function.

#include <cstddef>
#include <type_traits>
#include <utility>

#include <hostcuda/errors.hpp>
#include <hostcuda/launch.hpp>
#include <hostcuda/vector_types.hpp>

namespace hostcuda::detail {

/// Launches the kernel at `kernel` on `shape`; `args[i]` points at its i-th argument.
using kernel_invoker = cudaError_t (*)(const void* kernel, const launch_shape& shape, void** args);
/// The same with a configuration of cudaLaunchKernelEx, attributes included.
using kernel_config_invoker = cudaError_t (*)(const void* kernel, const cudaLaunchConfig_t* config, void** args);
/// A kernel's entry: its launches on a shape and with a configuration, and the launch
/// that names it for launches passing it by pointer (null when its unit gave none).
struct kernel_invokers {
  kernel_invoker on_shape = nullptr;
  kernel_config_invoker with_config = nullptr;
  named_launch by_name = nullptr;
};

/// Enters `kernel` with its invokers (a kernel already in the table keeps its first
/// ones, unless only the new ones have a named launch); returns true, so that its value
/// can initialise a static flag. Lookups take no lock: launches look kernels up.
bool add_kernel(const void* kernel, kernel_invokers invokers) noexcept;
/// The invokers of a kernel in the table, or null ones.
kernel_invokers find_kernel(const void* kernel);

/// The launch of a kernel of type void(P...) from an argument array: each argument is
/// copied from where its pointer points, as the runtime copies them.
template <class F>
struct argument_array;
template <class... P>
struct argument_array<void (*)(P...)> {
  template <class Launch, std::size_t... I>
  static cudaError_t launch(Launch&& run, void** args, std::index_sequence<I...>) {
    if (sizeof...(P) > 0 && args == nullptr) return refuse_launch(cudaErrorInvalidValue);
    return run(*static_cast<std::decay_t<P>*>(args[I])...);
  }
  template <class Launch>
  static cudaError_t launch(Launch&& run, void** args) {
    return launch(std::forward<Launch>(run), args, std::index_sequence_for<P...>{});
  }
};

/// The entry of a kernel named by its pointer, whose launches call it through the pointer.
template <class... P>
cudaError_t invoke_pointer(const void* kernel, const launch_shape& shape, void** args) {
  auto* k = reinterpret_cast<void (*)(P...)>(const_cast<void*>(kernel));
  return argument_array<void (*)(P...)>::launch(
      [&](auto&... a) { return hostcuda::launch(shape, k, a...); }, args);
}

/// A configured launch of a kernel of type void(P...) from an argument array: the
/// configuration is read as cudaLaunchKernelEx reads it.
template <class... P>
cudaError_t invoke_with_config(const void* kernel, const cudaLaunchConfig_t* config, void** args) {
  auto* k = reinterpret_cast<void (*)(P...)>(const_cast<void*>(kernel));
  return argument_array<void (*)(P...)>::launch([&](auto&... a) { return ::cudaLaunchKernelEx(config, k, a...); },
                                                args);
}
template <class... P>
constexpr kernel_config_invoker config_invoker_for(void (*)(P...)) {
  return &invoke_with_config<P...>;
}

/// Enters a kernel a runtime call takes with its type; a kernel the translation already
/// entered keeps its entry.
template <class... P>
bool note_kernel_of(void (*kernel)(P...)) noexcept {
  return kernel != nullptr &&
         add_kernel(reinterpret_cast<const void*>(kernel), {&invoke_pointer<P...>, &invoke_with_config<P...>});
}
template <class R, class... P>
bool note_kernel_of(R (*)(P...)) noexcept {
  return false;  // kernels return void
}
/// The same for any argument of a runtime call's C++ form: false for what is not a
/// function's pointer (a `const void*` already).
template <class T>
bool note_kernel(T func) noexcept {
  if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    return note_kernel_of(func);
  } else {
    (void)func;
    return false;
  }
}

/// The entry of a kernel known at compile time: its launches call it directly, so that it
/// inlines into the loop over a block's threads, launches passing it by pointer included.
/// The translation names `kernel_entry<&k>::registered` in each kernel's body, which
/// enters the kernel before main() runs.
template <auto Kernel>
struct kernel_entry {
  static cudaError_t invoke(const void*, const launch_shape& shape, void** args) {
    return argument_array<decltype(Kernel)>::launch(
        [&](auto&... a) { return hostcuda::launch<Kernel>(shape, a...); }, args);
  }
  static inline const bool registered =
      add_kernel(reinterpret_cast<const void*>(Kernel),
                 {&invoke, config_invoker_for(Kernel), named_launch_for<Kernel>(Kernel)});
};

/// Runs a launch of the kernel at `func`, or refuses it: no kernel there is
/// cudaErrorInvalidDeviceFunction.
cudaError_t launch_by_address(const void* func, const launch_shape& shape, void** args);

}  // namespace hostcuda::detail

namespace hostcuda {
/// Enters `kernel` in the table of kernels by address, for a kernel of a unit that
/// hostcuda_translate did not compile which a program launches by address.
template <class... P>
void register_kernel(void (*kernel)(P...)) {
  detail::note_kernel_of(kernel);
}
}  // namespace hostcuda

extern "C" {
/// Launches the kernel at `func` (a kernel's address, `(const void*)kernel`) on `gridDim`
/// blocks of `blockDim` threads with `sharedMem` bytes of dynamic shared memory on
/// `stream`; `args[i]` points at the kernel's i-th argument. An address that is no kernel
/// is cudaErrorInvalidDeviceFunction. The launch's error stays pending, as for any launch.
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem = 0,
                             cudaStream_t stream = nullptr);
/// Launches the kernel at `func` with the configuration of cudaLaunchKernelEx (attributes
/// included); `args[i]` points at its i-th argument.
cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args);
}

/// The same launch with the kernel given with its type (as CUDA's C++ form takes it).
template <class... P>
cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
  if (kernel == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidDeviceFunction);
  const hostcuda::detail::launch_shape shape{gridDim, blockDim, sharedMem, stream};
  return hostcuda::detail::argument_array<void (*)(P...)>::launch(
      [&](auto&... a) { return hostcuda::launch(shape, kernel, a...); }, args);
}
