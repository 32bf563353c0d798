#pragma once
// Private to the host backend: one launch as its workers see it, and how one emulated
// thread of it runs.

#include <atomic>

#include <hostcuda/runtime.hpp>

namespace hostcuda::detail {

/// A launch in progress, shared by the workers that run its blocks.
struct grid_run {
  void (*body)(void*);  // runs one emulated thread with the built-in indices set
  void* ctx;
  dim3 grid, block;
  unsigned threads_per_block;
  std::atomic<int> fault{cudaSuccess};  // the first fault; once set, nothing more starts
  const void* kernel = nullptr;         // the launched function, named in fault reports

  bool stopped() const { return fault.load(std::memory_order_relaxed) != cudaSuccess; }
  void record_fault(cudaError_t code) {
    int expected = cudaSuccess;
    fault.compare_exchange_strong(expected, code, std::memory_order_relaxed);
  }
};

/// Thrown inside the threads of a block that a fault stopped, so that their stacks
/// unwind; it is not a fault of its own.
struct launch_abort {};

/// Thrown by a failed assert inside a kernel.
struct device_assert {};

/// Runs the calling worker's current thread of `run`; an exception escaping the kernel
/// is the launch's fault, as a trap is on a GPU.
void run_thread(grid_run& run);
/// Inside a catch block: records the exception being handled as run_thread does.
void record_exception(grid_run& run);

/// Starts block blockIdx of `run` on the calling worker; its plain loop steps threadIdx.
void begin_block(grid_run& run);
/// True once the running block has switched to fibers (a thread reached a barrier or a
/// warp operation): the plain loop then hands the rest of the block to
/// finish_block_on_fibers(), called when the thread on the worker's stack has returned.
inline thread_local bool block_switched_to_fibers = false;
void finish_block_on_fibers();
/// Marks the worker idle again, after its last block of a launch.
void end_blocks();
/// After a memory fault ended the worker's share on its own stack: forgets the block it
/// was running (the fibers it had suspended are left alone, never to run again).
void abandon_block();
/// True on a worker while it runs the blocks of a launch.
bool inside_kernel();

/// Restores the default fiber stack size (used by hostcuda::reset()).
void reset_fiber_stack_size();

}  // namespace hostcuda::detail
