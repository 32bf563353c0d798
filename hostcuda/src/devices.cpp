// Emulated devices: how many there are, which one each host thread uses, and the reset
// of one device's context.

#include <atomic>

#include <hostcuda/control.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {
std::atomic<int> count{1};
thread_local int current = 0;
}  // namespace

int current_device() { return current; }
int device_count() { return count.load(std::memory_order_acquire); }

cudaError_t context_status() {
  const int n = device_count();
  if (n == 0) return cudaErrorNoDevice;
  if (current >= n) return cudaErrorInvalidDevice;
  return sticky_error(current);
}

void release_devices(device_range r) {
  release_memory(r);
  release_sticky_errors(r);
}

void reset_devices() {
  release_devices(all_devices);
  count.store(1);
  current = 0;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaGetDeviceCount(int* n) {
  if (n == nullptr) return hd::fail(cudaErrorInvalidValue);
  *n = hd::device_count();
  return hd::device_count() == 0 ? hd::fail(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  if (hd::current >= hd::device_count()) return hd::fail(cudaErrorInvalidDevice);
  *device = hd::current;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  if (device < 0 || device >= hd::device_count()) return hd::fail(cudaErrorInvalidDevice);
  hd::current = device;
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  // Work completes before the call that issued it returns, so only a fault is left to report.
  return hd::fail(hd::context_status());
}

cudaError_t cudaDeviceReset() {
  const int n = hd::device_count();
  if (n == 0) return hd::fail(cudaErrorNoDevice);
  if (hd::current >= n) return hd::fail(cudaErrorInvalidDevice);
  hd::release_devices({hd::current, hd::current + 1});
  hd::clear_pending_error();  // the fault the reset cleared is no longer pending either
  return cudaSuccess;
}

void hostcuda::set_device_count(int n) {
  if (n < 0) n = 0;
  hd::count.store(n);  // first, so that nothing new lands on a device being dropped
  hd::release_devices({n, INT_MAX});
}
