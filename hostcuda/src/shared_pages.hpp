// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the pages a block's shared memory lives in. A worker that
// runs a launch's blocks holds one region of guarded slots, taken from a pool when its
// share starts and given back when it ends (a few workers keep theirs for their next
// launch): the dynamic part and each of the first
// static variables end where an inaccessible page begins; the few bytes between an
// alignment boundary and a variable's end, and the rest of the page below its start,
// hold a canary that is checked when the share ends (after each block in memcheck mode).

#include <cstddef>
#include <cstdint>
#include <string>

#include <hostcuda/vector_types.hpp>

namespace hostcuda::detail {

/// Gives the calling worker its shared memory for a launch with `dynamic_bytes` (at
/// most shared_memory_per_block) of dynamic shared memory, and points dynamic_shared at
/// it; false when there is no memory for it.
bool begin_shared_memory(std::size_t dynamic_bytes);

/// Where a canary was found written: the address and how it relates to the block's
/// shared memory; `address` 0 when none was.
struct shared_write {
  std::uintptr_t address = 0;
  std::string relation;
};

/// Checks (and restores) the canaries of the calling worker's shared memory.
shared_write check_shared_canaries();

/// True while a variable or the dynamic part is placed in the calling worker's shared
/// memory: only then has check_shared_canaries() anything to check (a kernel that uses no
/// shared memory skips the call).
inline thread_local bool shared_canaries_set = false;

/// Ends the calling worker's use of its shared memory (nothing when it holds none): after
/// its share of a launch, however that share ended. The region goes back to the pool or,
/// for at most one worker per processor, stays with the worker for its next launch.
void end_shared_memory();

/// True when `address` lies in the calling worker's shared memory, with how it relates
/// to the variables placed there in `relation` ("4 bytes past the end of ...").
bool describe_shared_address(std::uintptr_t address, std::string& relation);

}  // namespace hostcuda::detail
