// Emulated devices: how many there are and which one each host thread uses.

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

void reset_devices() {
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
  // Launches complete before they return, so only a fault is left to report.
  return hd::fail(hd::sticky_error());
}

void hostcuda::set_device_count(int n) {
  if (n < 0) n = 0;
  hd::drop_devices_from(n);
  hd::count.store(n);
}
