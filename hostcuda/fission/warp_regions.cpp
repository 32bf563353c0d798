// SPDX-License-Identifier: Apache-2.0
// A region with warp operations emitted as a loop over the block's warps, each warp's
// pieces in turn as loops over its lanes.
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

// A region with warp operations: its warps one after another, and for each, its pieces in
// turn, each a loop over the warp's lanes; after each piece the lanes' warp operation
// completes (its outcome for the next piece, the posted row switched) and the piece after
// it runs, until the warp's lanes reach a block barrier or return.
void splitter::build_warp_copies(unsigned ri, bool tracked) {
  const region& r = regions_[ri];
  const std::string tag = ".r" + std::to_string(ri) + (tracked ? "t" : "");
  const size_t first = copies_.size();
  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    copies_.emplace_back();
    copies_.back().region = ri, copies_.back().piece = k, copies_.back().tracked = tracked;
  }
  region_copy& head = copies_[first];
  head.pre = BasicBlock::Create(ctx_, "warps" + tag, &f_, exit_);
  BasicBlock* wh = BasicBlock::Create(ctx_, "warp" + tag, &f_, exit_);
  BasicBlock* pieces = BasicBlock::Create(ctx_, "warp.pieces" + tag, &f_, exit_);
  BasicBlock* wl = BasicBlock::Create(ctx_, "warp.next" + tag, &f_, exit_);
  BasicBlock* dispatch = head.dispatch = BasicBlock::Create(ctx_, "dispatch" + tag, &f_, exit_);

  IRBuilder<> b(head.pre);
  b.CreateStore(b.getInt32(0), next_);
  Value* n32 = b.CreateTrunc(nthreads_, i32_);
  Value* nwarps = b.CreateLShr(b.CreateNUWAdd(n32, b.getInt32(31)), 5, "nwarps");
  b.CreateBr(wh);
  b.SetInsertPoint(wh);
  PHINode* w = b.CreatePHI(i32_, 2, "warp");
  Value* base = b.CreateNUWMul(w, b.getInt32(32));
  Value* left = b.CreateSub(n32, base);
  Value* lanes = b.CreateSelect(b.CreateICmpULT(left, b.getInt32(32)), left, b.getInt32(32), "lanes");
  b.CreateStore(b.getInt32(0), warp_piece_);
  b.CreateStore(b.getInt32(0), warp_row_);
  b.CreateBr(pieces);
  b.SetInsertPoint(pieces);
  SwitchInst* which = b.CreateSwitch(b.CreateLoad(i32_, warp_piece_), wl, r.pieces.size());

  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    region_copy& rc = copies_[first + k];
    const std::string ptag = tag + "p" + std::to_string(k);
    BasicBlock* pre = BasicBlock::Create(ctx_, "lanes" + ptag, &f_, wl);
    BasicBlock* lh = BasicBlock::Create(ctx_, "lane" + ptag, &f_, wl);
    BasicBlock* ll = BasicBlock::Create(ctx_, "lane.next" + ptag, &f_, wl);
    BasicBlock* done = BasicBlock::Create(ctx_, "lanes.done" + ptag, &f_, wl);
    which->addCase(b.getInt32(k), pre);
    b.SetInsertPoint(pre);
    b.CreateStore(b.getInt32(0), warp_next_);
    b.CreateStore(b.getInt32(0), warp_members_);
    b.CreateBr(lh);
    b.SetInsertPoint(lh);
    PHINode* lane = b.CreatePHI(i32_, 2, "lane");
    Value* t = b.CreateNUWAdd(base, lane, "t");
    Value* x = b.CreateURem(t, dims_[0]);
    Value* q = b.CreateUDiv(t, dims_[0]);
    Value* y = b.CreateURem(q, dims_[1]);
    Value* z = b.CreateUDiv(q, dims_[1]);
    rc.index[0] = x, rc.index[1] = y, rc.index[2] = z, rc.index[3] = t, rc.index[4] = lane;
    if (tracked)
      for (unsigned d = 0; d < 3; ++d)  // volatile, as in the thread loops
        b.CreateStore(rc.index[d], b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, d), true);
    enter_piece(rc, ll, ptag, b);
    b.SetInsertPoint(ll);
    Value* lane1 = b.CreateNUWAdd(lane, b.getInt32(1));
    b.CreateCondBr(b.CreateICmpULT(lane1, lanes), lh, done);
    lane->addIncoming(b.getInt32(0), pre), lane->addIncoming(lane1, ll);
    // The lanes met at a warp operation (all of those still running, as CUDA requires of
    // a whole-warp mask): its outcome, then the piece after it.
    b.SetInsertPoint(done);
    SwitchInst* met = b.CreateSwitch(b.CreateLoad(i32_, warp_next_), wl, r.pieces[k].sites.size());
    for (unsigned j : r.pieces[k].sites) {
      BasicBlock* fin = BasicBlock::Create(ctx_, "warp.met" + std::to_string(j) + ptag, &f_, wl);
      met->addCase(b.getInt32(j + 1), fin);
      IRBuilder<> e(fin);
      Value* row = e.CreateLoad(i32_, warp_row_);
      Value* posted = e.CreateInBoundsGEP(warp_posted_->getAllocatedType(), warp_posted_, {e.getInt32(0), e.CreateMul(row, e.getInt32(32))});
      e.CreateStore(posted, result_values_);
      e.CreateStore(e.CreateLoad(i32_, warp_members_), result_members_);
      e.CreateStore(e.CreateXor(row, e.getInt32(1)), warp_row_);
      unsigned after = 0;
      for (unsigned p = 0; p < r.pieces.size(); ++p)
        if (r.pieces[p].after_site == static_cast<int>(j)) after = p;
      e.CreateStore(e.getInt32(after), warp_piece_);
      e.CreateBr(pieces);
    }
  }
  b.SetInsertPoint(wl);
  Value* w1 = b.CreateNUWAdd(w, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(w1, nwarps), wh, dispatch);
  w->addIncoming(b.getInt32(0), head.pre), w->addIncoming(w1, wl);
  b.SetInsertPoint(dispatch);
  b.CreateSwitch(b.CreateLoad(i32_, next_), exit_, r.barriers.size());
}


}  // namespace hostcuda_fission
