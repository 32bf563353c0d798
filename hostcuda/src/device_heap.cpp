// SPDX-License-Identifier: Apache-2.0
// The device heap: kernels' malloc and free, in device pages (so that memcheck guards
// them and a kernel's overrun faults), bounded per device by cudaLimitMallocHeapSize.

#include <hostcuda/device_heap.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "device_pages.hpp"
#include "grid_run.hpp"
#include "state.hpp"

// This file calls the C library's own functions.
#undef malloc
#undef free

namespace hostcuda::detail {
namespace {

// The GPU's default heap size: 8 MiB.
constexpr std::size_t default_heap_limit = std::size_t(8) << 20;

struct block {
  std::size_t size;  // as counted against the heap, rounded up to 16 bytes
  int device;
};

struct device_heap {
  std::size_t limit = default_heap_limit;
  std::size_t used = 0;
  bool touched = false;  // a kernel has allocated: the limit is fixed from then on
};

struct heap_state {
  std::mutex lock;
  std::unordered_map<void*, block> blocks;
  std::map<int, device_heap> by_device;  // devices whose heap was set or used
  std::atomic<std::size_t> live{0};      // blocks.size(), read without the lock by free
};

heap_state& heap() {
  static heap_state s;
  return s;
}

device_heap heap_of(const heap_state& s, int device) {
  auto it = s.by_device.find(device);
  return it != s.by_device.end() ? it->second : device_heap{};
}

void* allocate(std::size_t size) {
  if (size == 0 || size > SIZE_MAX - 15) return nullptr;
  const std::size_t counted = (size + 15) / 16 * 16;
  const int device = kernel_device;
  heap_state& s = heap();
  std::lock_guard<std::mutex> g(s.lock);
  try {
    device_heap& h = s.by_device[device];
    h.touched = true;
    if (counted > h.limit - h.used) return nullptr;
    void* p = pages_allocate(counted, device);
    if (p == nullptr) return nullptr;
    try {
      s.blocks.emplace(p, block{counted, device});
    } catch (const std::bad_alloc&) {
      pages_release(p);
      return nullptr;
    }
    h.used += counted;
    s.live.store(s.blocks.size(), std::memory_order_relaxed);
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Frees `p` when it is a heap block; false when it is not.
bool release(void* p) {
  heap_state& s = heap();
  if (s.live.load(std::memory_order_relaxed) == 0) return false;  // host code's frees take no lock
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.blocks.find(p);
  if (it == s.blocks.end()) return false;
  s.by_device[it->second.device].used -= it->second.size;
  pages_release(p);
  s.blocks.erase(it);
  s.live.store(s.blocks.size(), std::memory_order_relaxed);
  return true;
}

}  // namespace

std::size_t heap_limit(int device) {
  heap_state& s = heap();
  std::lock_guard<std::mutex> g(s.lock);
  return heap_of(s, device).limit;
}

cudaError_t set_heap_limit(int device, std::size_t bytes) {
  heap_state& s = heap();
  std::lock_guard<std::mutex> g(s.lock);
  if (heap_of(s, device).touched) return cudaErrorInvalidValue;  // as after a launch that used the heap
  try {
    s.by_device[device].limit = bytes;
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  return cudaSuccess;
}

void release_device_heaps(device_range r) {
  heap_state& s = heap();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.blocks.begin(); it != s.blocks.end();) {
    if (r.contains(it->second.device)) {
      pages_release(it->first);
      it = s.blocks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = s.by_device.lower_bound(r.first); it != s.by_device.end() && r.contains(it->first);)
    it = s.by_device.erase(it);
  s.live.store(s.blocks.size(), std::memory_order_relaxed);
}

}  // namespace hostcuda::detail

void* hostcuda_device_malloc(std::size_t size) noexcept {
  if (!hostcuda::detail::inside_kernel()) return std::malloc(size);
  return hostcuda::detail::allocate(size);
}

void hostcuda_device_free(void* ptr) noexcept {
  if (ptr == nullptr || hostcuda::detail::release(ptr)) return;
  std::free(ptr);
}
