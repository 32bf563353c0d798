// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: what a kernel launch `callee<<<grid, block, shmem, stream>>>(args...)`
/// becomes once hostcuda_translate has rewritten it:
///   chevron_kernel(call[, address]).configure(grid, block, shmem, stream).launch(args...)
/// where `call` is a generic lambda that calls the callee by name (so that a kernel
/// template's arguments are deduced as in a call, and the kernel inlines into the loop
/// over a block's threads), or chevron_pointer(callee) when the callee is an expression
/// whose value is a function pointer. The configuration is evaluated before the
/// arguments, and the launch behaves as cudaLaunchKernelEx with that configuration.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include <hostcuda/launch.hpp>

namespace hostcuda {
namespace detail {

/// A type passed as a value, to ask a kernel's address for given argument types.
template <class T>
struct type_tag {
  using type = T;
};

/// The address of the kernel a launch with arguments of types D... calls: the overload
/// whose parameters are exactly D... if the callee names several, else the only one.
template <class... D>
const void* kernel_address(void (*kernel)(D...), int) {
  return reinterpret_cast<const void*>(kernel);
}
template <class... D, class... P>
const void* kernel_address(void (*kernel)(P...), long) {
  return reinterpret_cast<const void*>(kernel);
}

/// The address of a kernel whose template arguments are deduced from the call: unknown
/// before the call, so fault reports cannot name it.
struct unknown_address {
  template <class... T>
  const void* operator()(T...) const {
    return &unknown;
  }
  static inline const char unknown = 0;  ///< a non-null address that stands for "unknown"
};

/// One emulated thread's call: the callee with the thread's own copies of the arguments,
/// as each GPU thread gets its own parameters.
template <class Call, class... D>
struct chevron_call {
  Call call;
  std::tuple<D...> params;
  void operator()() { std::apply(call, params); }
};

/// A launch in the making: the callee, then its configuration, then its arguments.
template <class Call, class Address>
class chevron {
 public:
  chevron(Call call, Address address) : call_(std::move(call)), address_(std::move(address)) {}

  /// The configuration between `<<<` and `>>>`: grid and block as integers, dim3 or
  /// braced lists, then the dynamic shared memory per block and the stream.
  chevron& configure(dim3 grid, dim3 block, std::size_t dynamic_shared = 0, cudaStream_t stream = nullptr) {
    shape_ = launch_shape{grid, block, dynamic_shared, stream};
    return *this;
  }

  /// Runs the launch with `args`; its error stays pending, as for any launch, and a fault
  /// inside the kernel is the sticky error of later calls.
  template <class... A>
  void launch(A&&... args) {
    const void* kernel = address_(type_tag<std::decay_t<A>>{}...);
    if (kernel == nullptr) {
      refuse_launch(cudaErrorInvalidDeviceFunction);
      return;
    }
    if (admit_launch(shape_) != cudaSuccess) return;
    using call = chevron_call<Call, std::decay_t<A>...>;
    call c{call_, std::tuple<std::decay_t<A>...>(std::forward<A>(args)...)};
    const void* address = kernel == &unknown_address::unknown ? nullptr : kernel;
    run_grid(shape_, [](void* p) { (*static_cast<call*>(p))(); }, block_runner(c, shape_, address), &c, address);
  }

 private:
  Call call_;
  Address address_;
  launch_shape shape_;
};

/// A launch of a callee named in the source, `call` calling it with the arguments.
template <class Call, class Address>
chevron<Call, Address> chevron_kernel(Call call, Address address) {
  return {std::move(call), std::move(address)};
}
template <class Call>
chevron<Call, unknown_address> chevron_kernel(Call call) {
  return {std::move(call), unknown_address{}};
}

/// A launch of a function pointer computed by an expression, evaluated once.
template <class... P>
auto chevron_pointer(void (*kernel)(P...)) {
  return chevron_kernel([kernel](auto&... a) { kernel(a...); },
                        [kernel](auto...) { return reinterpret_cast<const void*>(kernel); });
}

}  // namespace detail
}  // namespace hostcuda
