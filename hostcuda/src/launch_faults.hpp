// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: how a launch meets the fault trap. Each worker runs its
// share of the launch trapped; a memory fault ends that share, is reported in memcheck
// mode, and the launch leaves cudaErrorIllegalAddress sticky, as a GPU context does.

#include <atomic>

#include <hostcuda/launch.hpp>

#include "fault_trap.hpp"
#include "memcheck.hpp"
#include "state.hpp"

namespace hostcuda::detail {

class launch_faults {
 public:
  /// `kernel`: the launched function, named in reports; `memcheck`: memcheck mode is on.
  launch_faults(const void* kernel, bool memcheck) : kernel_(kernel), memcheck_(memcheck) {}

  /// Runs one worker's share, `share()`, with the trap armed on the calling thread. A
  /// fault that went to an escape was reported there, with its thread's indices; any
  /// other is reported here, where the indices are still those of the faulting thread.
  template <class F>
  void run_share(F& share) {
    fault_record fault;
    if (run_trapped(share, fault)) return;
    faulted_.store(true, std::memory_order_relaxed);
    if (!fault.escaped) report_kernel_fault({kernel_, device_builtins::blockIdx, device_builtins::threadIdx}, fault);
  }

  /// True once a share faulted: workers may stop early.
  bool faulted() const { return faulted_.load(std::memory_order_relaxed); }

  /// On the launching thread once every share is done: checks the canaries (memcheck
  /// mode) and makes a fault sticky for the launch's device.
  void finish() {
    const bool canary_written = memcheck_ && check_launch_canaries(kernel_);
    if (faulted() || canary_written) set_sticky_error(cudaErrorIllegalAddress);
  }

 private:
  const void* kernel_;
  const bool memcheck_;
  std::atomic<bool> faulted_{false};
};

}  // namespace hostcuda::detail
