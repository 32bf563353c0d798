// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the fission pass recognises in a kernel's code: the host backend's block barriers,
// warp operations, thread index and block-uniform built-ins, by their mangled names.

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include <optional>

namespace hostcuda_fission {

/// The kind of a call the pass treats as a primitive (never inlined).
enum class primitive {
  none,
  barrier,         // __syncthreads()
  counted_barrier, // block_barrier(int predicate) -> {count, participants}
  warp_exchange,   // warp_exchange(mask, value) -> {values, members, lane}, returned as {ptr, i64}
  active_lanes,    // active_lanes()
  grid_barrier,    // grid_sync(): the runtime's, across every block of a cooperative launch
  uniform_call,    // static_shared<T, Site>(Site), dynamic_shared<T>(): block-uniform results
};

/// What `f` is to the pass (none for null or ordinary functions).
primitive primitive_of(const llvm::Function* f);
inline primitive primitive_of(const llvm::CallBase& call) { return primitive_of(call.getCalledFunction()); }

/// True for the block barriers and warp operations, where a block's threads meet.
bool meets(primitive p);

/// The thread-local built-in the global `g` is (threadIdx, or a block-uniform one).
enum class built_in { none, thread_index, block_uniform };
built_in built_in_of(const llvm::Value* v);

/// The thread-index component (0: x, 1: y, 2: z) a load of `load` reads, when it reads
/// exactly one 32-bit component of threadIdx.
std::optional<unsigned> thread_index_component(const llvm::LoadInst& load);

/// The functions run_block_fission<Call> instantiates, which the pass rewrites.
bool is_fission_entry(const llvm::Function& f);

/// The runtime's marker of one thread's code in run_block_fission.
bool is_marker(const llvm::Function* f);

}  // namespace hostcuda_fission
