// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the hook through which a barrier kernel runs as loops over its block's
/// threads between barriers (loop fission) instead of one fiber per thread. The hook
/// exists only in units that clang compiles with the fission pass (HOSTCUDA_FISSION_UNIT,
/// set by the CUDA pipeline); the pass replaces the body of run_block_fission for each
/// kernel it can split, and every other kernel keeps the fibers. The runtime's side is
/// declared for every unit (hostcuda/src/fission.cpp).

#include <cstddef>

#include <hostcuda/vector_types.hpp>

/// False at run time: it marks, for the fission pass, the code of one thread.
extern "C" bool hostcuda_fission_marker();
/// Storage of the calling worker for values kept across barriers: at least `bytes`, aligned
/// to 64 bytes, valid until the worker's next call. It never returns null: when the storage
/// cannot be had it throws, and the launch fails with cudaErrorLaunchOutOfResources.
extern "C" void* hostcuda_fission_scratch(std::size_t bytes);

namespace hostcuda::detail {

/// True when launches run fissioned blocks (HOSTCUDA_FISSION, hostcuda::set_fission).
bool fission_on();
/// True when a fissioned block must keep threadIdx current at every thread step: in
/// memcheck mode, whose fault reports name the thread.
bool fission_tracks_threads();
/// Takes note of the probe of a kernel (`why`: null when it runs fissioned, else the
/// reason it does not), printed once per kernel under HOSTCUDA_FISSION=report; returns `why`.
const char* fission_probed(const void* kernel, const char* why);

}  // namespace hostcuda::detail

#if defined(HOSTCUDA_FISSION_UNIT)

namespace hostcuda::detail {

/// What a fissioned block needs besides the kernel's own arguments.
struct fission_frame {
  dim3 block;          ///< the launch's blockDim
  bool track_threads;  ///< store threadIdx at each thread step, for memcheck and fault reports
  bool probe;          ///< only return whether the block runs fissioned, running nothing
};
// The fission pass reads the flags at these byte offsets (hostcuda/fission/block_split.cpp).
static_assert(offsetof(fission_frame, track_threads) == 12 && offsetof(fission_frame, probe) == 13,
              "the fission pass's frame offsets");

/// Runs every thread of the worker's current block, whose indices, shape and shared memory
/// the runtime has set up; returns null, or why the kernel cannot run this way (then it has
/// run nothing). The fission pass replaces this body: `call()` is one thread's code.
template <class Call>
[[gnu::noinline]] const char* run_block_fission(Call& call, const fission_frame&) {
  if (hostcuda_fission_marker()) call();
  return "its unit was compiled without the fission pass";
}

}  // namespace hostcuda::detail

#endif
