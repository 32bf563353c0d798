// SPDX-License-Identifier: Apache-2.0
// The driver API subset: the runtime's devices and values seen through the driver's
// calls. Every argument is checked here first, so that the runtime calls it then makes
// succeed and leave no pending error of the runtime behind.

#include <hostcuda/driver_api.hpp>

#include <atomic>
#include <cstdio>
#include <cstdint>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// Answers driver calls from the runtime's state: its device count, current device, properties and
// sticky faults. The only state kept here is this process-wide flag, which cuInit sets. The
// device, context and memory calls test it through check_initialised before looking at their
// arguments, while the driver version and the error texts are available without it. Runtime codes
// are translated by from_runtime, and driver errors reach the caller only as return values.
std::atomic<bool> initialised{false};

// `name` and `text` point to string literals, so the pointers handed to callers stay valid for the
// whole run and must not be freed.
struct driver_error {
  CUresult code;
  const char* name;
  const char* text;
};

// The driver's names and texts for every code it reports here.
constexpr driver_error driver_errors[] = {
    {CUDA_SUCCESS, "CUDA_SUCCESS", "no error"},
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {CUDA_ERROR_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {CUDA_ERROR_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {CUDA_ERROR_NOT_FOUND, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {CUDA_ERROR_NOT_READY, "CUDA_ERROR_NOT_READY", "device not ready"},
    {CUDA_ERROR_ILLEGAL_ADDRESS, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
    {CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", "too many resources requested for launch"},
    {CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED", "peer access is already enabled"},
    {CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED", "peer access has not been enabled"},
    {CUDA_ERROR_ASSERT, "CUDA_ERROR_ASSERT", "device-side assert triggered"},
    {CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED, "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED",
     "part or all of the requested memory range is already mapped"},
    {CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED, "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED",
     "pointer does not correspond to a registered memory region"},
    {CUDA_ERROR_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
    {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

// Returns null for a code that is not in the table, which the two public lookups report as an
// invalid value.
const driver_error* find(CUresult code) {
  for (const driver_error& e : driver_errors)
    if (e.code == code) return &e;
  return nullptr;
}

// The driver's code for what the runtime reports of a context.
CUresult from_runtime(cudaError_t e) {
  static constexpr struct {
    cudaError_t runtime;
    CUresult driver;
  } codes[] = {
      {cudaSuccess, CUDA_SUCCESS},
      {cudaErrorInvalidValue, CUDA_ERROR_INVALID_VALUE},
      {cudaErrorMemoryAllocation, CUDA_ERROR_OUT_OF_MEMORY},
      {cudaErrorInitializationError, CUDA_ERROR_NOT_INITIALIZED},
      {cudaErrorNoDevice, CUDA_ERROR_NO_DEVICE},
      {cudaErrorInvalidDevice, CUDA_ERROR_INVALID_CONTEXT},  // the thread's device is gone: so is its context
      {cudaErrorIllegalAddress, CUDA_ERROR_ILLEGAL_ADDRESS},
      {cudaErrorLaunchOutOfResources, CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES},
      {cudaErrorAssert, CUDA_ERROR_ASSERT},
      {cudaErrorLaunchFailure, CUDA_ERROR_LAUNCH_FAILED},
      {cudaErrorNotSupported, CUDA_ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : codes)
    if (c.runtime == e) return c.driver;
  // Codes without a counterpart above end here rather than being cast, so a runtime number is
  // never passed off as a driver code.
  return CUDA_ERROR_UNKNOWN;
}

// What a call that needs the driver initialised reports first.
CUresult check_initialised() {
  // A process-wide error is reported ahead of a missing cuInit.
  if (cudaError_t s = process_status()) return from_runtime(s);
  // The acquire pairs with the release store in cuInit.
  return initialised.load(std::memory_order_acquire) ? CUDA_SUCCESS : CUDA_ERROR_NOT_INITIALIZED;
}

// If the devices were removed after cuInit, every `dev` gets CUDA_ERROR_INVALID_DEVICE;
// CUDA_ERROR_NO_DEVICE is cuInit's answer.
CUresult check_device(CUdevice dev) {
  if (CUresult r = check_initialised()) return r;
  return dev >= 0 && dev < device_count() ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE;
}

// A context handle per device: a value, never dereferenced, distinct from null.
CUcontext context_of(int device) {
  // Adding 1 keeps device 0 apart from null: device 0 gives 0x10 and device 1 gives 0x20.
  return reinterpret_cast<CUcontext>(static_cast<std::uintptr_t>(device + 1) * 0x10);
}

}  // namespace

// After this the calls that need the driver fail until cuInit is called again.
void reset_driver() { initialised.store(false); }

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

// May be called repeatedly, as a later success just stores true again. A failing call leaves the
// flag as it was.
CUresult cuInit(unsigned int Flags) {
  if (cudaError_t s = hd::process_status()) return hd::from_runtime(s);
  if (Flags != 0) return CUDA_ERROR_INVALID_VALUE;
  if (hd::device_count() == 0) return CUDA_ERROR_NO_DEVICE;
  hd::initialised.store(true, std::memory_order_release);
  return CUDA_SUCCESS;
}

CUresult cuDriverGetVersion(int* driverVersion) {
  if (driverVersion == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *driverVersion = CUDA_VERSION;
  return CUDA_SUCCESS;
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  if (CUresult r = hd::check_initialised()) return r;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (ordinal < 0 || ordinal >= hd::device_count()) return CUDA_ERROR_INVALID_DEVICE;
  *device = ordinal;
  return CUDA_SUCCESS;
}

// Unlike cudaGetDeviceCount, a count of 0 is reported with success.
CUresult cuDeviceGetCount(int* count) {
  if (CUresult r = hd::check_initialised()) return r;
  if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *count = hd::device_count();
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
  if (CUresult r = hd::check_device(dev)) return r;
  if (name == nullptr || len <= 0) return CUDA_ERROR_INVALID_VALUE;
  cudaDeviceProp p{};
  // The ordinal was valid a moment ago, so this fails only if the state changed in between, for
  // example when another thread lowered the count.
  if (cudaGetDeviceProperties(&p, dev) != cudaSuccess) return CUDA_ERROR_INVALID_DEVICE;
  // A name longer than `len` - 1 characters is cut, but still terminated.
  std::snprintf(name, static_cast<std::size_t>(len), "%s", p.name);
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
  if (CUresult r = hd::check_device(dev)) return r;
  if (pi == nullptr || attrib < CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK || attrib >= CU_DEVICE_ATTRIBUTE_MAX)
    return CUDA_ERROR_INVALID_VALUE;
  // The attribute's number is passed on unchanged, so both enumerations must give an attribute the
  // same value.
  return hd::from_runtime(cudaDeviceGetAttribute(pi, static_cast<cudaDeviceAttr>(attrib), dev));
}

// Reads the same device_capacity that fills totalGlobalMem, so both interfaces agree on the size.
CUresult cuDeviceTotalMem(std::size_t* bytes, CUdevice dev) {
  if (CUresult r = hd::check_device(dev)) return r;
  if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *bytes = hd::device_capacity(dev);
  return CUDA_SUCCESS;
}

CUresult cuCtxGetCurrent(CUcontext* pctx) {
  if (CUresult r = hd::check_initialised()) return r;
  if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
  // A thread that never chose a device has device 0's context. If its device was dropped, the
  // result is a null context with success: device 3 with a count of 2, for instance.
  const int device = hd::current_device();
  *pctx = device < hd::device_count() ? hd::context_of(device) : nullptr;
  return CUDA_SUCCESS;
}

// There is no work to wait for, so the result is the state of the thread's device, including a
// sticky fault.
CUresult cuCtxSynchronize(void) {
  if (CUresult r = hd::check_initialised()) return r;
  return hd::from_runtime(hd::context_status());
}

CUresult cuMemGetInfo(std::size_t* free, std::size_t* total) {
  if (CUresult r = hd::check_initialised()) return r;
  // Tested before the pointers, so a faulted device is reported even when an argument is null.
  if (CUresult r = hd::from_runtime(hd::context_status())) return r;
  if (free == nullptr || total == nullptr) return CUDA_ERROR_INVALID_VALUE;
  return hd::from_runtime(cudaMemGetInfo(free, total));
}

// An unknown code also sets `pStr` to null, so the caller is not left with an old pointer.
CUresult cuGetErrorName(CUresult error, const char** pStr) {
  if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const hd::driver_error* e = hd::find(error);
  *pStr = e != nullptr ? e->name : nullptr;
  return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

// Follows the same rules as cuGetErrorName, but gives the descriptive text.
CUresult cuGetErrorString(CUresult error, const char** pStr) {
  if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const hd::driver_error* e = hd::find(error);
  *pStr = e != nullptr ? e->text : nullptr;
  return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}
