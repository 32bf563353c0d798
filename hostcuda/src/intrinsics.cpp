// SPDX-License-Identifier: Apache-2.0
// Device-side assert and trap: the GPU's message for an assert, then a fault that stops the launch.

#include <cstdio>
#include <cstdlib>

#include "grid_run.hpp"

void hostcuda::detail::assert_fail(const char* expression, const char* file, unsigned line, const char* function) {
  if (!inside_kernel()) {  // host code: the host's assert
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::abort();
  }
  std::fprintf(stderr, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
               function, blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z, expression);
  throw device_assert{};
}

namespace hostcuda::detail {
namespace {
// Thrown by __trap: an exception escaping a kernel fails the launch as a trap does.
struct device_trap {};
}  // namespace
}  // namespace hostcuda::detail

void __trap() {
  if (!hostcuda::detail::inside_kernel()) std::abort();
  throw hostcuda::detail::device_trap{};
}
