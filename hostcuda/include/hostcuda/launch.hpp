// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: kernel launches. A launch is checked as the runtime checks it; its
/// blocks are then handed out to a pool of CPU workers, each block running wholly on
/// one worker (see device_builtins.hpp for what a kernel sees while it runs).

#include <atomic>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include <hostcuda/device_builtins.hpp>
#include <hostcuda/errors.hpp>
#include <hostcuda/streams.hpp>
#include <hostcuda/vector_types.hpp>
#if defined(HOSTCUDA_FISSION_UNIT)
#include <hostcuda/fission.hpp>
#endif

/// Launch attributes, as the runtime names them. The host backend implements the
/// cooperative one; a launch that carries another is refused with cudaErrorNotSupported.
enum cudaLaunchAttributeID : int {
  cudaLaunchAttributeIgnore = 0,
  cudaLaunchAttributeCooperative = 2,
  cudaLaunchAttributeClusterDimension = 4,
};
struct cudaLaunchAttribute {
  cudaLaunchAttributeID id;
  char pad[8 - sizeof(cudaLaunchAttributeID)];
  union {
    char raw[64];
    int cooperative;
    struct {
      unsigned int x, y, z;
    } clusterDim;
  } val;
};

/// The launch configuration of cudaLaunchKernelEx, with the runtime's fields.
struct cudaLaunchConfig_t {
  dim3 gridDim;                 ///< blocks in the grid
  dim3 blockDim;                ///< threads in a block
  std::size_t dynamicSmemBytes; ///< dynamic shared memory per block, in bytes
  cudaStream_t stream;          ///< stream the launch is issued on
  cudaLaunchAttribute* attrs;   ///< attributes; may be null when numAttrs is 0
  unsigned int numAttrs;        ///< number of attributes in attrs
};

namespace hostcuda {
namespace detail {

/// Where and how a kernel runs: the grid, the block, the dynamic shared memory per block
/// and the stream.
struct launch_shape {
  dim3 grid{1, 1, 1};
  dim3 block{1, 1, 1};
  std::size_t dynamic_shared = 0;
  cudaStream_t stream = nullptr;
  bool cooperative = false;  // every block resident at once, for grid-wide barriers
};

/// Checks a launch as the runtime does (a sticky fault, no device, the stream, the
/// grid and block limits, the dynamic shared memory) and records its error; returns
/// cudaSuccess when the launch may run.
cudaError_t admit_launch(const launch_shape& shape);

/// The same check for a one-dimensional launch on the default stream, whose counts may
/// be out of range of a dim3 (negative, say); true when the launch may run.
bool admit_launch(long long nblocks, long long nthreads);

/// Records the error of a launch refused before its shape is looked at (no kernel, no
/// configuration, attributes) and returns it.
cudaError_t refuse_launch(cudaError_t code);

/// A launch in progress, shared by the workers that run its blocks.
struct grid_run {
  void (*body)(void*);       // runs one emulated thread with the built-in indices set
  void (*plain)(grid_run&);  // runs the worker's current block as a plain loop
  void* ctx;
  dim3 grid, block;
  unsigned threads_per_block;
  std::atomic<int> fault{cudaSuccess};  // the first fault; once set, nothing more starts
  const void* kernel = nullptr;         // the launched function, named in fault reports
  bool memcheck = false;  // memcheck mode: fault reports name the block and the thread

  bool stopped() const { return fault.load(std::memory_order_relaxed) != cudaSuccess; }
  void record_fault(cudaError_t code) {
    int expected = cudaSuccess;
    fault.compare_exchange_strong(expected, code, std::memory_order_relaxed);
  }
};

/// Inside a catch block: records the exception escaping a kernel as the launch's
/// fault, as a trap is on a GPU.
void record_exception(grid_run& run);

/// True once the running block has switched to fibers (a thread reached a barrier or a
/// warp operation): the plain loop then hands the rest of the block to
/// finish_block_on_fibers(), called when the thread on the worker's stack has returned.
inline thread_local bool block_switched_to_fibers = false;
void finish_block_on_fibers();

/// The threads of the worker's current block one after another on its own stack, x
/// fastest; `Call` runs one thread of the kernel. It is instantiated for each kernel, so
/// that a thread costs a single call of the kernel, or none when the launch names the
/// kernel at compile time and the call is inlined. Faults of other workers are looked
/// at between blocks (work_on_blocks), which keeps this loop free of shared loads.
/// `Tracked`: threadIdx is in memory at every thread, for memcheck's fault reports, which
/// read it once the trap has ended the thread. Otherwise it is stored as any variable, and
/// the compiler may keep it in a register while an inlined kernel runs (and vectorise the
/// loop): calls out of the kernel still see it, and only memcheck names a faulting thread.
template <class Call, bool Tracked>
void run_threads_plain(grid_run& run) {
  // Small arguments are copied to this frame once per block, where no store of the kernel
  // can reach them: the compiler then keeps them in registers rather than reloading them
  // after each store to the kernel's output (which may alias the launch's copy).
  constexpr bool local_copy = std::is_trivially_copy_constructible_v<Call> &&
                              std::is_trivially_destructible_v<Call> && sizeof(Call) <= 256;
  std::conditional_t<local_copy, Call, Call&> call = *static_cast<Call*>(run.ctx);
  const dim3 d = run.block;
  // Found once: the block runs wholly on this worker, so the addresses hold throughout.
  std::conditional_t<Tracked, volatile uint3, uint3>& stored = threadIdx;
  const bool& switched = block_switched_to_fibers;
  for (unsigned z = 0; z < d.z; ++z)
    for (unsigned y = 0; y < d.y; ++y) {
      stored.z = z;  // a kernel cannot write the built-ins, so they are stored only on change
      stored.y = y;
      for (unsigned x = 0; x < d.x; ++x) {
        stored.x = x;
        try {
          call();
        } catch (...) {
          record_exception(run);
          if (switched) finish_block_on_fibers();  // unwinds the threads still waiting
          return;
        }
        if (switched) {
          finish_block_on_fibers();
          return;
        }
      }
    }
}

/// The worker's current block as a plain loop that switches to fibers at the first barrier.
template <class Call>
void run_block_plain(grid_run& run) {
  if (run.memcheck) {
    run_threads_plain<Call, true>(run);
  } else {
    run_threads_plain<Call, false>(run);
  }
}

/// One emulated thread's call of the kernel with the launch's arguments: each call
/// passes the kernel its own by-value copies of them, as on a GPU.
template <class Kernel, class... P>
struct kernel_call {
  Kernel kernel;
  std::tuple<P...> params;
  void operator()() { std::apply(kernel, params); }
};

/// A kernel named at compile time: calls of it are direct and can be inlined.
template <auto Kernel>
struct static_kernel {
  template <class... P>
  void operator()(P&... params) const {
    Kernel(params...);
  }
};

#if defined(HOSTCUDA_FISSION_UNIT)
/// The worker's current block through the kernel's fissioned form: loops over its threads
/// between barriers, on the worker's own stack. An exception escaping the kernel is the
/// launch's fault, as in run_block_plain. A barrier the pass could not see (in a function
/// of another unit) would have switched the block to fibers midway: the block's results are
/// then lost, and the launch fails.
template <class Call>
void run_block_fissioned(grid_run& run) {
  Call& call = *static_cast<Call*>(run.ctx);
  try {
    run_block_fission(call, fission_frame{run.block, fission_tracks_threads(), false});
  } catch (...) {
    record_exception(run);
  }
  if (block_switched_to_fibers) {
    finish_block_on_fibers();
    run.record_fault(cudaErrorLaunchFailure);
  }
}

/// How a launch runs its blocks: fissioned when the pass split the kernel (asked once per
/// kernel, with the first launch's call), fission is on and the launch is not cooperative
/// (whose grid-wide barriers live in the runtime, out of the pass's sight); else as a
/// plain loop that switches to fibers at the first barrier.
template <class Call>
void (*block_runner(Call& call, const launch_shape& shape, const void* kernel))(grid_run&) {
  static const char* const why = fission_probed(kernel, run_block_fission(call, fission_frame{dim3(1, 1, 1), false, true}));
  if (why == nullptr && !shape.cooperative && fission_on()) return run_block_fissioned<Call>;
  return run_block_plain<Call>;
}
/// A kernel passed as a function pointer that its unit did not enter with a named launch
/// (run_kernel): one call type serves every kernel of its signature, so there is nothing
/// to probe.
template <class R, class... Q, class... P>
void (*block_runner(kernel_call<R (*)(Q...), P...>&, const launch_shape&, const void* kernel))(grid_run&) {
  fission_probed(kernel, "launched through a function pointer, and its unit did not enter it in the table of kernels");
  return run_block_plain<kernel_call<R (*)(Q...), P...>>;
}
#else
/// How a launch runs its blocks: as a plain loop that switches to fibers at the first
/// barrier (this unit was not compiled with the fission pass).
template <class Call>
void (*block_runner(Call&, const launch_shape&, const void*))(grid_run&) {
  return run_block_plain<Call>;
}
#endif

/// Runs every thread of an admitted launch, with the built-in indices set: `plain`
/// runs a block's threads as a plain loop, `body(ctx)` one thread once the block has
/// switched to fibers. A fault inside the kernel stops the launch and leaves the sticky
/// error a trap would. `kernel` is the launched function, which fault reports name.
void run_grid(const launch_shape& shape, void (*body)(void*), void (*plain)(grid_run&), void* ctx,
              const void* kernel);

/// Runs an admitted launch of the kernel at `address`, one call of `c` per thread.
template <class Call>
void run_call(const launch_shape& shape, Call& c, const void* address) {
  run_grid(shape, [](void* p) { (*static_cast<Call*>(p))(); }, block_runner(c, shape, address), &c, address);
}

/// The launch of a kernel named at compile time from the arguments of a launch that passed
/// it by pointer (`params`: its std::tuple of the kernel's parameter types).
using named_launch = void (*)(const launch_shape& shape, void* params);
/// The named launch of the kernel at `kernel`, which the kernel's own unit entered in the
/// table of kernels (kernel_table.hpp), or null.
named_launch named_launch_of(const void* kernel);

/// Checks and runs `kernel` (a function pointer or a static_kernel) of signature
/// `function` with `args`; the launch is complete when this returns.
template <class Kernel, class... P, class... A>
void run_kernel(const launch_shape& shape, Kernel kernel, void (*function)(P...), A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "wrong number of kernel arguments");
  using call = kernel_call<Kernel, std::decay_t<P>...>;
  call c{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
  const void* address = reinterpret_cast<const void*>(function);
  if constexpr (std::is_pointer_v<Kernel>) {
    // A kernel passed by pointer runs as the launches that name it do, where its call
    // inlines into the loop over a block's threads and its fissioned form can be chosen.
    if (const named_launch named = named_launch_of(address)) {
      named(shape, &c.params);
      return;
    }
  }
  run_call(shape, c, address);
}

/// The named launch of `Kernel`, of type void(P...): the call type of launch<Kernel>.
template <auto Kernel, class... P>
void run_named(const launch_shape& shape, void* params) {
  using arguments = std::tuple<std::decay_t<P>...>;
  kernel_call<static_kernel<Kernel>, std::decay_t<P>...> c{{}, std::move(*static_cast<arguments*>(params))};
  run_call(shape, c, reinterpret_cast<const void*>(Kernel));
}
template <auto Kernel, class... P>
constexpr named_launch named_launch_for(void (*)(P...)) {
  return &run_named<Kernel, P...>;
}

/// The one-dimensional shape of a launch on the default stream whose counts admit_launch
/// has accepted.
inline launch_shape linear_shape(long long nblocks, long long nthreads) {
  return launch_shape{dim3(static_cast<unsigned>(nblocks)), dim3(static_cast<unsigned>(nthreads))};
}

}  // namespace detail

/// Launches `kernel` on `nblocks` blocks of `nthreads` threads (one-dimensional) on the
/// default stream.
template <class... P, class... A>
void launch(void (*kernel)(P...), long long nblocks, long long nthreads, A&&... args) {
  if (!detail::admit_launch(nblocks, nthreads)) return;
  detail::run_kernel(detail::linear_shape(nblocks, nthreads), kernel, kernel, std::forward<A>(args)...);
}

/// Launches `kernel` with a full launch shape (three-dimensional grid and block,
/// dynamic shared memory, stream); returns the launch's error, which stays pending.
template <class... P, class... A>
cudaError_t launch(const detail::launch_shape& shape, void (*kernel)(P...), A&&... args) {
  if (kernel == nullptr) return detail::refuse_launch(cudaErrorInvalidDeviceFunction);
  if (cudaError_t e = detail::admit_launch(shape)) return e;
  detail::run_kernel(shape, kernel, kernel, std::forward<A>(args)...);
  return cudaSuccess;
}

/// The same two launches with the kernel named at compile time (launch<saxpy>(...)):
/// the loop over a block's threads then calls it directly and can inline it.
template <auto Kernel, class... A>
void launch(long long nblocks, long long nthreads, A&&... args) {
  if (!detail::admit_launch(nblocks, nthreads)) return;
  detail::run_kernel(detail::linear_shape(nblocks, nthreads), detail::static_kernel<Kernel>{}, Kernel,
                     std::forward<A>(args)...);
}
template <auto Kernel, class... A>
cudaError_t launch(const detail::launch_shape& shape, A&&... args) {
  if (cudaError_t e = detail::admit_launch(shape)) return e;
  detail::run_kernel(shape, detail::static_kernel<Kernel>{}, Kernel, std::forward<A>(args)...);
  return cudaSuccess;
}

}  // namespace hostcuda

/// The runtime's C++ launch with a configuration: `config->gridDim` blocks of
/// `config->blockDim` threads with `config->dynamicSmemBytes` of dynamic shared memory on
/// `config->stream`. Returns the launch's error (a fault inside the kernel shows up as
/// the sticky error of later calls, as on a GPU).
template <class... ExpTypes, class... ActTypes>
cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(ExpTypes...),
                               ActTypes&&... args) {
  static_assert(sizeof...(ExpTypes) == sizeof...(ActTypes), "wrong number of kernel arguments");
  if (config == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidValue);
  hostcuda::detail::launch_shape shape{config->gridDim, config->blockDim, config->dynamicSmemBytes, config->stream};
  if (config->numAttrs > 0) {
    if (config->attrs == nullptr) return hostcuda::detail::refuse_launch(cudaErrorInvalidValue);
    for (unsigned k = 0; k < config->numAttrs; ++k) {
      if (config->attrs[k].id == cudaLaunchAttributeCooperative)
        shape.cooperative = config->attrs[k].val.cooperative != 0;
      else if (config->attrs[k].id != cudaLaunchAttributeIgnore)
        return hostcuda::detail::refuse_launch(cudaErrorNotSupported);
    }
  }
  return hostcuda::launch(shape, kernel, std::forward<ActTypes>(args)...);
}
