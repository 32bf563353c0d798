// SPDX-License-Identifier: Apache-2.0
// The table of kernels by address, filled before main() by the kernels' own units and
// read by every runtime call that names a kernel by its address.

#include <hostcuda/kernel_table.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// A kernel's entry, never changed or freed once made: a reader may hold it while a
// writer enters more kernels.
struct entry {
  const void* kernel;
  kernel_invokers invokers;
};

// Open addressing over a power of two of slots, at most half of them used. Readers take
// no lock (every pointer launch looks its kernel up); writers, under the lock, publish
// entries with release stores and grow into new slots, keeping the old ones for readers
// still walking them.
struct slots {
  explicit slots(std::size_t n) : mask(n - 1), at(new std::atomic<const entry*>[n]) {
    for (std::size_t i = 0; i < n; ++i) at[i].store(nullptr, std::memory_order_relaxed);
  }
  std::size_t mask;
  std::unique_ptr<std::atomic<const entry*>[]> at;
  std::unique_ptr<slots> older;

  std::size_t first(const void* kernel) const {
    // Functions are aligned: the low bits carry little, so the address is mixed first.
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(kernel) >> 4) * 0x9E3779B97F4A7C15ull) & mask;
  }
  // The slot holding `kernel`, or the empty one where it would go.
  std::atomic<const entry*>& slot_of(const void* kernel) const {
    std::size_t i = first(kernel);
    for (const entry* e; (e = at[i].load(std::memory_order_acquire)) != nullptr && e->kernel != kernel;)
      i = (i + 1) & mask;
    return at[i];
  }
};

struct kernel_table {
  std::mutex lock;  // for writers
  std::atomic<slots*> current{new slots(256)};
  std::size_t used = 0;
  std::vector<std::unique_ptr<entry>> entries;  // every entry made, replaced ones included
};

// Made on first use, since units enter their kernels while static objects are
// initialised, and never destroyed, since others may launch kernels while they end.
kernel_table& kernels() {
  static kernel_table* const t = new kernel_table;
  return *t;
}

// Doubles the slots of `t` (under its lock), keeping the old ones behind the new.
void grow(kernel_table& t) {
  slots* old = t.current.load(std::memory_order_relaxed);
  auto bigger = std::make_unique<slots>((old->mask + 1) * 2);
  for (std::size_t i = 0; i <= old->mask; ++i)
    if (const entry* e = old->at[i].load(std::memory_order_relaxed)) bigger->slot_of(e->kernel).store(e, std::memory_order_relaxed);
  bigger->older.reset(old);
  t.current.store(bigger.release(), std::memory_order_release);
}

}  // namespace

bool add_kernel(const void* kernel, kernel_invokers invokers) noexcept {
  kernel_table& t = kernels();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    std::atomic<const entry*>& slot = t.current.load(std::memory_order_relaxed)->slot_of(kernel);
    const entry* known = slot.load(std::memory_order_relaxed);
    // A kernel a runtime call took with its type before its own unit entered it gets its
    // unit's named launch.
    if (known != nullptr && (known->invokers.by_name != nullptr || invokers.by_name == nullptr)) return true;
    t.entries.reserve(t.entries.size() + 1);
    t.entries.push_back(std::make_unique<entry>(entry{kernel, invokers}));
    slot.store(t.entries.back().get(), std::memory_order_release);
    if (known == nullptr && 2 * ++t.used > t.current.load(std::memory_order_relaxed)->mask + 1) grow(t);
  } catch (const std::bad_alloc&) {
    // Out of memory before main(): the kernel stays unknown to the calls by address.
  }
  return true;
}

kernel_invokers find_kernel(const void* kernel) {
  const entry* e = kernels().current.load(std::memory_order_acquire)->slot_of(kernel).load(std::memory_order_acquire);
  return e != nullptr ? e->invokers : kernel_invokers{};
}

named_launch named_launch_of(const void* kernel) { return find_kernel(kernel).by_name; }

cudaError_t launch_by_address(const void* func, const launch_shape& shape, void** args) {
  const kernel_invoker invoke = func != nullptr ? find_kernel(func).on_shape : nullptr;
  if (invoke == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
  return invoke(func, shape, args);
}

}  // namespace hostcuda::detail

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem,
                             cudaStream_t stream) {
  return hostcuda::detail::launch_by_address(func, {gridDim, blockDim, sharedMem, stream}, args);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  using namespace hostcuda::detail;
  const kernel_config_invoker invoke = func != nullptr ? find_kernel(func).with_config : nullptr;
  if (invoke == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
  return invoke(func, config, args);
}
