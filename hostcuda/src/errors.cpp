// Pending and sticky errors, and the table of error texts.

#include <atomic>

#include "state.hpp"

namespace hostcuda::detail {
namespace {
thread_local cudaError_t pending = cudaSuccess;
std::atomic<int> sticky{cudaSuccess};
}  // namespace

cudaError_t fail(cudaError_t code) {
  if (code != cudaSuccess) pending = code;
  return code;
}

cudaError_t sticky_error() { return static_cast<cudaError_t>(sticky.load(std::memory_order_acquire)); }

void set_sticky_error(cudaError_t code) {
  int expected = cudaSuccess;
  sticky.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
  fail(code);
}

void reset_errors() {
  sticky.store(cudaSuccess);
  pending = cudaSuccess;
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

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
  }
  return "unrecognized error code";
}

cudaError_t cudaDeviceSynchronize() {
  // Launches complete before they return, so only a fault is left to report.
  return hostcuda::detail::fail(sticky_error());
}
