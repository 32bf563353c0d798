// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the fiber stacks of the process. A worker that runs a
// block on fibers holds a stack per thread of the block until its share of the launch
// ends, then gives them back; every worker of every host thread takes them from one pool,
// so the number of stacks (two memory mappings each) follows the number of blocks that
// run on fibers at once, up to a cap, and never the number of host threads.

#include <cstddef>
#include <vector>

namespace hostcuda::detail {

/// One fiber stack: `bytes` usable bytes above an inaccessible megabyte (or a page more),
/// so that an overflow faults at once instead of corrupting a neighbour.
struct guarded_stack {
  void* base = nullptr;  // of the mapping, guard included
  std::size_t bytes = 0;
  std::size_t guard = 0;   // inaccessible bytes at the base
  std::size_t colour = 0;  // bytes left unused at the top

  char* low() const;
  /// Where a fiber's frames start, and the bytes below that.
  char* top() const { return low() + bytes - colour; }
  std::size_t usable() const { return bytes - colour; }
};

/// Makes `held` hold `n` stacks of `bytes` usable bytes, taken from the pool or mapped
/// (stacks of another size go back first). While the process has all the stacks it may
/// map and none is free, it waits if `may_wait`, and maps beyond the cap if not (a worker
/// of a cooperative launch, whose blocks wait for one another holding their stacks);
/// false when the system has no memory for a new one.
bool hold_fiber_stacks(std::vector<guarded_stack>& held, std::size_t n, std::size_t bytes, bool may_wait);

/// Gives every stack in `held` back to the pool.
void release_fiber_stacks(std::vector<guarded_stack>& held);

/// The most fiber stacks the process maps at once: 1024 (a block of the largest size)
/// per core, taking at most half of the mappings vm.max_map_count allows (two a stack),
/// so that with memcheck's quarter a quarter stays for the program itself.
std::size_t fiber_stack_cap();

}  // namespace hostcuda::detail
