// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: memcheck mode and its reports. The mode is on when the
// environment has HOSTCUDA_MEMCHECK=1 or a control call turns it on; it changes how
// device allocations are laid out (device_pages) and adds a line on standard error for
// every fault and leak found. A process that found any exits with memcheck_exit_status.

#include <cstddef>
#include <cstdint>
#include <string>

#include <hostcuda/errors.hpp>
#include <hostcuda/vector_types.hpp>

#include "fault_trap.hpp"

namespace hostcuda::detail {

/// The exit status of a process in which memcheck found a fault or a leak.
constexpr int memcheck_exit_status = 86;

/// True while memcheck mode is on.
bool memcheck_on();

/// Where in a launch a fault happened: the kernel's entry point (for its name), and the
/// block and thread that faulted.
struct fault_site {
  const void* kernel;
  uint3 block, thread;
};

/// Reports a fault that the trap caught in a kernel (memcheck mode only).
void report_kernel_fault(const fault_site& site, const fault_record& fault);

/// Reports a write found in the canary around a block's shared memory (memcheck mode
/// only): `block` when it was found after a block, null when only the worker is known.
void report_shared_write(const void* kernel, const uint3* block, std::uintptr_t address, const std::string& relation);

/// Reports a runtime call refused for a misuse, `call` returning `code` because of `why`
/// (memcheck mode only). The call's error tells the program; the line says why, and it
/// sets no exit status.
void report_api_misuse(const char* call, cudaError_t code, const std::string& why);

/// A kernel's name as reports give it: demangled from the dynamic symbol table, else its
/// module and offset, which addr2line turns into a name.
std::string kernel_name(const void* kernel);

/// An address as memcheck's lines write it (0x...).
std::string hex_address(std::uintptr_t a);

/// Checks the canaries of the live allocations when a launch of `kernel` ends and
/// reports each one written (memcheck mode only); true when one was.
bool check_launch_canaries(const void* kernel);

/// Reports the live allocations of `device` (every device when negative) as leaks
/// (memcheck mode only): at exit, and when cudaDeviceReset frees them.
void report_leaks(int device);

}  // namespace hostcuda::detail
