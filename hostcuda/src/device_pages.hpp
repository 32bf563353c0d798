// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the pages device allocations live in. They come from one
// range of address space reserved for device memory, outside the C heap, so that a
// kernel that overruns a buffer can corrupt only device data, never the host's, and an
// access that leaves device memory finds no page at all.
//
// By default small allocations share slabs (bookkeeping kept apart from the slab, on
// the host) and large ones get their own pages, huge pages where the system offers
// them, backed with memory when allocated, as a GPU's are; freed ones keep their pages
// for the next allocation of their length, those above 32 MiB made inaccessible (so that
// a use after free faults) and only up to a budget, past which the oldest go back. In
// memcheck mode every allocation ends as close to an inaccessible guard page
// as its 256-byte alignment allows, the slack around it holds a canary, and freed
// allocations stay inaccessible in a bounded quarantine.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostcuda::detail {

/// Allocates `size` (> 0) bytes for `device`, 256-byte aligned, in the layout of the
/// mode in force (memcheck_on()); null when there is no room.
void* pages_allocate(std::size_t size, int device);

/// Releases what pages_allocate returned.
void pages_release(void* p);

/// Gives back the pages that freed allocations still hold: recycled and fenced ones and
/// the quarantine (used when the emulator is reset).
void trim_pages();

/// What an address is to device memory: the allocation it lies in, or the nearest one.
struct page_lookup {
  enum relation { outside, inside, past_end, before_start } where = outside;
  bool freed = false;       // the allocation is in quarantine
  std::uintptr_t base = 0;  // the allocation's address
  std::size_t size = 0;     // its size in bytes
  int device = 0;
  long long offset = 0;  // of the address from the allocation's start
};

/// Looks `address` up among the allocations made in memcheck mode, the live ones and
/// those in quarantine. Outside device memory, or without such allocations, `outside`.
page_lookup lookup_address(std::uintptr_t address);

/// A canary found changed: the first changed byte and the allocation it belongs to.
struct smashed_canary {
  std::uintptr_t address;
  page_lookup allocation;
};

/// Checks the canaries of every live memcheck allocation, restores those found
/// changed and returns where they were written.
std::vector<smashed_canary> check_canaries();

/// A live memcheck allocation.
struct live_allocation {
  std::uintptr_t base;
  std::size_t size;
  int device;
};

/// The live memcheck allocations of `device` (every device when negative), by address.
std::vector<live_allocation> live_memcheck_allocations(int device);

/// Whether `address` lies in the address range reserved for device memory.
bool in_device_range(std::uintptr_t address);

}  // namespace hostcuda::detail
