// SPDX-License-Identifier: Apache-2.0
// The pages device allocations live in: one reserved range of address space handed
// out in page runs, slabs for small allocations, own pages for large ones, and the
// guarded layout, canaries and quarantine of memcheck mode.

#include "device_pages.hpp"

#include "memcheck.hpp"

#include <hostcuda/control.hpp>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "sanitizers.hpp"
#include "tail_pages.hpp"

namespace hostcuda::detail {
namespace {

constexpr std::size_t alignment = 256;
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t slab_chunk = huge_page;  // chunks are aligned to their size
constexpr std::size_t smallest_slot = alignment;
constexpr int slot_classes = 9;  // 256 B .. 64 KiB, powers of two
constexpr std::size_t largest_slot = smallest_slot << (slot_classes - 1);
// Freed large allocations up to this size keep their pages for the next allocation of
// the same length, as a heap keeps its memory, up to this many bytes in all: allocating
// and freeing buffers of a working set then costs no system calls.
constexpr std::size_t largest_recycled = std::size_t(32) << 20;
constexpr std::size_t recycled_limit = std::size_t(64) << 20;
// Larger freed allocations keep their pages too, but inaccessible, so that a kernel's use
// after free still faults, up to fenced_budget() bytes in all: allocating and freeing big
// buffers in a loop then costs two mprotect calls, not the system's zeroing of fresh pages.
constexpr std::size_t fenced_limit = std::size_t(1) << 30;
constexpr unsigned char canary = 0xcd;
// Each worker that backs a fresh allocation with memory takes at least this much of it:
// below that, waking a worker costs more than the page faults it would take.
constexpr std::size_t populate_grain = std::size_t(8) << 20;
// Quarantine: freed memcheck allocations stay inaccessible until one of these is passed.
constexpr std::size_t quarantine_entries = 16384;

// The system's page size; a function, since allocations may come before static init.
std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

void* address(std::uintptr_t a) { return reinterpret_cast<void*>(a); }

// Under AddressSanitizer (where memcheck steps aside) the slack after an allocation and the
// bytes of a freed one that stays accessible are poisoned, so that the sanitizer reports
// any access to them; pages that go back to the free runs are unpoisoned. Allocations
// above largest_recycled are left alone: their slack is within a page or a huge page,
// and once freed they are inaccessible, so their shadow would only cost memory.
void poison(std::uintptr_t from, std::size_t length) {
#if defined(HOSTCUDA_ASAN)
  if (length > 0) ASAN_POISON_MEMORY_REGION(address(from), length);
#else
  (void)from, (void)length;
#endif
}
void unpoison(std::uintptr_t from, std::size_t length) {
#if defined(HOSTCUDA_ASAN)
  if (length > 0) ASAN_UNPOISON_MEMORY_REGION(address(from), length);
#else
  (void)from, (void)length;
#endif
}

// Freed memory kept committed is memory the host program cannot have: at most 1 GiB (ten
// 100 MB buffers), and at most a sixteenth of the machine's memory on a small one.
std::size_t fenced_budget() {
  static const std::size_t budget = [] {
    const long phys_pages = sysconf(_SC_PHYS_PAGES);
    const std::size_t share = phys_pages > 0 ? static_cast<std::size_t>(phys_pages) / 16 * page_size() : 0;
    return share < fenced_limit ? share : fenced_limit;
  }();
  return budget;
}

// Free page runs of the reserved range, kept by address (to merge neighbours) and by
// size (to take the smallest that fits).
class page_runs {
 public:
  void give(std::uintptr_t start, std::size_t length) {
    auto next = by_address_.lower_bound(start);
    if (next != by_address_.end() && start + length == next->first) {
      length += next->second;
      forget(next++);
    }
    if (next != by_address_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        start = prev->first;
        length += prev->second;
        forget(prev);
      }
    }
    by_address_.emplace(start, length);
    by_size_.emplace(length, start);
  }

  // A run of `length` bytes starting at a multiple of `align` (a multiple of the page),
  // or 0 when none is left.
  std::uintptr_t take(std::size_t length, std::size_t align) {
    auto fit = by_size_.lower_bound({length + align - page_size(), 0});
    if (fit == by_size_.end()) return 0;
    const auto [run_length, run_start] = *fit;
    forget(by_address_.find(run_start));
    const std::uintptr_t start = round_up(run_start, align);
    if (start > run_start) give(run_start, start - run_start);
    if (run_start + run_length > start + length) give(start + length, run_start + run_length - start - length);
    return start;
  }

 private:
  void forget(std::map<std::uintptr_t, std::size_t>::iterator it) {
    by_size_.erase({it->second, it->first});
    by_address_.erase(it);
  }
  std::map<std::uintptr_t, std::size_t> by_address_;
  std::set<std::pair<std::size_t, std::uintptr_t>> by_size_;
};

// One slab chunk: equal slots of one class, with its free slots listed on the host.
struct slab {
  std::uintptr_t start;
  int slot_class;
  std::vector<std::uint16_t> free_slots;
};

// A memcheck allocation: its user range inside the committed pages [data_start,
// data_end), which a page run with a guard page on each side holds. Where tail pages can
// be closed the range starts at data_start and its last page, when partly used, is closed
// (tail_pages.hpp): no byte around it is open to kernels. Elsewhere the bytes of the data
// pages outside the user range hold the canary. An allocation that could not have guard
// pages (the system's limit on mappings) sits in the default layout instead, with the
// canary after its end.
struct checked_allocation {
  std::uintptr_t base;
  std::size_t size;
  int device;
  std::uintptr_t data_start, data_end;
  bool guarded;
  bool canary;       // the bytes around the user range hold the canary
  bool tail_closed;  // the last data page is a closed tail page
  int mappings;      // the memory mappings its guarded layout adds
  bool freed = false;
};

// A freed large allocation kept for reuse: few at a time (each is over largest_recycled).
struct fenced_block {
  std::uintptr_t start;
  std::size_t length;
};

struct pages_state {
  std::mutex lock;
  std::uintptr_t reserved_start = 0;
  std::size_t reserved_length = 0;
  page_runs runs;
  std::unordered_map<std::uintptr_t, slab> slabs;  // by start
  std::vector<slab*> partial[slot_classes];         // slabs with a free slot
  std::unordered_map<std::uintptr_t, std::size_t> own_pages;  // large allocations: start -> length
  std::unordered_map<std::size_t, std::vector<std::uintptr_t>> recycled;  // committed, by length
  std::size_t recycled_bytes = 0;
  std::vector<fenced_block> fenced;  // freed, committed and inaccessible, oldest first
  std::size_t fenced_bytes = 0;
  std::map<std::uintptr_t, checked_allocation> checked;      // by base, live and in quarantine
  std::deque<std::uintptr_t> quarantine;                      // bases, oldest first
  std::size_t quarantine_bytes = 0;
  std::size_t guarded_mappings = 0;  // of live guarded allocations
};

// The memory mappings live guarded allocations may take. Each takes two or three of the
// process's mappings (its data pages, the guard that splits the reserved range, and a
// closed tail page of its own), whose number the system limits (vm.max_map_count);
// memcheck keeps to a quarter of them (the fibers' stacks take at most half), so that the
// program's own mappings (thread stacks, large heap blocks) never run short.
std::size_t guarded_budget() {
  static const std::size_t budget = [] {
    std::size_t limit = 65530;
    if (FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
      unsigned long v = 0;
      if (std::fscanf(f, "%lu", &v) == 1 && v > 0) limit = v;
      std::fclose(f);
    }
    return limit / 4;
  }();
  return budget;
}

// Never destroyed: the leak report at exit reads it after static destructors ran.
pages_state& pages() {
  static pages_state* s = new pages_state;
  return *s;
}

std::atomic<std::uintptr_t> range_start{0}, range_end{0};

// Reserves the device address range on first use: inaccessible and uncommitted, so it
// costs nothing until allocations commit pages of it. Several times the machine's
// memory, since every device may fill its capacity and memcheck wastes address space.
bool reserve(pages_state& s) {
  if (s.reserved_length != 0) return true;
  const long phys_pages = sysconf(_SC_PHYS_PAGES);
  std::size_t want = phys_pages > 0 ? static_cast<std::size_t>(phys_pages) * page_size() * 8 : 0;
  if (want < (std::size_t(64) << 30)) want = std::size_t(64) << 30;
  for (; want >= (std::size_t(1) << 30); want /= 2) {
    void* p = mmap(nullptr, want + huge_page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) continue;
    const auto raw = reinterpret_cast<std::uintptr_t>(p);
    s.reserved_start = round_up(raw, huge_page);
    s.reserved_length = want;
    s.runs.give(s.reserved_start, want);
    cover_device_range(s.reserved_start, want);
    range_start.store(s.reserved_start, std::memory_order_release);
    range_end.store(s.reserved_start + want, std::memory_order_release);
    return true;
  }
  return false;
}


bool commit(std::uintptr_t start, std::size_t length) {
  return mprotect(address(start), length, PROT_READ | PROT_WRITE) == 0;
}

// Drops the pages (a later commit reads zeros) and makes them inaccessible again.
void decommit(std::uintptr_t start, std::size_t length) {
  madvise(address(start), length, MADV_DONTNEED);
  mprotect(address(start), length, PROT_NONE);
}

// Backs [start, start + length) with memory now, as a GPU's cudaMalloc returns committed
// memory: a kernel's first touch of the buffer then takes no page faults. The system
// zeroes every fresh page, which costs more than a fill of it, so the pool's workers
// share the work in runs of whole huge pages. False when the system has no memory left;
// a system without MADV_POPULATE_WRITE (before Linux 5.14) commits on first touch.
bool populate(std::uintptr_t start, std::size_t length) {
  const std::size_t pieces = length / huge_page;
  std::size_t n = length / populate_grain;
  if (n > static_cast<std::size_t>(hostcuda::worker_count())) n = hostcuda::worker_count();
  if (n < 1) n = 1;
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel for num_threads(static_cast<int>(n)) schedule(static, 1) if (n > 1)
  for (std::size_t k = 0; k < n; ++k) {
    const std::uintptr_t from = start + pieces * k / n * huge_page;
    const std::uintptr_t to = k + 1 == n ? start + length : start + pieces * (k + 1) / n * huge_page;
    if (madvise(address(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM)
      out_of_memory.store(true, std::memory_order_relaxed);
  }
  return !out_of_memory.load();
}

int class_of(std::size_t size) {
  int c = 0;
  while ((smallest_slot << c) < size) ++c;
  return c;
}
std::size_t slot_size(int c) { return smallest_slot << c; }

std::uintptr_t slab_allocate(pages_state& s, std::size_t size) {
  const int c = class_of(size);
  if (s.partial[c].empty()) {
    const std::uintptr_t start = s.runs.take(slab_chunk, slab_chunk);
    if (start == 0) return 0;
    if (!commit(start, slab_chunk)) {
      s.runs.give(start, slab_chunk);
      return 0;
    }
    slab& fresh = s.slabs[start];
    fresh.start = start;
    fresh.slot_class = c;
    // Every other slot first (0, 2, 4, ..., then 1, 3, ...): until a slab is half full no
    // allocation ends where another starts, as the GPU runtime spaces small allocations.
    const std::size_t slots = slab_chunk / slot_size(c);
    const std::size_t half = slots / 2;
    for (std::size_t k = slots; k-- > 0;)  // pushed last to first: taken from the back
      fresh.free_slots.push_back(static_cast<std::uint16_t>(k < half ? 2 * k : 2 * (k - half) + 1));
    s.partial[c].push_back(&fresh);
  }
  slab& b = *s.partial[c].back();
  const std::uintptr_t p = b.start + b.free_slots.back() * slot_size(c);
  b.free_slots.pop_back();
  if (b.free_slots.empty()) s.partial[c].pop_back();
  return p;
}

// Frees a slab slot; false when `p` is not in a slab. A slab left empty gives its pages
// back unless it is its class's last one with room.
bool slab_release(pages_state& s, std::uintptr_t p) {
  auto it = s.slabs.find(p & ~(slab_chunk - 1));
  if (it == s.slabs.end()) return false;
  slab& b = it->second;
  const int c = b.slot_class;
  std::vector<slab*>& partial = s.partial[c];
  if (b.free_slots.empty()) partial.push_back(&b);
  b.free_slots.push_back(static_cast<std::uint16_t>((p - b.start) / slot_size(c)));
  if (b.free_slots.size() == slab_chunk / slot_size(c) && partial.size() > 1) {
    for (auto q = partial.begin(); q != partial.end(); ++q) {
      if (*q == &b) {
        partial.erase(q);
        break;
      }
    }
    unpoison(b.start, slab_chunk);
    decommit(b.start, slab_chunk);
    s.runs.give(b.start, slab_chunk);
    s.slabs.erase(it);
  }
  return true;
}

// Returns a large allocation's pages to the free runs, uncommitted.
void give_back(pages_state& s, std::uintptr_t start, std::size_t length) {
  if (length <= largest_recycled) unpoison(start, length);
  decommit(start, length);
  if (length >= huge_page) madvise(address(start), length, MADV_NOHUGEPAGE);
  s.runs.give(start, length);
}

// Keeps a freed allocation's pages committed but inaccessible for a later allocation of
// its length; past the budget the oldest kept ones go back to the system.
void fence(pages_state& s, std::uintptr_t start, std::size_t length) {
  if (length > fenced_budget() || mprotect(address(start), length, PROT_NONE) != 0) {
    give_back(s, start, length);
    return;
  }
  s.fenced.push_back({start, length});
  s.fenced_bytes += length;
  while (s.fenced_bytes > fenced_budget()) {
    const fenced_block oldest = s.fenced.front();
    s.fenced.erase(s.fenced.begin());
    s.fenced_bytes -= oldest.length;
    give_back(s, oldest.start, oldest.length);
  }
}

// The most recently fenced block of exactly `length` bytes, accessible again (its
// contents are left as they were: cudaMalloc promises none); 0 when there is none.
std::uintptr_t unfence(pages_state& s, std::size_t length) {
  for (auto it = s.fenced.rbegin(); it != s.fenced.rend(); ++it) {
    if (it->length != length) continue;
    const std::uintptr_t start = it->start;
    s.fenced.erase(std::next(it).base());
    s.fenced_bytes -= length;
    if (commit(start, length)) return start;
    give_back(s, start, length);
    return 0;
  }
  return 0;
}

// A large allocation gets its own pages: whole huge pages, aligned, from 2 MiB up, so
// that a big buffer takes few page faults and TLB entries. Pages fresh from the reserved
// range are left to populate(), outside the lock: their length in `fresh`.
std::uintptr_t own_allocate(pages_state& s, std::size_t size, std::size_t& fresh) {
  const bool huge = size >= huge_page;
  const std::size_t length = round_up(size, huge ? huge_page : page_size());
  std::uintptr_t start = 0;
  auto kept = s.recycled.find(length);
  if (kept != s.recycled.end() && !kept->second.empty()) {
    start = kept->second.back();
    kept->second.pop_back();
    s.recycled_bytes -= length;
  } else if (length > largest_recycled) {
    start = unfence(s, length);
  }
  if (start == 0) {
    start = s.runs.take(length, huge ? huge_page : page_size());
    if (start == 0) return 0;
    if (!commit(start, length)) {
      s.runs.give(start, length);
      return 0;
    }
    if (huge) madvise(address(start), length, MADV_HUGEPAGE);
    fresh = length;
  }
  s.own_pages.emplace(start, length);
  return start;
}

bool own_release(pages_state& s, std::uintptr_t p) {
  auto it = s.own_pages.find(p);
  if (it == s.own_pages.end()) return false;
  const std::size_t length = it->second;
  s.own_pages.erase(it);
  if (length > largest_recycled) {
    fence(s, p, length);
  } else if (s.recycled_bytes + length <= recycled_limit) {
    s.recycled[length].push_back(p);
    s.recycled_bytes += length;
  } else {
    give_back(s, p, length);
  }
  return true;
}

std::uintptr_t default_allocate(pages_state& s, std::size_t size, std::size_t& fresh) {
  return size <= largest_slot ? slab_allocate(s, size) : own_allocate(s, size, fresh);
}

void default_release(pages_state& s, std::uintptr_t p) {
  if (!slab_release(s, p)) own_release(s, p);
}

void fill_canary(std::uintptr_t from, std::uintptr_t to) {
  if (to > from) std::memset(address(from), canary, to - from);
}

// The first byte of [from, to) that is not the canary, or 0. Compares a block at a
// time against a block of canary bytes, since every launch checks every allocation.
std::uintptr_t first_changed(std::uintptr_t from, std::uintptr_t to) {
  static const std::vector<unsigned char> pattern(4096, canary);
  while (from < to) {
    const std::size_t n = to - from < pattern.size() ? to - from : pattern.size();
    if (std::memcmp(address(from), pattern.data(), n) != 0) {
      for (std::uintptr_t a = from;; ++a)
        if (*static_cast<const unsigned char*>(address(a)) != canary) return a;
    }
    from += n;
  }
  return 0;
}

// Memcheck layout: [guard page][data pages][guard page]. With closed tail pages the
// allocation starts at the first data page, so that the byte before it is in a guard
// page and the byte after it is in the guard or in its closed tail page: an access on
// either side faults. Without them it ends as near to the second guard as 256-byte
// alignment allows, canaries filling the rest.
std::uintptr_t checked_allocate(pages_state& s, std::size_t size, int device) {
  const std::size_t page = page_size();
  const std::size_t data_length = round_up(size, page);
  const std::size_t tail = size % page;
  const bool closable = tail_pages_available();
  const int mappings = closable && tail != 0 && data_length > page ? 3 : 2;
  const std::uintptr_t run = s.guarded_mappings + mappings <= guarded_budget()
                                 ? s.runs.take(data_length + 2 * page, page)
                                 : 0;
  checked_allocation a{0, size, device, 0, 0, true, true, false, mappings};
  if (run != 0 && commit(run + page, data_length)) {
    s.guarded_mappings += mappings;
    a.data_start = run + page;
    a.data_end = a.data_start + data_length;
    a.tail_closed = closable && tail != 0 && close_tail_page(a.data_end - page, tail);
    a.canary = !(closable && (tail == 0 || a.tail_closed));
    a.base = a.canary ? (a.data_end - size) & ~(alignment - 1) : a.data_start;
  } else {
    // Out of mappings for guard pages: the default layout, the canary after the end.
    if (run != 0) s.runs.give(run, data_length + 2 * page);
    std::size_t fresh = 0;  // committed on first touch, as every memcheck allocation
    a.base = default_allocate(s, size, fresh);
    if (a.base == 0) return 0;
    a.guarded = false;
    a.mappings = 0;
    a.data_start = a.base;
    a.data_end = a.base + (size <= largest_slot ? slot_size(class_of(size)) : round_up(size, page));
  }
  if (a.canary) {
    fill_canary(a.data_start, a.base);
    fill_canary(a.base + size, a.data_end);
  }
  s.checked.emplace(a.base, a);
  return a.base;
}

// Returns the oldest quarantined allocations to the free runs until at most `entries`
// and `bytes` are left.
void evict_quarantine(pages_state& s, std::size_t entries, std::size_t bytes) {
  const std::size_t page = page_size();
  while (!s.quarantine.empty() && (s.quarantine.size() > entries || s.quarantine_bytes > bytes)) {
    auto it = s.checked.find(s.quarantine.front());
    s.quarantine.pop_front();
    const checked_allocation& a = it->second;
    s.quarantine_bytes -= a.data_end - a.data_start + 2 * page;
    s.runs.give(a.data_start - page, a.data_end - a.data_start + 2 * page);
    s.checked.erase(it);
  }
}

// True when `p` was a memcheck allocation (it is now in quarantine or released).
bool checked_release(pages_state& s, std::uintptr_t p) {
  auto it = s.checked.find(p);
  if (it == s.checked.end() || it->second.freed) return false;
  checked_allocation& a = it->second;
  if (!a.guarded) {
    default_release(s, p);
    s.checked.erase(it);
    return true;
  }
  if (a.tail_closed) forget_tail_page(a.data_end - page_size());
  decommit(a.data_start, a.data_end - a.data_start);
  s.guarded_mappings -= a.mappings;
  a.freed = true;
  s.quarantine.push_back(p);
  s.quarantine_bytes += a.data_end - a.data_start + 2 * page_size();
  evict_quarantine(s, quarantine_entries, s.reserved_length / 8);
  return true;
}

page_lookup describe(const checked_allocation& a, std::uintptr_t address) {
  page_lookup r;
  r.base = a.base;
  r.size = a.size;
  r.device = a.device;
  r.freed = a.freed;
  r.offset = static_cast<long long>(address - a.base);
  r.where = address < a.base ? page_lookup::before_start
            : address - a.base < a.size ? page_lookup::inside
                                        : page_lookup::past_end;
  return r;
}


// The bytes the default layout gives the allocation at p: its slab slot or its own pages.
std::size_t extent_of(pages_state& s, std::uintptr_t p) {
  auto slab_it = s.slabs.find(p & ~(slab_chunk - 1));
  if (slab_it != s.slabs.end()) return slot_size(slab_it->second.slot_class);
  auto own = s.own_pages.find(p);
  return own != s.own_pages.end() ? own->second : 0;
}

}  // namespace

void* pages_allocate(std::size_t size, int device) {
  pages_state& s = pages();
  std::uintptr_t p = 0;
  std::size_t fresh = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!reserve(s)) return nullptr;
    p = memcheck_on() ? checked_allocate(s, size, device) : default_allocate(s, size, fresh);
    const std::size_t extent = p != 0 && !memcheck_on() ? extent_of(s, p) : 0;
    if (extent != 0 && extent <= largest_recycled) {
      unpoison(p, size);
      poison(p + size, extent - size);
    }
  }
  if (fresh != 0 && !populate(p, fresh)) {
    pages_release(address(p));
    return nullptr;
  }
  return address(p);
}

void pages_release(void* p) {
  pages_state& s = pages();
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  std::lock_guard<std::mutex> g(s.lock);
  if (checked_release(s, a)) return;
  const std::size_t extent = extent_of(s, a);
  if (extent <= largest_recycled) poison(a, extent);
  default_release(s, a);
}

void trim_pages() {
  pages_state& s = pages();
  std::lock_guard<std::mutex> g(s.lock);
  evict_quarantine(s, 0, 0);
  for (auto& [length, starts] : s.recycled)
    for (std::uintptr_t start : starts) give_back(s, start, length);
  s.recycled.clear();
  s.recycled_bytes = 0;
  for (const fenced_block& b : s.fenced) give_back(s, b.start, b.length);
  s.fenced.clear();
  s.fenced_bytes = 0;
}

bool in_device_range(std::uintptr_t address) {
  return address >= range_start.load(std::memory_order_acquire) && address < range_end.load(std::memory_order_acquire);
}

page_lookup lookup_address(std::uintptr_t address) {
  pages_state& s = pages();
  std::lock_guard<std::mutex> g(s.lock);
  if (!in_device_range(address) || s.checked.empty()) return {};
  auto next = s.checked.upper_bound(address);
  if (next == s.checked.begin()) return describe(next->second, address);
  const checked_allocation& prev = std::prev(next)->second;
  if (next == s.checked.end() || address - prev.base < prev.size) return describe(prev, address);
  // Between two allocations: the nearer one.
  const std::uintptr_t after_prev = address - (prev.base + prev.size);
  return describe(after_prev <= next->first - address ? prev : next->second, address);
}

std::vector<smashed_canary> check_canaries() {
  pages_state& s = pages();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<smashed_canary> found;
  for (auto& [base, a] : s.checked) {
    if (a.freed || !a.canary) continue;
    for (auto [from, to] : {std::pair{a.data_start, base}, std::pair{base + a.size, a.data_end}}) {
      if (std::uintptr_t changed = first_changed(from, to)) {
        found.push_back({changed, describe(a, changed)});
        fill_canary(from, to);
      }
    }
  }
  return found;
}

std::vector<live_allocation> live_memcheck_allocations(int device) {
  pages_state& s = pages();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<live_allocation> live;
  for (const auto& [base, a] : s.checked)
    if (!a.freed && (device < 0 || a.device == device)) live.push_back({base, a.size, a.device});
  return live;
}

}  // namespace hostcuda::detail
