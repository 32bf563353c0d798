// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which values of one thread's code are the same in every thread of the block (block-
// uniform): those a value kept across a barrier can hold in one slot for the whole block.

#include <llvm/IR/Function.h>

#include <functional>
#include <set>

namespace hostcuda_fission {

/// How an instruction's own value starts the analysis.
enum class origin { follows_operands, divergent, uniform };

/// The divergent values of `f`: everything starts uniform except the sources (thread
/// indices, memory reads, calls: what `origin_of` calls divergent), and divergence spreads
/// through operands, through phis joining the paths of a divergent branch, and out of loops
/// left under a divergent condition. Arguments, constants and what `origin_of` calls
/// uniform (a barrier's outcome) stay uniform.
std::set<const llvm::Value*> divergent_values(llvm::Function& f, const std::function<origin(const llvm::Instruction&)>& origin_of);

}  // namespace hostcuda_fission
