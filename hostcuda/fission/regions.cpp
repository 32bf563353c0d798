// SPDX-License-Identifier: Apache-2.0
// The regions of a thread's code: from its start or the block after a barrier up to the
// next barrier; in a region with warp operations, its pieces between them.
#include "splitter.hpp"

#include "built_ins.hpp"
#include "thread_index_readers.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/SSAUpdater.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace hostcuda_fission {

void splitter::find_regions() {
  thread_index_readers readers(m_);
  std::vector<BasicBlock*> starts{thread_entry_};
  region_after_.assign(barriers_.size(), 0);
  for (unsigned i = 0; i < barriers_.size(); ++i)
    if (!barriers_[i].warp) {
      region_after_[i] = starts.size();
      starts.push_back(barriers_[i].block->getSingleSuccessor());
    }
  for (BasicBlock* start : starts) {
    region r;
    std::set<BasicBlock*> all;
    std::map<unsigned, unsigned> piece_after;  // warp operation -> the piece after it
    piece first;
    first.start = start;
    r.pieces.push_back(first);
    for (unsigned k = 0; k < r.pieces.size(); ++k) {
      std::set<BasicBlock*> in;
      std::vector<BasicBlock*> work{r.pieces[k].start};
      while (!work.empty()) {
        BasicBlock* b = work.back();
        work.pop_back();
        if (auto it = barrier_index_.find(b); it != barrier_index_.end()) {
          const unsigned i = it->second;
          if (!barriers_[i].warp) {
            r.pieces[k].barriers.insert(i);
            r.barriers.insert(i);
          } else {
            r.pieces[k].sites.insert(i);
            r.warp = true;
            if (piece_after.try_emplace(i, r.pieces.size()).second) {
              piece next;
              next.start = b->getSingleSuccessor();
              next.after_site = static_cast<int>(i);
              r.pieces.push_back(next);
            }
          }
          continue;
        }
        if (!in.insert(b).second) continue;
        r.pieces[k].blocks.push_back(b);
        if (all.insert(b).second) r.blocks.push_back(b);
        if (isa<ReturnInst>(b->getTerminator())) r.returns = true;
        for (Instruction& i : *b)
          if (auto* call = dyn_cast<CallBase>(&i)) {
            if (call->getCalledFunction() != index_fn_ && primitive_of(*call) == primitive::none &&
                readers.may_read(*call))
              r.calls_out = true;
          }
        for (BasicBlock* s : successors(b)) work.push_back(s);
      }
    }
    if (r.warp) warp_blocks_.insert(r.blocks.begin(), r.blocks.end());
    regions_.push_back(std::move(r));
  }
}

// Whether some threads of the block may return in `r` while others go on to a barrier:
// a divergent branch of the region from which both are reachable.
bool splitter::threads_may_part(const region& r) const {
  if (!r.returns || (r.barriers.empty() && !r.warp)) return false;
  const std::set<BasicBlock*> in(r.blocks.begin(), r.blocks.end());
  for (BasicBlock* b : r.blocks) {
    auto* br = dyn_cast<BranchInst>(b->getTerminator());
    auto* sw = dyn_cast<SwitchInst>(b->getTerminator());
    const Value* cond = br && br->isConditional() ? br->getCondition() : sw ? sw->getCondition() : nullptr;
    if (cond == nullptr || !divergent_.count(cond)) continue;
    bool returns = false, meets = false;
    std::set<BasicBlock*> seen;
    std::vector<BasicBlock*> work{b};
    while (!work.empty()) {
      BasicBlock* x = work.back();
      work.pop_back();
      if (barrier_index_.count(x)) meets = true;
      if (!in.count(x) || !seen.insert(x).second) continue;
      if (isa<ReturnInst>(x->getTerminator())) returns = true;
      for (BasicBlock* s : successors(x)) work.push_back(s);
    }
    if (returns && meets) return true;
  }
  return false;
}

BasicBlock* splitter::piece_entry(region_copy& rc) {
  return cast<BasicBlock>(&*rc.vm[regions_[rc.region].pieces[rc.piece].start]);
}

// A value that rc's piece defines again in a loop that stays inside the piece (a counter
// whose barrier some iterations skip): at `at`, which the clone does not dominate, the
// thread holds either the value it entered the piece with or what the clone made in an
// earlier iteration; phis over the piece's own blocks join the two.
Value* splitter::reaching_value(Instruction* orig, Instruction* clone, Instruction* at, region_copy& rc) {
  std::unique_ptr<SSAUpdater>& ssa = reaching_[{&rc, orig}];
  if (ssa == nullptr) {
    ssa = std::make_unique<SSAUpdater>();
    ssa->Initialize(orig->getType(), orig->getName());
    BasicBlock* entry = piece_entry(rc);
    ssa->AddAvailableValue(entry, clone->getParent() == entry ? clone : arriving(orig, &*entry->getFirstInsertionPt(), rc));
    if (clone->getParent() != entry) ssa->AddAvailableValue(clone->getParent(), clone);
  }
  return ssa->GetValueInMiddleOfBlock(at->getParent());
}

}  // namespace hostcuda_fission
