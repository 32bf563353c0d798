// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the state its files share, and its one error recorder.

#include <climits>
#include <cstddef>

#include <hostcuda/runtime.hpp>

namespace hostcuda::detail {

/// Records `code` as the calling thread's pending error (unless it is cudaSuccess)
/// and returns it: every failing runtime call goes through here.
cudaError_t fail(cudaError_t code);
/// Forgets the calling thread's pending error (cudaDeviceReset).
void clear_pending_error();

/// The fault a kernel left in a device's context, or cudaSuccess. A GPU loses only the
/// faulting device's context: calls made while that device is current report the fault
/// until the device is reset; other devices keep working.
cudaError_t sticky_error(int device);
/// The sticky fault of the calling thread's current device.
cudaError_t sticky_error();
/// Leaves `code` as the sticky fault of `device` (a first fault stays) and pending on
/// the calling thread.
void set_sticky_error(int device, cudaError_t code);
/// The same on the calling thread's current device: what a fault inside a launch does.
void set_sticky_error(cudaError_t code);

/// Notes that the process uses the runtime: a child it forks from now on gets
/// cudaErrorInitializationError from every call.
void note_runtime_use();
/// True in such a child.
bool forked_child();
/// What a call reports before anything else: cudaErrorInitializationError in such a
/// child, otherwise cudaSuccess.
inline cudaError_t process_status() { return forked_child() ? cudaErrorInitializationError : cudaSuccess; }

/// The kinds of memory in the allocation table: the first three are allocated by the
/// backend, registered memory is the caller's host memory, recorded by cudaHostRegister.
/// A symbol is a `__device__` or `__constant__` variable whose address a program took
/// with cudaGetSymbolAddress, recorded so that copies accept that address as device memory.
enum class memory_kind { device = 0, pinned = 1, managed = 2, registered = 3, symbol = 4 };
/// Records the symbol [address, address + size) for the current device (once).
cudaError_t record_symbol(void* address, std::size_t size);

/// Allocates `size` (>= 1) bytes of device memory on the current device. Records nothing.
cudaError_t allocate_device(void** out, std::size_t size);

/// Checks a copy of `count` bytes as `kind` says, as cudaMemcpy does: each end inside
/// one allocation of a kind the copy's direction allows (or, for a host end, outside every
/// allocation), and no sticky fault on their devices. A misuse is reported in memcheck
/// mode, naming `call`. Every copying call checks its ranges through here.
cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                       const char* call = __builtin_FUNCTION());
/// The same for ends of different lengths: the spans, first byte to last, of 2-D and 3-D
/// regions (both >= 1; the kind is valid).
cudaError_t check_copy(void* dst, std::size_t dst_span, const void* src, std::size_t src_span, cudaMemcpyKind kind,
                       const char* call = __builtin_FUNCTION());
/// The same for a fill of `count` bytes at `dst`, which must lie in one allocation.
cudaError_t check_fill(void* dst, std::size_t count, const char* call = __builtin_FUNCTION());

/// A device's memory capacity in bytes.
std::size_t device_capacity(int device);

/// The calling thread's current device, and the number of devices.
int current_device();
int device_count();

/// What a call that works in the current device's context reports before anything
/// else: cudaErrorNoDevice without devices, cudaErrorInvalidDevice when the thread's
/// current device no longer exists (the count shrank, or another thread reset the
/// backend), the device's sticky fault, or cudaSuccess.
cudaError_t context_status();

/// The devices [first, last): one for cudaDeviceReset, all beyond the new count when
/// the count shrinks.
struct device_range {
  int first;
  int last;
  bool contains(int device) const { return device >= first && device < last; }
};
inline constexpr device_range all_devices{0, INT_MAX};

/// Rows of a pitched 2-D texture resource start at multiples of this: the devices'
/// texturePitchAlignment, as on the GPUs of compute capability 7.5.
inline constexpr std::size_t texture_pitch_alignment = 32;

/// Each frees what the devices of `r` own in its part of the backend.
void release_memory(device_range r);
void release_streams(device_range r);
void release_events(device_range r);
void release_sticky_errors(device_range r);
void release_textures(device_range r);
void release_surfaces(device_range r);
void release_arrays(device_range r);
/// All of the above, and the devices' flags and cache preferences: the devices of `r` start afresh.
void release_devices(device_range r);

/// The device whose kernel the calling worker runs (set for each launch's workers).
inline thread_local int kernel_device = 0;
/// The device heap's limit on `device`, and its change (refused once a kernel has used the heap).
std::size_t heap_limit(int device);
cudaError_t set_heap_limit(int device, std::size_t bytes);
/// Frees the device heaps of the devices of `r` and restores their limits.
void release_device_heaps(device_range r);
/// Forgets the peer access that the devices of `r` enabled or were given.
void release_peer_access(device_range r);
/// Makes the driver API uninitialised again (hostcuda::reset()).
void reset_driver();

/// Restore the initial state of each part (used by hostcuda::reset()).
void reset_memory();
void reset_errors();
void reset_devices();
void reset_launch();

}  // namespace hostcuda::detail

namespace hostcuda::detail {

/// cudaSuccess when a launch may use `stream`: a default stream (0, cudaStreamLegacy,
/// cudaStreamPerThread) or a live stream of the current device; otherwise
/// cudaErrorInvalidResourceHandle. Records nothing: the launch reports it.
cudaError_t check_stream(cudaStream_t stream, const char* call = __builtin_FUNCTION());

/// cudaSuccess for a default stream or a live stream of any device (a copy or a fill
/// may be issued to another device's stream), otherwise cudaErrorInvalidResourceHandle.
cudaError_t check_stream_handle(cudaStream_t stream, const char* call = __builtin_FUNCTION());

/// The device a stream belongs to (the current device for the default streams), or
/// cudaErrorInvalidResourceHandle.
cudaError_t stream_device(cudaStream_t stream, int* device, const char* call = __builtin_FUNCTION());

/// cudaSuccess for a live event, otherwise cudaErrorInvalidResourceHandle.
/// (These checks name `call`, the runtime call they serve, in memcheck's line on a misuse.)
cudaError_t check_event(cudaEvent_t event, const char* call = __builtin_FUNCTION());

}  // namespace hostcuda::detail
