// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: how a worker runs the blocks and threads of a launch
// (grid_run, in launch.hpp).

#include <hostcuda/runtime.hpp>

namespace hostcuda::detail {

/// Thrown inside the threads of a block that a fault stopped, so that their stacks
/// unwind; it is not a fault of its own.
struct launch_abort {};

/// Thrown by a failed assert inside a kernel.
struct device_assert {};

/// Thrown when a block's shared memory would exceed what a block may have.
struct launch_out_of_resources {};

/// Runs the calling worker's current thread of `run`; an exception escaping the kernel
/// is the launch's fault, as a trap is on a GPU.
void run_thread(grid_run& run);

/// Starts block blockIdx of `run` on the calling worker; its plain loop (run.plain)
/// steps threadIdx.
void begin_block(grid_run& run);
/// Marks the worker idle again, after its last block of a launch.
void end_blocks();
/// After a memory fault ended the worker's share on its own stack: forgets the block it
/// was running (the fibers it had suspended are left alone, never to run again).
void abandon_block();
/// True on a worker while it runs the blocks of a launch.
bool inside_kernel();

/// Restores the default fiber stack size (used by hostcuda::reset()).
void reset_fiber_stack_size();

/// Restores the fission setting of the environment (used by hostcuda::reset()).
void reset_fission();

}  // namespace hostcuda::detail
