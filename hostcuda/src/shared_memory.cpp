// SPDX-License-Identifier: Apache-2.0
// Shared memory of blocks: each worker running a launch's blocks holds a region of
// guarded slots from a pool. Slot 0 holds the dynamic part, the next ones one static
// variable each (later ones share the last slot, placed one below the other); each
// ends where an inaccessible page begins. The bytes below a slot's lowest variable, to
// the start of its page, and between its highest variable's end and the guard, hold a
// canary (under AddressSanitizer they are poisoned instead).

#include "shared_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <hostcuda/shared_memory.hpp>

#include "grid_run.hpp"
#include "sanitizers.hpp"

namespace hostcuda::detail {
namespace {

constexpr unsigned slots = 5;  // the dynamic part and four static variables guarded apart
constexpr std::size_t dynamic_alignment = 16;
constexpr unsigned char canary = 0xcd;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The sizes a region is laid out with, found once: every launch's set-up reads them, and
// a division costs tens of cycles.
struct geometry {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t slot = round_up(shared_memory_per_block, page);  // a slot's data
  std::size_t stride = slot + page;                             // data, then its guard
  std::size_t region = page + slots * stride;
};
const geometry& sizes() {
  static const geometry g;
  return g;
}
std::size_t page_size() { return sizes().page; }
std::size_t slot_bytes() { return sizes().slot; }
std::size_t slot_stride() { return sizes().stride; }
std::size_t region_bytes() { return sizes().region; }

void* address(std::uintptr_t a) { return reinterpret_cast<void*>(a); }

// A region's slots are made accessible on their first use, so that a region costs as few
// of the process's memory mappings (which the system limits) as its kernels need: three
// for a kernel with one shared variable, two more for each further slot.
struct region {
  std::uintptr_t base = 0;
  unsigned open_slots = 0;  // bit k: slot k is accessible
};

// Regions no worker holds; kept for the life of the process, so that their number is
// bounded by the most workers that ever ran blocks at once. The last one given back waits
// in `spare` (its base with its open slots in the low bits, 0 when empty), so that a host
// thread launching one small kernel after another takes and returns it without the lock.
struct region_pool {
  std::atomic<std::uintptr_t> spare{0};
  std::mutex lock;
  std::vector<region> free;
};
region_pool& pool() {
  static region_pool* p = new region_pool;  // never destroyed: workers may outlive static destructors
  return *p;
}

// A fresh region, every slot still inaccessible: [guard][slot 0][guard][slot 1][guard]...
region map_region() {
  void* p = mmap(nullptr, region_bytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return {};
  return region{reinterpret_cast<std::uintptr_t>(p), 0};
}

// A region's base is page-aligned: its open slots fit below it.
static_assert(slots < 12, "the open slots of a spare region are kept in its base's low bits");
std::uintptr_t pack(region r) { return r.base | r.open_slots; }
region unpack(std::uintptr_t packed) {
  const std::uintptr_t bits = (std::uintptr_t{1} << slots) - 1;
  return region{packed & ~bits, static_cast<unsigned>(packed & bits)};
}

region take_region() {
  region_pool& p = pool();
  if (const std::uintptr_t r = p.spare.exchange(0, std::memory_order_acquire)) return unpack(r);
  {
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.free.empty()) {
      const region r = p.free.back();
      p.free.pop_back();
      return r;
    }
  }
  return map_region();
}

// One variable placed in a slot, or the dynamic part; `offset` is its place in the block's
// shared memory as a GPU lays it out (the static variables in order, then the dynamic part).
struct placed {
  std::uintptr_t start;
  std::size_t size;
  std::size_t offset;
  unsigned slot;
  bool dynamic;
};

// The bytes of a slot around its variables that no access may change.
struct canary_range {
  std::uintptr_t from = 0, to = 0;
};

void give_back(region r);

struct worker_shared {
  region held;
  bool keeps = false;  // keeps `held` between launches (see end_shared_memory)
  unsigned next_slot = 1;
  std::size_t used = 0;          // bytes placed, static and dynamic
  std::size_t static_bytes = 0;  // the static variables' extent in the GPU's layout
  std::vector<placed> variables;
  canary_range below[slots], above[slots];
  ~worker_shared();
};
thread_local worker_shared worker;

std::uintptr_t slot_start(const worker_shared& w, unsigned k) { return w.held.base + page_size() + k * slot_stride(); }

// Makes slot k of the worker's region accessible if it is not yet; false when the system
// refuses (out of memory mappings).
bool open_slot(worker_shared& w, unsigned k) {
  if (w.held.open_slots >> k & 1u) return true;
  if (mprotect(address(slot_start(w, k)), slot_bytes(), PROT_READ | PROT_WRITE) != 0) return false;
  w.held.open_slots |= 1u << k;
  return true;
}
std::uintptr_t slot_top(const worker_shared& w, unsigned k) { return slot_start(w, k) + slot_bytes(); }

void protect(canary_range r) {
  if (r.to <= r.from) return;
#if defined(HOSTCUDA_ASAN)
  ASAN_POISON_MEMORY_REGION(address(r.from), r.to - r.from);
#else
  std::memset(address(r.from), canary, r.to - r.from);
#endif
}

void release(canary_range r) {
#if defined(HOSTCUDA_ASAN)
  if (r.to > r.from) ASAN_UNPOISON_MEMORY_REGION(address(r.from), r.to - r.from);
#else
  (void)r;
#endif
}

// The first byte of the range that is not the canary, or 0. The range lies within a page;
// it is compared whole against a page of canary bytes, since every worker checks its
// ranges after each launch.
[[maybe_unused]] std::uintptr_t first_changed(canary_range r) {  // unused under AddressSanitizer
  static const std::vector<unsigned char> pattern(page_size(), canary);
  if (r.to <= r.from || std::memcmp(address(r.from), pattern.data(), r.to - r.from) == 0) return 0;
  for (std::uintptr_t a = r.from;; ++a)
    if (*static_cast<const unsigned char*>(address(a)) != canary) return a;
}

std::uintptr_t page_floor(std::uintptr_t a) { return a & ~(page_size() - 1); }

// Records `v` and guards the bytes around it in its slot: from the start of its page up to
// it (it is the slot's lowest), and from its end up to the guard when it is the highest.
void place(worker_shared& w, const placed& v, bool highest) {
  const unsigned k = v.slot;
  release(w.below[k]);
  w.below[k] = {page_floor(v.start), v.start};
  protect(w.below[k]);
  if (highest) {
    w.above[k] = {v.start + v.size, slot_top(w, k)};
    protect(w.above[k]);
  }
  w.variables.push_back(v);
  w.used += v.size;
  shared_canaries_set = true;
}

void forget_layout(worker_shared& w) {
  // Every guarded range belongs to a placed variable: a launch that placed none has none.
  if (!w.variables.empty()) {
    for (unsigned k = 0; k < slots; ++k) {
      release(w.below[k]);
      release(w.above[k]);
      w.below[k] = w.above[k] = {};
    }
    w.variables.clear();
    shared_canaries_set = false;
  }
  w.next_slot = 1;
  w.used = w.static_bytes = 0;
}

std::string describe(const worker_shared& w, const placed& v, std::uintptr_t a) {
  const long long from_start = static_cast<long long>(a - v.start);
  std::string where;
  if (a < v.start) {
    where = std::to_string(v.start - a) + " bytes before the start of";
  } else if (a - v.start >= v.size) {
    where = std::to_string(a - v.start - v.size) + " bytes past the end of";
  } else {
    where = "inside";
  }
  const std::size_t offset = v.dynamic ? round_up(w.static_bytes, dynamic_alignment) : v.offset;
  return where + " the " + std::to_string(v.size) + "-byte " +
         (v.dynamic ? "dynamic shared memory" : "__shared__ variable") + " at offset " + std::to_string(offset) +
         " of the block's shared memory (offset " + std::to_string(static_cast<long long>(offset) + from_start) + ")";
}

// A region back to the pool: into the spare slot if it is empty, else onto the list.
void give_back(region r) {
  region_pool& p = pool();
  std::uintptr_t empty = 0;
  if (p.spare.compare_exchange_strong(empty, pack(r), std::memory_order_release, std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(p.lock);
  try {
    p.free.push_back(r);
  } catch (const std::bad_alloc&) {
    munmap(address(r.base), region_bytes());
  }
}

// Workers that keep their region from one launch to the next, at most one per processor
// in the process: a host thread launching one small kernel after another then takes and
// returns nothing. The others give theirs back after each share, so that the number of
// regions stays bounded whatever the number of host threads.
std::atomic<unsigned> keepers{0};
unsigned keeper_cap() {
  static const unsigned cap = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return cap;
}
bool become_keeper() {
  if (keepers.load(std::memory_order_relaxed) >= keeper_cap()) return false;
  if (keepers.fetch_add(1, std::memory_order_relaxed) < keeper_cap()) return true;
  keepers.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

// At the thread's exit its kept region goes back to the pool.
worker_shared::~worker_shared() {
  if (held.base != 0) {
    forget_layout(*this);
    give_back(held);
  }
  if (keeps) keepers.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

namespace {

// The rarer parts of a launch's set-up, out of line so that the usual one (a worker that
// kept its region, no dynamic shared memory) stays a few stores.
__attribute__((noinline)) bool take_region(worker_shared& w) { return (w.held = take_region()).base != 0; }
__attribute__((noinline)) bool place_dynamic(worker_shared& w, std::uintptr_t top, std::size_t bytes) {
  if (!open_slot(w, 0)) return false;
  const std::uintptr_t start = (top - bytes) & ~(dynamic_alignment - 1);
  place(w, placed{start, bytes, 0, 0, true}, true);
  dynamic_shared = address(start);
  return true;
}

}  // namespace

bool begin_shared_memory(std::size_t dynamic_bytes) {
  worker_shared& w = worker;
  if (w.held.base == 0 && !take_region(w)) return false;
  const geometry& g = sizes();
  shared_region_begin = w.held.base;
  shared_region_size = g.region;
  ++shared_layout_launch;  // every static variable is placed afresh
  forget_layout(w);
  const std::uintptr_t top = w.held.base + g.page + g.slot;  // slot 0's
  if (dynamic_bytes != 0) return place_dynamic(w, top, dynamic_bytes);
  dynamic_shared = address(top);  // any access faults, as with no dynamic shared memory on a GPU
  return true;
}

void* place_static_shared(std::size_t size, std::size_t align) {
  worker_shared& w = worker;
  if (shared_region_size == 0 && !begin_shared_memory(0)) throw std::bad_alloc();  // outside a launch
  if (size > shared_memory_per_block - w.used) throw launch_out_of_resources{};
  const std::size_t offset = round_up(w.static_bytes, align);
  w.static_bytes = offset + size;
  if (w.next_slot < slots) {
    const unsigned k = w.next_slot++;
    if (!open_slot(w, k)) throw launch_out_of_resources{};
    const std::uintptr_t start = (slot_top(w, k) - size) & ~(align - 1);
    place(w, placed{start, size, offset, k, false}, true);
    return address(start);
  }
  // Out of guarded slots: below the lowest variable of the last one (open already).
  std::uintptr_t lowest = slot_top(w, slots - 1);
  for (const placed& v : w.variables)
    if (v.slot == slots - 1 && v.start < lowest) lowest = v.start;
  const std::uintptr_t start = (lowest - size) & ~(align - 1);
  place(w, placed{start, size, offset, slots - 1, false}, false);
  return address(start);
}

shared_write check_shared_canaries() {
  worker_shared& w = worker;
  shared_write found;
#if !defined(HOSTCUDA_ASAN)  // AddressSanitizer reports such writes itself, as they happen
  if (w.held.base == 0 || w.variables.empty()) return found;  // nothing placed, nothing guarded
  for (unsigned k = 0; k < slots; ++k) {
    for (const canary_range& r : {w.below[k], w.above[k]}) {
      const std::uintptr_t changed = first_changed(r);
      if (changed == 0) continue;
      if (found.address == 0) {
        found.address = changed;
        describe_shared_address(changed, found.relation);
      }
      protect(r);
    }
  }
#else
  (void)w;
#endif
  return found;
}

void end_shared_memory() {
  worker_shared& w = worker;
  if (w.held.base == 0) return;
  forget_layout(w);
  ++shared_layout_launch;  // no place found for this launch serves another
  dynamic_shared = nullptr;
  shared_region_size = 0;
  if (!w.keeps) w.keeps = become_keeper();
  if (w.keeps) return;
  give_back(w.held);
  w.held = {};
}

bool describe_shared_address(std::uintptr_t a, std::string& relation) {
  const worker_shared& w = worker;
  // Only while the worker runs a launch's blocks (it may keep its region between launches).
  if (shared_region_size == 0 || a < w.held.base || a - w.held.base >= region_bytes()) return false;
  // The slot whose data or guard above holds `a` (the first guard counts with slot 0).
  const std::size_t from_first = a < slot_start(w, 0) ? 0 : a - slot_start(w, 0);
  const unsigned k = static_cast<unsigned>(from_first / slot_stride());
  const placed* nearest = nullptr;
  std::size_t distance = 0;
  for (const placed& v : w.variables) {
    if (v.slot != k) continue;
    const std::size_t d = a < v.start ? v.start - a : a - v.start < v.size ? 0 : a - v.start - v.size + 1;
    if (nearest == nullptr || d < distance) {
      nearest = &v;
      distance = d;
    }
  }
  relation = nearest != nullptr ? describe(w, *nearest, a) : "in no __shared__ variable of the block";
  return true;
}

}  // namespace hostcuda::detail
