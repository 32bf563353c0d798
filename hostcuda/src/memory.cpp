// Device memory: host allocations aligned like the runtime's, kept in one table that
// every copy and free is checked against, with per-device capacity and injected faults.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <hostcuda/control.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr std::size_t alignment = 256;

struct allocation {
  int device;
  std::size_t size;
};

struct memory_state {
  std::mutex lock;
  std::map<std::uintptr_t, allocation> table;  // keyed by base address
  std::vector<std::size_t> capacity;           // per device
  std::vector<std::size_t> used;               // per device
  int malloc_countdown = 0;                    // 0: no injected failure
  int memcpy_countdown = 0;
};

memory_state& memory() {
  static memory_state s;
  return s;
}

void ensure_devices(memory_state& m, std::size_t n) {
  if (m.capacity.size() < n) {
    m.capacity.resize(n, default_device_capacity());
    m.used.resize(n, 0);
  }
}

void release(void* p) { ::operator delete(p, std::align_val_t(alignment)); }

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

void reset_memory() {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto& [base, a] : m.table) release(reinterpret_cast<void*>(base));
  m.table.clear();
  m.capacity.assign(1, default_device_capacity());
  m.used.assign(1, 0);
  m.malloc_countdown = 0;
  m.memcpy_countdown = 0;
}

void drop_devices_from(int count) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto it = m.table.begin(); it != m.table.end();) {
    if (it->second.device >= count) {
      m.used[it->second.device] -= it->second.size;
      release(reinterpret_cast<void*>(it->first));
      it = m.table.erase(it);
    } else {
      ++it;
    }
  }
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
  hd::ensure_devices(m, static_cast<std::size_t>(device) + 1);
  m.capacity[device] = bytes;
}

std::size_t hostcuda::bytes_in_use(int device) {
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  return device >= 0 && static_cast<std::size_t>(device) < m.used.size() ? m.used[device] : 0;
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
  if (cudaError_t s = hd::sticky_error()) return hd::fail(s);
  if (devptr == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  if (hd::injected(m.malloc_countdown)) return hd::fail(cudaErrorMemoryAllocation);
  if (size == 0) {  // as the runtime does: success, and no address to free
    *devptr = nullptr;
    return cudaSuccess;
  }
  int device = hd::current_device();
  hd::ensure_devices(m, static_cast<std::size_t>(device) + 1);
  if (size > m.capacity[device] - m.used[device]) return hd::fail(cudaErrorMemoryAllocation);
  void* p = ::operator new(size, std::align_val_t(hd::alignment), std::nothrow);
  if (p == nullptr) return hd::fail(cudaErrorMemoryAllocation);
  m.table.emplace(reinterpret_cast<std::uintptr_t>(p), hd::allocation{device, size});
  m.used[device] += size;
  *devptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devptr) {
  if (cudaError_t s = hd::sticky_error()) return hd::fail(s);
  if (devptr == nullptr) return cudaSuccess;
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.table.find(reinterpret_cast<std::uintptr_t>(devptr));
  if (it == m.table.end()) return hd::fail(cudaErrorInvalidValue);  // not the start of a live allocation
  m.used[it->second.device] -= it->second.size;
  m.table.erase(it);
  hd::release(devptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (cudaError_t s = hd::sticky_error()) return hd::fail(s);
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
