// SPDX-License-Identifier: Apache-2.0
// The process's pool of fiber stacks (fiber_stacks.hpp).

#include "fiber_stacks.hpp"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "sanitizers.hpp"

namespace hostcuda::detail {
namespace {

// Inaccessible bytes below each stack, as much as Linux leaves below a growing stack: a
// frame larger than a page (a big local array) would leap over a single guard page into
// whatever is mapped below, where its writes go unnoticed.
constexpr std::size_t guard_bytes = 1 << 20;

std::size_t page_bytes() {
  static const std::size_t p = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

struct stack_pool {
  std::mutex lock;
  std::condition_variable returned;
  std::vector<guarded_stack> free;  // all of `bytes` usable bytes
  std::size_t bytes = 0;
  std::size_t mapped = 0;  // free or held, of any size
  unsigned colours = 0;    // stacks mapped so far, for their colour
};

// Never destroyed: workers of other host threads may give stacks back during exit.
stack_pool& pool() {
  static stack_pool* p = new stack_pool;
  return *p;
}

// The guard below a stack of `bytes`: the megabyte, and a page more where that makes the
// mapping an odd number of pages. The system places mappings next to one another, and the
// TLBs pick a set by the low bits of the page number: stacks a multiple of 32 pages apart
// would share a few sets and miss on nearly every switch.
std::size_t guard_for(std::size_t bytes) {
  const std::size_t page = page_bytes();
  return (guard_bytes + bytes) / page % 2 == 0 ? guard_bytes + page : guard_bytes;
}

bool map_stack(stack_pool& p, std::size_t bytes, guarded_stack& out) {
  const std::size_t guard = guard_for(bytes);
  void* base = mmap(nullptr, bytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return false;
  if (mprotect(base, guard, PROT_NONE) != 0) {
    munmap(base, bytes + guard);
    return false;
  }
  // Stack tops a whole number of pages apart would all fall in one set of the caches:
  // each stack starts a different number of cache lines below its top.
  const std::size_t line = 64, lines_per_page = page_bytes() / line;
  out = guarded_stack{base, bytes, guard, p.colours++ * 7 % lines_per_page * line};
  ++p.mapped;
  return true;
}

void unmap_stack(stack_pool& p, guarded_stack& s) {
#if HOSTCUDA_ASAN
  // Frames that never returned leave their poison behind; the next mapping of these
  // pages (a thread's stack, say) must not inherit it.
  ASAN_UNPOISON_MEMORY_REGION(s.low(), s.bytes);
#endif
  munmap(s.base, s.bytes + s.guard);
  s.base = nullptr;
  --p.mapped;
}

// Back to the pool, or unmapped if the pool now keeps another size. Under the lock.
void give_back(stack_pool& p, guarded_stack& s) {
  if (s.bytes == p.bytes) {
    p.free.push_back(s);
  } else {
    unmap_stack(p, s);
  }
}

}  // namespace

char* guarded_stack::low() const { return static_cast<char*>(base) + guard; }

bool hold_fiber_stacks(std::vector<guarded_stack>& held, std::size_t n, std::size_t bytes, bool may_wait) {
  if (!held.empty() && held.front().bytes != bytes) release_fiber_stacks(held);
  if (held.size() >= n) return true;
  const std::size_t need = n - held.size();
  stack_pool& p = pool();
  std::unique_lock<std::mutex> guard(p.lock);
  if (p.bytes != bytes) {
    // Stacks of the old size all go at once, rather than one by one as they are reused:
    // none is left where a new stack's overflow could land unnoticed.
    for (guarded_stack& s : p.free) unmap_stack(p, s);
    p.free.clear();
    p.bytes = bytes;
  }
  // All of them or none: workers waiting with part of a block's stacks each could wait
  // for one another for ever.
  const std::size_t cap = fiber_stack_cap();
  if (may_wait)
    p.returned.wait(guard, [&] { return p.bytes != bytes || p.free.size() + (cap - std::min(cap, p.mapped)) >= need; });
  if (p.bytes != bytes) {  // another worker changed the size meanwhile: ours are still good stacks
    guard.unlock();
    return hold_fiber_stacks(held, n, bytes, may_wait);
  }
  while (held.size() < n && !p.free.empty()) {
    held.push_back(p.free.back());
    p.free.pop_back();
  }
  while (held.size() < n) {
    guarded_stack s;
    if (!map_stack(p, bytes, s)) return false;
    held.push_back(s);
  }
  return true;
}

void release_fiber_stacks(std::vector<guarded_stack>& held) {
  if (held.empty()) return;
  stack_pool& p = pool();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    for (guarded_stack& s : held) give_back(p, s);
  }
  held.clear();
  p.returned.notify_all();
}

std::size_t fiber_stack_cap() {
  static const std::size_t cap = [] {
    std::size_t max_maps = 65530;
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
      unsigned long v = 0;
      if (std::fscanf(f, "%lu", &v) == 1 && v > 0) max_maps = v;
      std::fclose(f);
    }
    const std::size_t by_cores = static_cast<std::size_t>(std::max(1, omp_get_num_procs())) * 1024;
    return std::max<std::size_t>(1024, std::min(by_cores, max_maps / 4));
  }();
  return cap;
}

}  // namespace hostcuda::detail
