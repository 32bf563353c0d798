// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the last page of a memcheck allocation whose size is not a
// whole number of pages, closed to kernel code with a protection key (x86-64 processors
// that have them), so that a kernel's access to any byte past the allocation's end faults
// where it happens, however near the end. A kernel's access to the allocation's own bytes
// in that page faults too and is stepped over: the trap opens the page's key for that one
// instruction and closes it again at the processor's single-step trap. Host code is not
// checked, as a GPU's memory checker checks only device code: a host thread's access
// opens the keys on that thread for good (threads made after the first closed page start
// with them open).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hostcuda::detail {

/// True when allocations can get closed tail pages: the processor and the system have
/// protection keys, the fault trap is in place (not under AddressSanitizer), and keys
/// could be allocated.
bool tail_pages_available();

/// Tells where device memory lies, once, before any page is closed.
void cover_device_range(std::uintptr_t start, std::size_t length);

/// Closes the committed page at `page` (in the device range) to kernel code, its first
/// `valid` bytes (0 < valid < page size) belonging to the allocation; false when it
/// cannot, and the page is left as it was.
bool close_tail_page(std::uintptr_t page, std::size_t valid);

/// Gives the page its default key back, inaccessible, before its allocation is freed.
void forget_tail_page(std::uintptr_t page);

/// The access-disable bits (in the PKRU register's layout) of the keys of closed pages;
/// 0 until a page is closed, and always 0 where there are no protection keys.
extern std::atomic<std::uint32_t> closed_key_bits;

/// For its lifetime the calling thread's access to closed pages is shut, as kernel code
/// runs; on the way out, however it ends, the thread's rights are restored. Costs a load
/// and a branch while no page is closed.
class tail_pages_shut {
 public:
  tail_pages_shut() : bits_(closed_key_bits.load(std::memory_order_relaxed)) {
    if (bits_ != 0) saved_ = shut(bits_);
  }
  ~tail_pages_shut() {
    if (bits_ != 0) restore(saved_);
  }
  tail_pages_shut(const tail_pages_shut&) = delete;
  tail_pages_shut& operator=(const tail_pages_shut&) = delete;

 private:
  static std::uint32_t shut(std::uint32_t bits);
  static void restore(std::uint32_t saved);
  std::uint32_t bits_, saved_ = 0;
};

/// For the fault handler, on a protection-key fault: true when the access is let
/// through (the signal's `context` changed so that it runs on return): stepped over
/// for kernel code (`kernel_code`) inside the allocation, opened for good for host code.
/// False when it is a fault: kernel code past the allocation's end, or a page not closed here.
bool let_tail_access_through(const void* fault_address, void* context, bool kernel_code);

/// For the handler of SIGTRAP: true when the trap ends a step begun above on this
/// thread, whose keys are shut again in `context`.
bool end_tail_step(void* context);

/// For the fault handler, on any other fault of kernel code: a step under way on this
/// thread is dropped, `context` shut again and its single-step flag cleared.
void drop_tail_step(void* context);

}  // namespace hostcuda::detail
