// SPDX-License-Identifier: Apache-2.0
// Memory: host allocations aligned like the runtime's, of three kinds (device, pinned,
// managed), and host memory registered by the caller, kept in one table that every copy,
// fill and free is checked against, with per-device capacity and injected faults.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include <hostcuda/control.hpp>

#include "device_pages.hpp"
#include "memcheck.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

constexpr std::size_t alignment = 256;

struct allocation {
  int device;  // the device current when it was made; its reset frees it
  std::size_t size;
  memory_kind kind;
};
using table_t = std::map<std::uintptr_t, allocation>;  // keyed by base address

// Per-device figures live in maps, so that a huge device ordinal costs one entry.
struct memory_state {
  std::mutex lock;
  table_t table;
  std::map<int, std::size_t> capacity;  // devices whose capacity was set
  std::map<int, std::size_t> used;      // devices with device or managed memory in use
  int malloc_countdown = 0;             // 0: no injected failure
  int memcpy_countdown = 0;
};

memory_state& memory() {
  static memory_state s;
  return s;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Pinned and registered memory is host memory: it takes nothing from a device's capacity.
bool counts_against_capacity(memory_kind kind) {
  return kind == memory_kind::device || kind == memory_kind::managed;
}
// Host memory the table holds on behalf of the runtime, which cudaHostRegister refuses to record again.
bool page_locked(memory_kind kind) { return kind == memory_kind::pinned || kind == memory_kind::registered; }

std::size_t capacity_of(const memory_state& m, int device) {
  auto it = m.capacity.find(device);
  return it != m.capacity.end() ? it->second : default_device_capacity();
}

std::size_t used_on(const memory_state& m, int device) {
  auto it = m.used.find(device);
  return it != m.used.end() ? it->second : 0;
}

std::size_t free_on(const memory_state& m, int device) {
  const std::size_t capacity = capacity_of(m, device), used = used_on(m, device);
  return used < capacity ? capacity - used : 0;  // a capacity lowered below use leaves nothing
}

void remove_use(memory_state& m, int device, std::size_t size) {
  auto it = m.used.find(device);
  if ((it->second -= size) == 0) m.used.erase(it);
}

// The memory behind every allocation is taken and given back here, and nowhere else.
// Memory kernels use (device and managed) lives in device pages, outside the C heap;
// pinned memory is host memory.
void* acquire_block(std::size_t size, int device, memory_kind kind) {
  if (kind != memory_kind::pinned) return pages_allocate(size, device);
  return ::operator new(size, std::align_val_t(alignment), std::nothrow);
}
void release_block(void* p, std::size_t, memory_kind kind) {
  if (kind != memory_kind::pinned) return pages_release(p);
  ::operator delete(p, std::align_val_t(alignment));
}

// Removes one allocation from the table and gives its memory back; registered memory
// and symbols belong to the program and are only forgotten.
void forget(memory_state& m, table_t::iterator it) {
  const allocation a = it->second;
  if (counts_against_capacity(a.kind)) remove_use(m, a.device, a.size);
  if (a.kind != memory_kind::registered && a.kind != memory_kind::symbol) release_block(reinterpret_cast<void*>(it->first), a.size, a.kind);
  m.table.erase(it);
}

// Counts down an injected failure; true when this call is the one that must fail.
bool injected(int& countdown) { return countdown > 0 && --countdown == 0; }

// The live allocation that holds all of [p, p + count) (count >= 1), or null.
const allocation* holding(const memory_state& m, const void* p, std::size_t count) {
  auto it = m.table.upper_bound(address(p));
  if (it == m.table.begin()) return nullptr;
  --it;
  const std::size_t offset = address(p) - it->first;
  return offset < it->second.size && count <= it->second.size - offset ? &it->second : nullptr;
}

// The allocation that shares a byte with [p, p + count) (count >= 1) and starts last,
// or null. Allocations do not overlap, so the last one starting before the range's end
// is the one to check.
table_t::const_iterator touching_entry(const memory_state& m, const void* p, std::size_t count) {
  const std::uintptr_t first = address(p);
  const std::uintptr_t last = count - 1 > UINTPTR_MAX - first ? UINTPTR_MAX : first + (count - 1);
  auto it = m.table.upper_bound(last);
  if (it == m.table.begin()) return m.table.end();
  --it;
  return it->first + (it->second.size - 1) >= first ? it : m.table.end();
}
const allocation* touching(const memory_state& m, const void* p, std::size_t count) {
  auto it = touching_entry(m, p, count);
  return it != m.table.end() ? &it->second : nullptr;
}
bool touches_any(const memory_state& m, const void* p, std::size_t count) { return touching(m, p, count) != nullptr; }

enum class side { host, device, either };

// Checks one end of a copy or fill: a device end lies inside one allocation of any
// kind (all are device-accessible under unified addressing); a host end is pinned or
// managed memory inside one allocation, or memory the table does not know at all;
// `either` (cudaMemcpyDefault) takes whichever the table says. A range that runs into
// or out of an allocation is refused. The owner's sticky fault, if any, is reported.
cudaError_t check_end(const memory_state& m, const void* p, std::size_t count, side s) {
  if (const allocation* a = holding(m, p, count)) {
    if (s == side::host && a->kind == memory_kind::device) return cudaErrorInvalidValue;
    return sticky_error(a->device);
  }
  return s == side::device || touches_any(m, p, count) ? cudaErrorInvalidValue : cudaSuccess;
}

const char* const kind_names[] = {"device", "pinned", "managed", "registered host", "symbol"};

// The allocation `a` lies in, or the table's end.
table_t::const_iterator containing(const memory_state& m, std::uintptr_t a) {
  auto it = m.table.upper_bound(a);
  if (it == m.table.begin()) return m.table.end();
  --it;
  return a - it->first < it->second.size ? it : m.table.end();
}

std::string allocation_text(table_t::const_iterator it) {
  return "the " + std::to_string(it->second.size) + "-byte " + kind_names[static_cast<int>(it->second.kind)] +
         " allocation at " + hex_address(it->first);
}

// What memcheck says of an address in no live allocation: freed already, or nothing.
std::string outside_allocations(std::uintptr_t a) {
  const page_lookup hit = lookup_address(a);
  if (hit.freed && hit.where == page_lookup::inside)
    return hit.offset == 0 ? " was freed already (the " + std::to_string(hit.size) + "-byte allocation at " +
                                 hex_address(hit.base) + ")"
                           : " lies " + std::to_string(hit.offset) + " bytes into the freed " +
                                 std::to_string(hit.size) + "-byte allocation at " + hex_address(hit.base);
  return " is in no allocation";
}

// Why check_end refused [p, p + count) as a copy's `which` end ("destination").
std::string refused_end(const memory_state& m, const char* which, const void* p, std::size_t count, side s,
                        const char* kind) {
  const std::uintptr_t a = address(p);
  const std::string range = std::string("the ") + which + " " + hex_address(a) + " (" + std::to_string(count) + " bytes)";
  auto it = containing(m, a);
  if (it != m.table.end()) {
    const std::size_t offset = a - it->first;
    if (count > it->second.size - offset)
      return range + " runs " + std::to_string(count - (it->second.size - offset)) + " bytes past the end of " +
             allocation_text(it);
    return range + " is in " + allocation_text(it) + ", but " + kind + " says host memory";
  }
  if (s != side::device) return range + " runs into an allocation from outside it";
  return range + outside_allocations(a) + ", not device memory";
}

// Reports a copy or fill refused for a misuse (memcheck mode) and returns its error.
cudaError_t refused(const memory_state& m, cudaError_t e, const char* call, const char* which, const void* p,
                    std::size_t count, side s, const char* kind) {
  if (e == cudaErrorInvalidValue && memcheck_on()) report_api_misuse(call, e, refused_end(m, which, p, count, s, kind));
  return e;
}

const char* const copy_kind_names[] = {"cudaMemcpyHostToHost", "cudaMemcpyHostToDevice", "cudaMemcpyDeviceToHost",
                                       "cudaMemcpyDeviceToDevice", "cudaMemcpyDefault"};

// check_copy with the table locked, for ends of `dst_count` and `src_count` bytes.
cudaError_t check_copy_locked(const memory_state& m, void* dst, std::size_t dst_count, const void* src,
                              std::size_t src_count, cudaMemcpyKind kind, const char* call) {
  static constexpr side ends[][2] = {
      // {destination, source}, by kind
      {side::host, side::host},     {side::device, side::host},   {side::host, side::device},
      {side::device, side::device}, {side::either, side::either},
  };
  const char* k = copy_kind_names[kind];
  if (cudaError_t e = check_end(m, dst, dst_count, ends[kind][0]))
    return refused(m, e, call, "destination", dst, dst_count, ends[kind][0], k);
  if (cudaError_t e = check_end(m, src, src_count, ends[kind][1]))
    return refused(m, e, call, "source", src, src_count, ends[kind][1], k);
  return cudaSuccess;
}

// Validates a copy (the calling thread's context already checked) and performs it.
cudaError_t copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, bool inject, const char* call) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
    report_api_misuse(call, cudaErrorInvalidMemcpyDirection, std::to_string(kind) + " is not a cudaMemcpyKind");
    return cudaErrorInvalidMemcpyDirection;
  }
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  {
    memory_state& m = memory();
    std::lock_guard<std::mutex> g(m.lock);
    if (inject && injected(m.memcpy_countdown)) return cudaErrorInvalidValue;
    if (cudaError_t e = check_copy_locked(m, dst, count, src, count, kind, call)) return e;
  }
  std::memmove(dst, src, count);  // overlapping ranges copy as memmove does
  return cudaSuccess;
}

cudaError_t fill(void* dst, int value, std::size_t count, const char* call) {
  if (count == 0) return cudaSuccess;
  if (dst == nullptr) return cudaErrorInvalidValue;
  if (cudaError_t e = check_fill(dst, count, call)) return e;
  std::memset(dst, value, count);
  return cudaSuccess;
}

// No allocation can be larger than the largest object: refusing bigger sizes up front
// keeps every rounding to the alignment or to whole pages from wrapping around.
constexpr std::size_t largest_allocation = static_cast<std::size_t>(PTRDIFF_MAX) & ~(alignment - 1);

// Allocates `size` bytes of `kind` for the current device (size >= 1, out non-null).
cudaError_t allocate(void** out, std::size_t size, memory_kind kind) {
  if (size > largest_allocation) return cudaErrorMemoryAllocation;
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  const int device = current_device();
  if (counts_against_capacity(kind) && size > free_on(m, device)) return cudaErrorMemoryAllocation;
  void* p = acquire_block(size, device, kind);
  if (p == nullptr) return cudaErrorMemoryAllocation;
  try {
    auto it = m.table.emplace(address(p), allocation{device, size, kind}).first;
    try {
      if (counts_against_capacity(kind)) m.used[device] += size;
    } catch (const std::bad_alloc&) {
      m.table.erase(it);
      throw;
    }
  } catch (const std::bad_alloc&) {
    release_block(p, size, kind);
    return cudaErrorMemoryAllocation;
  }
  *out = p;
  return cudaSuccess;
}

// Why a free of `a` was refused: `frees` names the kinds the call frees.
std::string refused_free(const memory_state& m, std::uintptr_t a, const char* frees) {
  auto it = containing(m, a);
  if (it == m.table.end()) return hex_address(a) + outside_allocations(a);
  if (it->first != a)
    return hex_address(a) + " lies " + std::to_string(a - it->first) + " bytes into " + allocation_text(it) +
           ", not at its start";
  return hex_address(a) + " is the start of " + allocation_text(it) + ", not of a " + frees + " allocation";
}

// Frees the allocation that starts at p if `accepted` takes its kind; anything else is
// refused (and reported in memcheck mode, naming `call`).
cudaError_t release(void* p, bool (*accepted)(memory_kind), const char* call, const char* frees) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.table.find(address(p));
  if (it == m.table.end() || !accepted(it->second.kind)) {
    if (memcheck_on()) report_api_misuse(call, cudaErrorInvalidValue, refused_free(m, address(p), frees));
    return cudaErrorInvalidValue;
  }
  if (cudaError_t e = sticky_error(it->second.device)) return e;
  forget(m, it);
  return cudaSuccess;
}

}  // namespace

cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, const char* call) {
  if (count == 0) return cudaSuccess;
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  return check_copy_locked(m, dst, count, src, count, kind, call);
}

cudaError_t check_copy(void* dst, std::size_t dst_span, const void* src, std::size_t src_span, cudaMemcpyKind kind,
                       const char* call) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  return check_copy_locked(m, dst, dst_span, src, src_span, kind, call);
}

cudaError_t allocate_device(void** out, std::size_t size) { return allocate(out, size, memory_kind::device); }

cudaError_t check_fill(void* dst, std::size_t count, const char* call) {
  if (count == 0) return cudaSuccess;
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  return refused(m, check_end(m, dst, count, side::device), call, "destination", dst, count, side::device, "");
}

cudaError_t record_symbol(void* symbol, std::size_t size) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  if (const allocation* a = holding(m, symbol, size))
    return a->kind == memory_kind::symbol ? cudaSuccess : cudaErrorInvalidSymbol;
  if (touches_any(m, symbol, size)) return cudaErrorInvalidSymbol;
  try {
    m.table.emplace(address(symbol), allocation{current_device(), size, memory_kind::symbol});
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  return cudaSuccess;
}

void release_memory(device_range r) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto it = m.table.begin(); it != m.table.end();) {
    auto next = std::next(it);
    if (r.contains(it->second.device)) forget(m, it);
    it = next;
  }
}

std::size_t device_capacity(int device) {
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  return capacity_of(m, device);
}

void reset_memory() {
  release_memory(all_devices);
  trim_pages();
  memory_state& m = memory();
  std::lock_guard<std::mutex> g(m.lock);
  m.capacity.clear();
  m.malloc_countdown = 0;
  m.memcpy_countdown = 0;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;
using hd::memory_kind;

std::size_t hostcuda::default_device_capacity() {
  static const std::size_t half_of_memory = [] {  // asks the kernel: once is enough
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::size_t(4) << 30;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) / 2;
  }();
  return half_of_memory;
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

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devPtr == nullptr) return hd::fail(cudaErrorInvalidValue);
  {
    auto& m = hd::memory();
    std::lock_guard<std::mutex> g(m.lock);
    if (hd::injected(m.malloc_countdown)) return hd::fail(cudaErrorMemoryAllocation);
  }
  if (size == 0) {  // as the runtime does: success, and no address to free
    *devPtr = nullptr;
    return cudaSuccess;
  }
  return hd::fail(hd::allocate(devPtr, size, memory_kind::device));
}

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devPtr == nullptr || size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost))
    return hd::fail(cudaErrorInvalidValue);
  return hd::fail(hd::allocate(devPtr, size, memory_kind::managed));
}

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags) {
  constexpr unsigned known = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (pHost == nullptr || (flags & ~known) != 0) return hd::fail(cudaErrorInvalidValue);
  if (size == 0) {  // as cudaMalloc: success, and no address to free
    *pHost = nullptr;
    return cudaSuccess;
  }
  return hd::fail(hd::allocate(pHost, size, memory_kind::pinned));
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) { return cudaHostAlloc(ptr, size, cudaHostAllocDefault); }

cudaError_t cudaFree(void* devPtr) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devPtr == nullptr) return cudaSuccess;
  return hd::fail(hd::release(devPtr, hd::counts_against_capacity, "cudaFree", "device or managed"));
}

cudaError_t cudaFreeHost(void* ptr) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (ptr == nullptr) return cudaSuccess;
  return hd::fail(hd::release(ptr, [](memory_kind k) { return k == memory_kind::pinned; }, "cudaFreeHost", "pinned"));
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (pDevice == nullptr || pHost == nullptr || flags != 0) return hd::fail(cudaErrorInvalidValue);
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  const hd::allocation* a = hd::holding(m, pHost, 1);
  if (a == nullptr || !hd::page_locked(a->kind)) {
    auto it = hd::containing(m, hd::address(pHost));
    hd::report_api_misuse("cudaHostGetDevicePointer", cudaErrorInvalidValue,
                          hd::hex_address(hd::address(pHost)) +
                              (it == m.table.end() ? hd::outside_allocations(hd::address(pHost))
                                                   : " is in " + hd::allocation_text(it)) +
                              ", not page-locked host memory");
    return hd::fail(cudaErrorInvalidValue);
  }
  *pDevice = pHost;  // unified addressing: kernels use the host address
  return cudaSuccess;
}

cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags) {
  constexpr unsigned known = cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory |
                             cudaHostRegisterReadOnly;
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (ptr == nullptr || size == 0 || (flags & ~known) != 0) return hd::fail(cudaErrorInvalidValue);
  if ((flags & cudaHostRegisterIoMemory) != 0) return hd::fail(cudaErrorNotSupported);  // no device registers here
  if (size - 1 > UINTPTR_MAX - hd::address(ptr)) return hd::fail(cudaErrorInvalidValue);  // wraps the address space
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  auto overlapped = hd::touching_entry(m, ptr, size);  // memory the runtime already knows
  if (overlapped != m.table.end()) {
    const cudaError_t e =
        hd::page_locked(overlapped->second.kind) ? cudaErrorHostMemoryAlreadyRegistered : cudaErrorInvalidValue;
    hd::report_api_misuse("cudaHostRegister", e,
                          "the range " + hd::hex_address(hd::address(ptr)) + " (" + std::to_string(size) +
                              " bytes) overlaps " + hd::allocation_text(overlapped));
    return hd::fail(e);
  }
  try {
    m.table.emplace(hd::address(ptr), hd::allocation{hd::current_device(), size, memory_kind::registered});
  } catch (const std::bad_alloc&) {
    return hd::fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (ptr == nullptr) return hd::fail(cudaErrorInvalidValue);
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.table.find(hd::address(ptr));  // only the address that was registered
  if (it == m.table.end() || it->second.kind != memory_kind::registered) {
    hd::report_api_misuse("cudaHostUnregister", cudaErrorHostMemoryNotRegistered,
                          hd::refused_free(m, hd::address(ptr), "registered host"));
    return hd::fail(cudaErrorHostMemoryNotRegistered);
  }
  hd::forget(m, it);
  return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (attributes == nullptr) return hd::fail(cudaErrorInvalidValue);
  cudaPointerAttributes r{};
  r.type = cudaMemoryTypeUnregistered;
  r.device = cudaInvalidDeviceId;
  {
    auto& m = hd::memory();
    std::lock_guard<std::mutex> g(m.lock);
    if (const hd::allocation* a = ptr != nullptr ? hd::holding(m, ptr, 1) : nullptr) {
      static constexpr cudaMemoryType types[] = {cudaMemoryTypeDevice, cudaMemoryTypeHost, cudaMemoryTypeManaged,
                                                 cudaMemoryTypeHost, cudaMemoryTypeDevice};
      r.type = types[static_cast<int>(a->kind)];
      r.device = a->device;
      r.devicePointer = const_cast<void*>(ptr);
      r.hostPointer = types[static_cast<int>(a->kind)] == cudaMemoryTypeDevice ? nullptr : const_cast<void*>(ptr);
    }
  }
  *attributes = r;
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (free == nullptr || total == nullptr) return hd::fail(cudaErrorInvalidValue);
  auto& m = hd::memory();
  std::lock_guard<std::mutex> g(m.lock);
  *free = hd::free_on(m, hd::current_device());
  *total = hd::capacity_of(m, hd::current_device());
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  return hd::fail(hd::copy(dst, src, count, kind, true, "cudaMemcpy"));
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  return hd::fail(hd::copy(dst, src, count, kind, false, "cudaMemcpyAsync"));
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  return hd::fail(hd::fill(devPtr, value, count, "cudaMemset"));
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  return hd::fail(hd::fill(devPtr, value, count, "cudaMemsetAsync"));
}
