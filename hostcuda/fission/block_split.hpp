// SPDX-License-Identifier: Apache-2.0
#pragma once
// The split of one thread's code at its block barriers into regions, each emitted as
// nested z/y/x loops over the block's threads.

#include <llvm/IR/Function.h>

#include <string>

namespace hostcuda_fission {

/// Rewrites `entry` (a run_block_fission instantiation whose thread's code is inlined) into
/// loops over the block's threads between barriers, returning null; or returns why it
/// cannot (then `entry` is left for the caller to replace).
std::string split_block(llvm::Function& entry);

}  // namespace hostcuda_fission
