#pragma once
// Private to the host backend: the shared emulator state and its one error recorder.

#include <hostcuda/runtime.hpp>

namespace hostcuda::detail {

/// Records `code` as the calling thread's pending error (unless it is cudaSuccess)
/// and returns it: every failing runtime call goes through here.
cudaError_t fail(cudaError_t code);

/// The error that a fault inside a kernel left behind for the whole process, or
/// cudaSuccess. Once set, every runtime call reports it.
cudaError_t sticky_error();
void set_sticky_error(cudaError_t code);

/// The calling thread's current device, and the number of devices.
int current_device();
int device_count();

/// Forgets all allocations and resets the per-device accounting (used by reset()).
void reset_memory();
void reset_errors();
void reset_devices();
void reset_launch();

/// Drops the allocations of devices >= count.
void drop_devices_from(int count);

}  // namespace hostcuda::detail

namespace hostcuda::detail {

/// cudaSuccess when `stream` may take work (a default stream or a live stream of the
/// current device), otherwise the runtime's code for it.
cudaError_t check_stream(cudaStream_t stream);

}  // namespace hostcuda::detail
