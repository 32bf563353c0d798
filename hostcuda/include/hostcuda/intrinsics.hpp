// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the functions device code calls, one header per kind (integer,
/// floating-point, cache-policy loads and stores, clocks), printf, assert that fails the
/// launch as a device-side assert does, and __trap.

#include <cassert>
#include <cstdio>

#include <hostcuda/device_time.hpp>
#include <hostcuda/float_intrinsics.hpp>
#include <hostcuda/integer_intrinsics.hpp>
#include <hostcuda/memory_intrinsics.hpp>

namespace hostcuda::detail {
/// A failed assert: inside a kernel it prints the GPU's message and fails the launch
/// with cudaErrorAssert; elsewhere it is the host's assert.
[[noreturn]] void assert_fail(const char* expression, const char* file, unsigned line, const char* function);
}  // namespace hostcuda::detail

/// Ends the launch with cudaErrorLaunchFailure, a sticky error, as a trap does on a GPU;
/// outside a kernel it aborts the program.
[[noreturn]] void __trap();
/// A breakpoint for a device debugger: no effect here.
inline void __brkpt() {}

// Kernel code's assert: the C library's assert reports through __assert_fail, named here
// for the host backend's, so that an assert in a kernel fails its launch whether <cassert>
// comes before or after this header (CUDA sources get the runtime first, as under nvcc).
// The C library declares __assert_fail once, on an inclusion without NDEBUG: made here,
// before the name becomes a macro.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <assert.h>
#pragma pop_macro("NDEBUG")
#include <assert.h>
#define __assert_fail(expression, file, line, function) \
  ::hostcuda::detail::assert_fail(expression, file, line, function)
