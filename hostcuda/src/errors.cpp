// SPDX-License-Identifier: Apache-2.0
// Pending and sticky errors, and the table of error names and texts.

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "state.hpp"

namespace hostcuda::detail {
namespace {
thread_local cudaError_t pending = cudaSuccess;

// Sticky faults by device; only faulted devices have an entry. `faulted` mirrors the
// table's size so that the common case, no fault anywhere, takes no lock.
struct sticky_state {
  std::mutex lock;
  std::map<int, cudaError_t> by_device;
  std::atomic<std::size_t> faulted{0};
};

sticky_state& sticky() {
  static sticky_state s;
  return s;
}

// A child forked after the runtime was in use has none of the parent's workers, and its
// locks may be held by threads that do not exist there: as a CUDA process's child, it
// gets cudaErrorInitializationError from every call and touches none of that state.
std::atomic<bool> runtime_used{false};
std::atomic<bool> lost_by_fork{false};

void on_fork_in_child() {
  if (!runtime_used.load(std::memory_order_relaxed)) return;
  lost_by_fork.store(true, std::memory_order_relaxed);
  sticky().faulted.fetch_add(1, std::memory_order_relaxed);  // sends every call to the slow path
}
const bool fork_handler_registered = pthread_atfork(nullptr, nullptr, on_fork_in_child) == 0;
}  // namespace

void note_runtime_use() {
  if (!runtime_used.load(std::memory_order_relaxed)) runtime_used.store(true, std::memory_order_relaxed);
}

bool forked_child() { return lost_by_fork.load(std::memory_order_relaxed); }

cudaError_t fail(cudaError_t code) {
  if (code != cudaSuccess) pending = code;
  return code;
}

cudaError_t sticky_error(int device) {
  sticky_state& s = sticky();
  if (s.faulted.load(std::memory_order_acquire) == 0) return cudaSuccess;
  if (forked_child()) return cudaErrorInitializationError;
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.by_device.find(device);
  return it != s.by_device.end() ? it->second : cudaSuccess;
}

cudaError_t sticky_error() { return sticky_error(current_device()); }

void set_sticky_error(int device, cudaError_t code) {
  if (code == cudaSuccess || forked_child()) return;
  sticky_state& s = sticky();
  {
    std::lock_guard<std::mutex> g(s.lock);
    try {
      s.by_device.emplace(device, code);  // keeps a first fault
    } catch (const std::bad_alloc&) {
      // Out of memory: the fault stays pending on this thread only.
    }
    s.faulted.store(s.by_device.size(), std::memory_order_release);
  }
  fail(code);
}

void set_sticky_error(cudaError_t code) { set_sticky_error(current_device(), code); }

void release_sticky_errors(device_range r) {
  if (forked_child()) return;
  sticky_state& s = sticky();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.by_device.lower_bound(r.first); it != s.by_device.end() && r.contains(it->first);)
    it = s.by_device.erase(it);
  s.faulted.store(s.by_device.size(), std::memory_order_release);
}

void clear_pending_error() { pending = cudaSuccess; }

void reset_errors() {
  release_sticky_errors(all_devices);
  clear_pending_error();
}

}  // namespace hostcuda::detail

using hostcuda::detail::sticky_error;

cudaError_t cudaGetLastError() {
  cudaError_t s = sticky_error();
  if (s != cudaSuccess) return s;  // a corrupted context keeps reporting its error
  cudaError_t code = hostcuda::detail::pending;
  hostcuda::detail::pending = cudaSuccess;
  return code;
}

cudaError_t cudaPeekAtLastError() {
  cudaError_t s = sticky_error();
  return s != cudaSuccess ? s : hostcuda::detail::pending;
}

namespace {
struct error_entry {
  cudaError_t code;
  const char* name;
  const char* text;
};

// The runtime's names and texts for every code the host backend reports.
constexpr error_entry error_table[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidHostPointer, "cudaErrorInvalidHostPointer", "invalid host pointer"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidTexture, "cudaErrorInvalidTexture", "invalid texture reference"},
    {cudaErrorInvalidChannelDescriptor, "cudaErrorInvalidChannelDescriptor", "invalid channel descriptor"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
    {cudaErrorPeerAccessUnsupported, "cudaErrorPeerAccessUnsupported", "peer access is not supported between these two devices"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
    {cudaErrorPeerAccessAlreadyEnabled, "cudaErrorPeerAccessAlreadyEnabled", "peer access is already enabled"},
    {cudaErrorPeerAccessNotEnabled, "cudaErrorPeerAccessNotEnabled", "peer access has not been enabled"},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered", "part or all of the requested memory range is already mapped"},
    {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered", "pointer does not correspond to a registered memory region"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorCooperativeLaunchTooLarge, "cudaErrorCooperativeLaunchTooLarge",
     "too many blocks in cooperative launch"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

const error_entry* find_error(cudaError_t code) {
  for (const error_entry& e : error_table)
    if (e.code == code) return &e;
  return nullptr;
}
}  // namespace

const char* cudaGetErrorString(cudaError_t error) {
  const error_entry* e = find_error(error);
  return e != nullptr ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
  const error_entry* e = find_error(error);
  return e != nullptr ? e->name : "unrecognized error code";
}
