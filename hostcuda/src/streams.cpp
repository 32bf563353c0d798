// SPDX-License-Identifier: Apache-2.0
// Streams: live handles and the device each belongs to. Work completes before the call
// that issues it returns, so a stream only has to be valid: it is always idle.

#include "handles.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

// What a live handle maps to. The device is fixed at creation and decides which launches may use
// the stream; flags and priority are kept only for the getters to hand back.
struct stream_record {
  int device;
  unsigned flags;
  int priority;
};

// Built on the first call, so the registry is ready even if another unit asks for it during static
// initialisation.
handle_registry<stream_record>& streams() {
  static handle_registry<stream_record> r{"stream"};
  return r;
}

// These handles have no record, so callers test for them before searching the registry, where they
// would look like invalid handles.
bool default_stream(cudaStream_t s) { return s == nullptr || s == cudaStreamLegacy || s == cudaStreamPerThread; }

std::uintptr_t handle(cudaStream_t s) { return reinterpret_cast<std::uintptr_t>(s); }

}  // namespace

// Writes `device` only on success and records no error: the runtime calls below pass the result to
// fail() themselves.
cudaError_t stream_device(cudaStream_t stream, int* device, const char* call) {
  if (default_stream(stream)) {
    *device = current_device();
    return cudaSuccess;
  }
  const auto r = streams().find(handle(stream), call);
  if (!r) return cudaErrorInvalidResourceHandle;
  *device = r->device;
  return cudaSuccess;
}

// Stricter than check_stream_handle(): with device 0 current, a live stream of device 1 is
// refused. A default stream passes because stream_device() answers with the current device.
cudaError_t check_stream(cudaStream_t stream, const char* call) {
  int device = 0;
  if (cudaError_t e = stream_device(stream, &device, call)) return e;
  return device == current_device() ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t check_stream_handle(cudaStream_t stream, const char* call) {
  int device = 0;
  // The device is looked up only because the lookup proves the handle valid; its value is dropped.
  return stream_device(stream, &device, call);
}

void release_streams(device_range r) { streams().remove_devices(r); }

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

// The priority argument is unnamed because it is ignored. `pStream` is written only once the
// record exists, so a failed call leaves it untouched.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  // Any bit outside cudaStreamNonBlocking survives the mask and is refused: with that flag equal
  // to 1, flags 0 and 1 pass while 2 and 3 fail.
  if (pStream == nullptr || (flags & ~unsigned{cudaStreamNonBlocking}) != 0) return hd::fail(cudaErrorInvalidValue);
  // Every priority clamps to the only one there is, 0.
  const std::uintptr_t h = hd::streams().add({hd::current_device(), flags, 0});
  // Zero can stand for failure because as a stream it is the null default stream, never a created
  // one.
  if (h == 0) return hd::fail(cudaErrorMemoryAllocation);
  *pStream = reinterpret_cast<cudaStream_t>(h);
  return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  return cudaStreamCreateWithPriority(pStream, flags, 0);
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (flags == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::default_stream(hStream)) {
    *flags = cudaStreamDefault;
    return cudaSuccess;
  }
  const auto r = hd::streams().find(hd::handle(hStream));
  if (!r) return hd::fail(cudaErrorInvalidResourceHandle);
  *flags = r->flags;
  return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (priority == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::default_stream(hStream)) {
    *priority = 0;
    return cudaSuccess;
  }
  const auto r = hd::streams().find(hd::handle(hStream));
  if (!r) return hd::fail(cudaErrorInvalidResourceHandle);
  *priority = r->priority;
  return cudaSuccess;
}

// The stream's device is not compared with the current one, so a stream of another device can be
// destroyed too.
cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  // The default streams are not created, so they cannot be destroyed either.
  if (hd::default_stream(stream) || !hd::streams().remove(hd::handle(stream)))
    return hd::fail(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}

// Waits for nothing, since the stream is idle; reports a fault of the stream's device.
cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  int device = 0;
  if (cudaError_t e = hd::stream_device(stream, &device)) return hd::fail(e);
  // context_status() covered the current device, but the stream may belong to another, whose fault
  // is reported here. fail() passes cudaSuccess through without recording it.
  return hd::fail(hd::sticky_error(device));
}

// With no work ever outstanding there is no "not ready" answer to give, so a query returns just
// what a synchronize would.
cudaError_t cudaStreamQuery(cudaStream_t stream) { return cudaStreamSynchronize(stream); }

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if ((flags & ~unsigned{cudaEventWaitExternal}) != 0) return hd::fail(cudaErrorInvalidValue);
  // The looser check is used, so a stream of a device other than the current one may wait.
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  if (cudaError_t e = hd::check_event(event)) return hd::fail(e);
  return cudaSuccess;  // the event's work is complete already
}

// Work issued before is complete, so a host function runs at once, in stream order.
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (fn == nullptr) return hd::fail(cudaErrorInvalidValue);
  int device = 0;
  if (cudaError_t e = hd::stream_device(stream, &device)) return hd::fail(e);
  // Runs on the calling thread, so the call returns only after `fn` does.
  fn(userData);
  return cudaSuccess;
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (callback == nullptr || flags != 0) return hd::fail(cudaErrorInvalidValue);
  int device = 0;
  if (cudaError_t e = hd::stream_device(stream, &device)) return hd::fail(e);
  // The callback learns of a fault as its status argument, while the call itself still returns
  // cudaSuccess. A fault on the current device has normally ended the call at the context check,
  // so one passed here belongs to a stream of another device.
  callback(stream, hd::sticky_error(device), userData);
  return cudaSuccess;
}
