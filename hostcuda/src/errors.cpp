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
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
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
