// SPDX-License-Identifier: Apache-2.0
#include "built_ins.hpp"

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

namespace hostcuda_fission {

using namespace llvm;

// Classifies functions, globals and loads by exact mangled name or mangled prefix, so a renamed or
// re-signatured runtime symbol silently becomes none here. Calls go through primitive_of, whose
// null case covers indirect calls. Loads go through thread_index_component, which peels constant
// offsets off the address and asks built_in_of about what remains.
primitive primitive_of(const Function* f) {
  if (f == nullptr) return primitive::none;
  const StringRef n = f->getName();
  if (n == "_Z13__syncthreadsv") return primitive::barrier;
  if (n == "_ZN8hostcuda6detail13block_barrierEi") return primitive::counted_barrier;
  if (n == "_ZN8hostcuda6detail13warp_exchangeEjy") return primitive::warp_exchange;
  if (n == "_ZN8hostcuda6detail12active_lanesEv") return primitive::active_lanes;
  if (n == "_ZN8hostcuda6detail9grid_syncEv") return primitive::grid_barrier;
  if (n.startswith("_ZN8hostcuda13static_sharedI") || n.startswith("_ZN8hostcuda14dynamic_sharedI"))
    return primitive::uniform_call;
  return primitive::none;
}

// Leaves out uniform_call: its result is the same across the block, but no thread waits there.
bool meets(primitive p) {
  return p == primitive::barrier || p == primitive::counted_barrier || p == primitive::warp_exchange ||
         p == primitive::active_lanes || p == primitive::grid_barrier;
}

built_in built_in_of(const Value* v) {
  const auto* g = dyn_cast<GlobalVariable>(v->stripPointerCasts());
  if (g == nullptr) return built_in::none;
  const StringRef n = g->getName();
  if (n == "_ZN8hostcuda15device_builtins9threadIdxE") return built_in::thread_index;
  if (n == "_ZN8hostcuda15device_builtins8blockIdxE" || n == "_ZN8hostcuda15device_builtins8blockDimE" ||
      n == "_ZN8hostcuda15device_builtins7gridDimE" || n == "_ZN8hostcuda6detail14dynamic_sharedE")
    return built_in::block_uniform;
  return built_in::none;
}

std::optional<unsigned> thread_index_component(const LoadInst& load) {
  // Volatile, atomic or differently sized loads are refused, so a wider load spanning two
  // components is never taken for one.
  if (!load.isSimple() || !load.getType()->isIntegerTy(32)) return std::nullopt;
  const DataLayout& dl = load.getModule()->getDataLayout();
  APInt offset(dl.getIndexTypeSizeInBits(load.getPointerOperandType()), 0);
  const Value* base = load.getPointerOperand()->stripAndAccumulateConstantOffsets(dl, offset, true);
  if (built_in_of(base) != built_in::thread_index) return std::nullopt;
  const uint64_t at = offset.getZExtValue();
  // Offset 4 gives component 1 and 8 gives 2; 2 and 12 are refused, as is -4, which zero-extends
  // to a huge value.
  if (at % 4 != 0 || at > 8) return std::nullopt;
  return static_cast<unsigned>(at / 4);
}

bool is_fission_entry(const Function& f) {
  return !f.isDeclaration() && f.getName().startswith("_ZN8hostcuda6detail17run_block_fission");
}

bool is_marker(const Function* f) { return f != nullptr && f->getName() == "hostcuda_fission_marker"; }

}  // namespace hostcuda_fission
