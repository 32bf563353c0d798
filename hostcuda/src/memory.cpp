// Device memory: host allocations aligned like the runtime's, kept in one table that
// every copy and free is checked against, with per-device capacity and injected faults.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <hostcuda/control.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr std::size_t alignment = 256;

struct allocation {
  int device;
  std::size_t size;
};

// Per-device figures live in maps, so that a huge device ordinal costs one entry.
struct memory_state {
  std::mutex lock;
  std::map<std::uintptr_t, allocation> table;  // keyed by base address
  std::map<int, std::size_t> capacity;         // devices whose capacity was set
  std::map<int, std::size_t> used;             // devices with memory in use
  int malloc_countdown = 0;                    // 0: no injected failure
  int memcpy_countdown = 0;
};

memory_state& memory() {
  static memory_state s;
  return s;
}

std::size_t capacity_of(const memory_state& m, int device) {
  auto it = m.capacity.find(device);
  return it != m.capacity.end() ? it->second : default_device_capacity();
}

std::size_t used_on(const memory_state& m, int device) {
  auto it = m.used.find(device);
  return it != m.used.end() ? it->second : 0;
}

void add_use(memory_state& m, int device, std::size_t size) { m.used[device] += size; }

void remove_use(memory_state& m, int device, std::size_t size) {
  auto it = m.used.find(device);
  if ((it->second -= size) == 0) m.used.erase(it);
}

// The memory behind every allocation is taken and given back here, and nowhere else.
void* acquire_block(std::size_t size) { return ::operator new(size, std::align_val_t(alignment), std::nothrow); }
void release_block(void* p) { ::operator delete(p, std::align_val_t(alignment)); }

// Counts down an injected failure; true when this call is the one that must fail.
bool injected(int& countdown) { return countdown > 0 && --countdown == 0; }

// True when [p, p + count) lies wholly inside one live allocation.
bool inside_allocation(const memory_state& m, const void* p, std::size_t count) {
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = m.table.upper_bound(addr);
  if (it == m.table.begin()) return false;
  --it;
  std::size_t offset = addr - it->first;
  return offset < it->second.size && count <= it->second.size - offset;
}

}  // namespace

void release_memory(device_range r) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto it = m.table.begin(); it != m.table.end();) {
    if (r.contains(it->second.device)) {
      remove_use(m, it->second.device, it->second.size);
      release_block(reinterpret_cast<void*>(it->first));
      it = m.table.erase(it);
    } else {
      ++it;
    }
  }
}

void reset_memory() {
  release_memory(all_devices);
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  m.capacity.clear();
  m.malloc_countdown = 0;
  m.memcpy_countdown = 0;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

std::size_t hostcuda::default_device_capacity() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::size_t(4) << 30;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) / 2;
}

void hostcuda::set_device_capacity(int device, std::size_t bytes) {
  if (device < 0) return;
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  try {
    m.capacity[device] = bytes;
  } catch (const std::bad_alloc&) {
    // Out of memory: the device keeps its capacity.
  }
}

std::size_t hostcuda::bytes_in_use(int device) {
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  return hd::used_on(m, device);
}

std::size_t hostcuda::live_allocations() {
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  return m.table.size();
}

void hostcuda::fail_nth_malloc(int k) {
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  m.malloc_countdown = k > 0 ? k : 0;
}

void hostcuda::fail_nth_memcpy(int k) {
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  m.memcpy_countdown = k > 0 ? k : 0;
}

cudaError_t cudaMalloc(void** devptr, std::size_t size) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devptr == nullptr) return hd::fail(cudaErrorInvalidValue);
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  if (hd::injected(m.malloc_countdown)) return hd::fail(cudaErrorMemoryAllocation);
  if (size == 0) {  // as the runtime does: success, and no address to free
    *devptr = nullptr;
    return cudaSuccess;
  }
  const int device = hd::current_device();
  const std::size_t capacity = hd::capacity_of(m, device), used = hd::used_on(m, device);
  // A capacity lowered below what is in use leaves nothing free.
  if (used >= capacity || size > capacity - used) return hd::fail(cudaErrorMemoryAllocation);
  void* p = hd::acquire_block(size);
  if (p == nullptr) return hd::fail(cudaErrorMemoryAllocation);
  try {
    m.table.emplace(reinterpret_cast<std::uintptr_t>(p), hd::allocation{device, size});
    hd::add_use(m, device, size);
  } catch (const std::bad_alloc&) {
    m.table.erase(reinterpret_cast<std::uintptr_t>(p));
    hd::release_block(p);
    return hd::fail(cudaErrorMemoryAllocation);
  }
  *devptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devptr) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devptr == nullptr) return cudaSuccess;
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.table.find(reinterpret_cast<std::uintptr_t>(devptr));
  if (it == m.table.end()) return hd::fail(cudaErrorInvalidValue);  // not the start of a live allocation
  hd::remove_use(m, it->second.device, it->second.size);
  m.table.erase(it);
  hd::release_block(devptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToHost)
    return hd::fail(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return hd::fail(cudaErrorInvalidValue);
  const void* device_side = kind == cudaMemcpyHostToDevice ? dst : src;
  {
    auto& m = hd::memory();
    std::lock_guard<std::mutex> g(m.lock);
    if (hd::injected(m.memcpy_countdown)) return hd::fail(cudaErrorInvalidValue);
    if (!hd::inside_allocation(m, device_side, count)) return hd::fail(cudaErrorInvalidValue);
  }
  std::memmove(dst, src, count);
  return cudaSuccess;
}
