// SPDX-License-Identifier: Apache-2.0
// A region emitted as canonical nested z/y/x loops over the block's threads, its blocks
// cloned into the innermost loop.
#include "splitter.hpp"

#include "built_ins.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace hostcuda_fission {

// Clones the blocks of rc's piece, their thread indices rc.index; a thread's return and
// its edges into a meeting point end its step at `latch`.
void splitter::clone_piece(region_copy& rc, BasicBlock* latch, const std::string& tag) {
  const piece& pc = regions_[rc.region].pieces[rc.piece];
  for (BasicBlock* b : pc.blocks) {
    BasicBlock* c = CloneBasicBlock(b, rc.vm, tag, &f_);
    c->moveBefore(latch);
    rc.vm[b] = c;
    rc.clones.push_back(c);
  }
  for (BasicBlock* c : rc.clones)
    for (Instruction& i : *c) RemapInstruction(&i, rc.vm, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
  std::set<BasicBlock*> clone_set(rc.clones.begin(), rc.clones.end());
  for (BasicBlock* c : rc.clones) {
    for (PHINode& p : c->phis())
      for (int k = static_cast<int>(p.getNumIncomingValues()) - 1; k >= 0; --k)
        if (!clone_set.count(p.getIncomingBlock(k))) p.removeIncomingValue(k, false);
    for (Instruction& i : make_early_inc_range(*c))
      if (const int k = index_component(&i); k >= 0) {
        i.replaceAllUsesWith(rc.index[k]);
        i.eraseFromParent();
      }
    Instruction* term = c->getTerminator();
    if (isa<ReturnInst>(term)) {
      IRBuilder<> e(term);
      if (needs_exit_flags_) e.CreateStore(e.getInt8(1), e.CreateInBoundsGEP(e.getInt8Ty(), exited_, rc.index[3]));
      e.CreateBr(latch);
      term->eraseFromParent();
      continue;
    }
    for (unsigned s = 0; s < term->getNumSuccessors(); ++s) {
      auto it = barrier_index_.find(term->getSuccessor(s));
      if (it == barrier_index_.end()) continue;
      BasicBlock* to = BasicBlock::Create(ctx_, "to.meeting" + std::to_string(it->second) + tag, &f_, latch);
      IRBuilder<> e(to);
      e.CreateStore(e.getInt32(it->second + 1), barriers_[it->second].warp ? warp_next_ : next_);
      if (loop_end_of_.count(it->second)) e.CreateStore(e.getInt8(1), going_on_);
      if (loop_ends_.count(it->second)) e.CreateStore(e.getInt8(1), e.CreateInBoundsGEP(e.getInt8Ty(), waiting_, rc.index[3]));
      e.CreateBr(latch);  // a predicate or a posted value is added here once values are in place
      term->setSuccessor(s, to);
      rc.to_barrier.emplace_back(to, it->second);
    }
  }
}

void splitter::enter_piece(region_copy& rc, BasicBlock* latch, const std::string& tag, IRBuilder<>& b) {
  clone_piece(rc, latch, tag);
  BasicBlock* body = cast<BasicBlock>(rc.vm[regions_[rc.region].pieces[rc.piece].start]);
  const bool waits = iteration_regions_.count(rc.region) > 0;
  if (!needs_exit_flags_ && !waits) {
    b.CreateBr(body);
    return;
  }
  // A thread that returned before the others meet skips the rest of the block's pieces;
  // one done with a loop whose trip count differs by thread skips its further iterations.
  Value* gone = b.getInt8(0);
  if (needs_exit_flags_) gone = b.CreateLoad(b.getInt8Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), exited_, rc.index[3]));
  if (waits) gone = b.CreateOr(gone, b.CreateLoad(b.getInt8Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), waiting_, rc.index[3])));
  b.CreateCondBr(b.CreateICmpNE(gone, b.getInt8(0)), latch, body);
}

void splitter::build_copy(region_copy& rc) {
  const region& r = regions_[rc.region];
  const std::string tag = ".r" + std::to_string(rc.region) + (rc.tracked ? "t" : "");
  rc.pre = BasicBlock::Create(ctx_, "threads" + tag, &f_, exit_);
  BasicBlock* zh = BasicBlock::Create(ctx_, "z" + tag, &f_, exit_);
  BasicBlock* yh = BasicBlock::Create(ctx_, "y" + tag, &f_, exit_);
  BasicBlock* xh = BasicBlock::Create(ctx_, "x" + tag, &f_, exit_);
  BasicBlock* xl = BasicBlock::Create(ctx_, "x.next" + tag, &f_, exit_);
  BasicBlock* yl = BasicBlock::Create(ctx_, "y.next" + tag, &f_, exit_);
  BasicBlock* zl = BasicBlock::Create(ctx_, "z.next" + tag, &f_, exit_);
  BasicBlock* dispatch = rc.dispatch = BasicBlock::Create(ctx_, "dispatch" + tag, &f_, exit_);

  IRBuilder<> b(rc.pre);
  b.CreateStore(b.getInt32(0), next_);
  b.CreateBr(zh);
  b.SetInsertPoint(zh);
  PHINode* z = b.CreatePHI(i32_, 2, "tz");
  // Volatile: LLVM would otherwise sink the stores past the thread's accesses of other types
  // (no alias by type), and a fault report would name the loop's last thread.
  if (rc.tracked) b.CreateStore(z, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 2), true);
  b.CreateBr(yh);
  b.SetInsertPoint(yh);
  PHINode* y = b.CreatePHI(i32_, 2, "ty");
  if (rc.tracked) b.CreateStore(y, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 1), true);
  Value* row = b.CreateNUWMul(b.CreateNUWAdd(b.CreateNUWMul(z, dims_[1]), y), dims_[0], "row");
  b.CreateBr(xh);
  b.SetInsertPoint(xh);
  PHINode* x = b.CreatePHI(i32_, 2, "tx");
  Value* t = b.CreateNUWAdd(row, x, "t");
  rc.index[0] = x, rc.index[1] = y, rc.index[2] = z, rc.index[3] = t;
  if (rc.tracked) b.CreateStore(x, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 0), true);
  enter_piece(rc, xl, tag, b);

  b.SetInsertPoint(xl);
  Value* x1 = b.CreateNUWAdd(x, b.getInt32(1));
  BranchInst* x_latch = b.CreateCondBr(b.CreateICmpULT(x1, dims_[0]), xh, yl);
  // Rows are short (16 or 32 threads of a 2-D block): vectors of one register each, not
  // interleaved, so that a row of 16 floats still takes the vector loop.
  MDNode* once = MDNode::get(ctx_, {MDString::get(ctx_, "llvm.loop.interleave.count"), ConstantAsMetadata::get(b.getInt32(1))});
  MDNode* loop_id = MDNode::getDistinct(ctx_, {nullptr, once});
  loop_id->replaceOperandWith(0, loop_id);
  x_latch->setMetadata(LLVMContext::MD_loop, loop_id);
  b.SetInsertPoint(yl);
  Value* y1 = b.CreateNUWAdd(y, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(y1, dims_[1]), yh, zl);
  b.SetInsertPoint(zl);
  Value* z1 = b.CreateNUWAdd(z, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(z1, dims_[2]), zh, dispatch);
  z->addIncoming(b.getInt32(0), rc.pre), z->addIncoming(z1, zl);
  y->addIncoming(b.getInt32(0), zh), y->addIncoming(y1, yl);
  x->addIncoming(b.getInt32(0), yh), x->addIncoming(x1, xl);
  b.SetInsertPoint(dispatch);
  // The dispatch's targets are filled in by build_dispatch.
  b.CreateSwitch(b.CreateLoad(i32_, next_), exit_, r.barriers.size());
}


}  // namespace hostcuda_fission
