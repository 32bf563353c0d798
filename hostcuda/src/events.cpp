// SPDX-License-Identifier: Apache-2.0
// Events: live handles, their devices and flags, and the time of their last recording.
// Work completes before the call that issues it returns, so an event is complete as
// soon as it is recorded.

#include <chrono>

#include "handles.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

using event_clock = std::chrono::steady_clock;  // monotonic, as event timing requires

struct event_record {
  int device;
  unsigned flags;
  bool recorded;
  event_clock::time_point at;
};

handle_registry<event_record>& events() {
  static handle_registry<event_record> r{"event"};
  return r;
}

std::uintptr_t handle(cudaEvent_t e) { return reinterpret_cast<std::uintptr_t>(e); }

}  // namespace

cudaError_t check_event(cudaEvent_t event, const char* call) {
  return events().find(handle(event), call) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

void release_events(device_range r) { events().remove_devices(r); }

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  constexpr unsigned known = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (event == nullptr || (flags & ~known) != 0) return hd::fail(cudaErrorInvalidValue);
  // An interprocess event must not take timings.
  if ((flags & cudaEventInterprocess) != 0 && (flags & cudaEventDisableTiming) == 0)
    return hd::fail(cudaErrorInvalidValue);
  const std::uintptr_t h = hd::events().add({hd::current_device(), flags, false, {}});
  if (h == 0) return hd::fail(cudaErrorMemoryAllocation);
  *event = reinterpret_cast<cudaEvent_t>(h);
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  int stream_device = 0;
  if (cudaError_t e = hd::stream_device(stream, &stream_device)) return hd::fail(e);
  const auto now = hd::event_clock::now();
  bool same_device = false;
  if (!hd::events().modify(hd::handle(event), [&](hd::event_record& r) {
        same_device = r.device == stream_device;
        if (same_device) {
          r.recorded = true;
          r.at = now;
        }
      }))
    return hd::fail(cudaErrorInvalidResourceHandle);
  return same_device ? cudaSuccess : hd::fail(cudaErrorInvalidResourceHandle);
}

// An event never recorded captures no work, so it is complete too.
cudaError_t cudaEventQuery(cudaEvent_t event) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  const auto r = hd::events().find(hd::handle(event));
  if (!r) return hd::fail(cudaErrorInvalidResourceHandle);
  return hd::fail(hd::sticky_error(r->device));
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) { return cudaEventQuery(event); }

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (ms == nullptr) return hd::fail(cudaErrorInvalidValue);
  const auto a = hd::events().find(hd::handle(start));
  const auto b = hd::events().find(hd::handle(end));
  // Both must be live, recorded, of one device and able to take timings.
  const auto timed = [](const std::optional<hd::event_record>& r) {
    return r && r->recorded && (r->flags & cudaEventDisableTiming) == 0;
  };
  if (!timed(a) || !timed(b) || a->device != b->device) return hd::fail(cudaErrorInvalidResourceHandle);
  *ms = std::chrono::duration<float, std::milli>(b->at - a->at).count();
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (!hd::events().remove(hd::handle(event))) return hd::fail(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}
