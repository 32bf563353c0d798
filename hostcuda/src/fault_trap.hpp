// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the trap that turns a memory fault of kernel code into a
// launch error. While a worker runs kernel code the trap is armed on its thread; a fault
// there (SIGSEGV or SIGBUS) ends that code and is recorded, and the process lives. A
// fault on any thread not armed goes to the disposition the process had before.

#include <cstdint>

namespace hostcuda::detail {

/// What the trap saw of a fault.
struct fault_record {
  int signal = 0;              // 0: no fault
  std::uintptr_t address = 0;  // the address accessed, as the processor reports it
  bool address_known = true;   // false when it reports none (a non-canonical pointer)
  enum access_kind { unknown, read, write } access = unknown;
  bool escaped = false;  // it went to the escape (set_fault_escape), not straight back
};

/// Runs `code(ctx)` on the calling thread with the trap armed. True when it finished;
/// false when a fault ended it, with the fault in `fault`. A fault abandons the frames of
/// `code` as a trap abandons a GPU thread: nothing of them runs any more (so a lock they
/// held stays held: kernel code takes none).
bool run_trapped(void (*code)(void*), void* ctx, fault_record& fault);

template <class F>
bool run_trapped(F& code, fault_record& fault) {
  return run_trapped([](void* f) { (*static_cast<F*>(f))(); }, &code, fault);
}

/// For code that runs kernel threads on stacks of their own (fibers): while set on this
/// thread, a fault inside run_trapped leaves the handler into `escape(fault, arg)` on the
/// faulting stack, in ordinary context, instead of jumping back; `escape` must switch
/// away from that stack for good. Null clears it.
void set_fault_escape(void (*escape)(const fault_record&, void*), void* arg);

/// Installs the trap now, with a handler for SIGTRAP too, whose single-step traps end the
/// steps over memcheck's tail pages (tail_pages.hpp): before the first such page closes.
void install_step_trap();

/// False in builds where the trap steps aside (AddressSanitizer owns the fault signals):
/// there a kernel's memory fault ends the process as the sanitizer decides.
bool fault_trap_available();

}  // namespace hostcuda::detail
