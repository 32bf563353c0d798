// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// Host backend control API: shapes the emulated machine and injects failures so that
/// tests can drive every allocation- and copy-failure path. Not part of the CUDA runtime.

#include <cstddef>

namespace hostcuda {

/// Restores the initial state: frees every allocation, stream and event, one device of
/// the default capacity, no injected failures, no pending or sticky error, device 0
/// current on the calling thread, the default worker count, fiber stack size and fission
/// setting. Another thread whose current device no longer exists gets
/// cudaErrorInvalidDevice until it sets one.
void reset();

/// Sets the number of emulated devices (0 or more; with 0 every device call fails
/// with cudaErrorNoDevice). Devices beyond the new count lose their allocations,
/// streams, events and faults.
void set_device_count(int count);

/// Sets the memory capacity of one device, in bytes. A capacity below what is in use
/// leaves nothing free.
void set_device_capacity(int device, std::size_t bytes);

/// The capacity each device has after reset(): half the machine's physical memory.
std::size_t default_device_capacity();

/// Bytes of device and managed memory allocated on a device, and the number of live
/// allocations of every kind (pinned memory included) in all.
///@{
std::size_t bytes_in_use(int device);
std::size_t live_allocations();
///@}

/// Makes the k-th next cudaMalloc (k >= 1) fail with cudaErrorMemoryAllocation;
/// 0 disarms it.
void fail_nth_malloc(int k);

/// Makes the k-th next cudaMemcpy (k >= 1) fail with cudaErrorInvalidValue, copying
/// nothing; 0 disarms it.
void fail_nth_memcpy(int k);

/// The most CPU threads that run one launch, whatever the setting or OMP_NUM_THREADS.
inline constexpr int max_worker_count = 1024;

/// Number of CPU threads that run kernels; 0 (the default) means what OpenMP would use:
/// OMP_NUM_THREADS when it is set, otherwise one per core. A negative count is 0, one
/// above max_worker_count is capped to it. A launch uses at most one per block, and
/// fewer when its work is small; a tiny one runs on the calling thread.
///@{
void set_worker_count(int workers);
int worker_count();
///@}

/// Memcheck mode, also turned on by HOSTCUDA_MEMCHECK=1 in the environment: guarded
/// allocations, freed ones kept inaccessible for a while, a line on standard error for
/// each fault and leak, and exit status 86 when anything was found. It applies to the
/// allocations made while it is on. It stays off under AddressSanitizer.
///@{
void set_memcheck(bool on);
bool memcheck();
///@}

/// The faults and leaks memcheck reported since the last call, which clears the count:
/// a test that faults on purpose takes its findings, so that they set no exit status.
std::size_t take_memcheck_findings();

/// True where a memory fault in a kernel becomes cudaErrorIllegalAddress; false in
/// builds that leave such faults to AddressSanitizer, which ends the process on them.
bool traps_kernel_faults();

/// Stack size of each emulated thread of a block that waits at a barrier or a warp
/// operation (its fiber): 128 KiB unless HOSTCUDA_FIBER_STACK_SIZE (decimal bytes, or
/// with a K or M suffix; any other text is ignored) says otherwise; 0 restores that
/// default. Rounded up to whole pages; a size below 16 KiB is raised to it, one above
/// 64 MiB (SIZE_MAX, say) is capped to it. An inaccessible megabyte below each stack
/// turns an overflow into a memory fault at once. fiber_stack_size() is the size used.
///@{
void set_fiber_stack_size(std::size_t bytes);
std::size_t fiber_stack_size();
///@}

/// Fissioned blocks: a barrier kernel compiled with the fission pass runs each block as
/// loops over its threads between barriers instead of one fiber per thread. On unless
/// HOSTCUDA_FISSION=0 (HOSTCUDA_FISSION=report also prints, once per kernel, whether it
/// runs fissioned and why not); set_fission overrides the environment until reset().
/// Kernels of units compiled without the pass run on fibers either way.
///@{
void set_fission(bool on);
bool fission();
///@}

}  // namespace hostcuda
