// SPDX-License-Identifier: Apache-2.0
#include "uniformity.hpp"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include <vector>

namespace hostcuda_fission {

using namespace llvm;

std::set<const Value*> divergent_values(Function& f, const std::function<origin(const Instruction&)>& origin_of) {
  std::set<const Value*> divergent, fixed;
  for (Instruction& i : instructions(f)) {
    const origin o = origin_of(i);
    if (o == origin::divergent) divergent.insert(&i);
    if (o == origin::uniform) fixed.insert(&i);
  }
  DominatorTree dt(f);
  PostDominatorTree pdt(f);
  LoopInfo li(dt);
  std::set<const Instruction*> branches_done;
  for (bool changed = true; changed;) {
    changed = false;
    auto mark = [&](const Value* v) { changed |= divergent.insert(v).second; };
    for (Instruction& i : instructions(f)) {
      if (divergent.count(&i) || fixed.count(&i)) continue;
      for (const Value* op : i.operands())
        if (divergent.count(op)) {
          mark(&i);
          break;
        }
    }
    // A divergent branch: the phis where its paths join, up to its post-dominator, differ
    // by thread, and so does what leaves a loop it may exit.
    for (BasicBlock& b : f) {
      Instruction* t = b.getTerminator();
      const Value* cond = nullptr;
      if (auto* br = dyn_cast<BranchInst>(t); br && br->isConditional()) cond = br->getCondition();
      if (auto* sw = dyn_cast<SwitchInst>(t)) cond = sw->getCondition();
      if (cond == nullptr || !divergent.count(cond) || !branches_done.insert(t).second) continue;
      changed = true;
      BasicBlock* join = pdt.getNode(&b) && pdt.getNode(&b)->getIDom() ? pdt.getNode(&b)->getIDom()->getBlock() : nullptr;
      std::set<BasicBlock*> seen;
      std::vector<BasicBlock*> work(succ_begin(&b), succ_end(&b));
      while (!work.empty()) {
        BasicBlock* x = work.back();
        work.pop_back();
        if (!seen.insert(x).second) continue;
        for (PHINode& p : x->phis()) divergent.insert(&p);
        if (x == join) continue;
        for (BasicBlock* s : successors(x)) work.push_back(s);
      }
      for (Loop* l = li.getLoopFor(&b); l != nullptr; l = l->getParentLoop())
        for (BasicBlock* lb : l->blocks())
          for (Instruction& i : *lb)
            for (const User* u : i.users())
              if (auto* ui = dyn_cast<Instruction>(u); ui && !l->contains(ui)) divergent.insert(&i);
    }
  }
  return divergent;
}

}  // namespace hostcuda_fission
