// SPDX-License-Identifier: Apache-2.0
// A region with warp operations emitted as a loop over the block's warps, each warp's
// pieces in turn as loops over its lanes. The lane loops are kept free of what stops the
// vectoriser: no division per lane for its index, no stores of the point a lane reached
// (reductions over the lanes instead), and distinct rows for the values the lanes post
// and the values of the exchange they read.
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

void splitter::make_warp_state() {
  IRBuilder<> h(head_, head_->begin());
  warp_next_ = h.CreateAlloca(i32_, nullptr, "warp.next");
  warp_piece_ = h.CreateAlloca(i32_, nullptr, "warp.piece");
  warp_posted_ = h.CreateAlloca(ArrayType::get(i64_, 32), nullptr, "warp.posted");
  warp_posted_->setAlignment(Align(64));
  warp_outcome_ = h.CreateAlloca(ArrayType::get(i64_, 32), nullptr, "warp.outcome");
  warp_outcome_->setAlignment(Align(64));
  result_values_ = h.CreateAlloca(i64_->getPointerTo(), nullptr, "warp.values");
  result_members_ = h.CreateAlloca(i32_, nullptr, "warp.members.outcome");
  // The outcome's row stays in place: the lanes' reads of it are known not to meet the posts.
  IRBuilder<> p(prologue_->getTerminator());
  p.CreateStore(p.CreateBitCast(warp_outcome_, result_values_->getAllocatedType()), result_values_);
}

// A lane's edge into warp operation `site`: it posts its value in its slot of the row.
void splitter::post_warp_value(region_copy& rc, BasicBlock* edge, unsigned site) {
  IRBuilder<> e(&edge->front());
  Value* value = materialise(barriers_[site].call->getArgOperand(1), &edge->front(), rc);
  e.CreateStore(value, e.CreateInBoundsGEP(warp_posted_->getAllocatedType(), warp_posted_, {e.getInt32(0), rc.index[4]}));
}

// A region with warp operations: its warps one after another, and for each, its pieces in
// turn, each a loop over the warp's lanes; after each piece the lanes' warp operation
// completes (its outcome for the next piece) and the piece after it runs, until the warp's
// lanes reach a block barrier or return. Two forms: one for warps that lie in a row of x
// (a lane's index is the warp's first plus the lane), one for warps across rows.
void splitter::build_warp_copies(unsigned ri, bool tracked) {
  if (barriers_.size() >= 63) {
    fault_ = "more than 62 barriers and warp operations in one kernel";
    return;
  }
  const std::string tag = ".r" + std::to_string(ri) + (tracked ? "t" : "");
  const size_t first = copies_.size();
  BasicBlock* pre = BasicBlock::Create(ctx_, "warps" + tag, &f_, exit_);
  BasicBlock* in_rows = BasicBlock::Create(ctx_, "warps.in.rows" + tag, &f_, exit_);
  BasicBlock* across = BasicBlock::Create(ctx_, "warps.across.rows" + tag, &f_, exit_);
  BasicBlock* dispatch = BasicBlock::Create(ctx_, "dispatch" + tag, &f_, exit_);
  IRBuilder<> b(pre);
  b.CreateStore(b.getInt32(0), next_);
  Value* whole_rows = b.CreateICmpEQ(b.CreateAnd(dims_[0], b.getInt32(31)), b.getInt32(0));
  Value* one_row = b.CreateICmpEQ(b.CreateNUWMul(dims_[1], dims_[2]), b.getInt32(1));
  b.CreateCondBr(b.CreateOr(whole_rows, one_row), in_rows, across);
  build_warp_loop(ri, tracked, true, in_rows, dispatch);
  build_warp_loop(ri, tracked, false, across, dispatch);
  copies_[first].pre = pre;
  copies_[first].dispatch = dispatch;
  b.SetInsertPoint(dispatch);
  b.CreateSwitch(b.CreateLoad(i32_, next_), exit_, regions_[ri].barriers.size());
}

// The loop over the warps, entered at `entry`, continuing to `after`.
void splitter::build_warp_loop(unsigned ri, bool tracked, bool in_rows, BasicBlock* entry, BasicBlock* after) {
  const region& r = regions_[ri];
  const std::string tag = ".r" + std::to_string(ri) + (tracked ? "t" : "") + (in_rows ? "" : "a");
  const size_t first = copies_.size();
  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    copies_.emplace_back();
    copies_.back().region = ri, copies_.back().piece = k, copies_.back().tracked = tracked;
  }
  BasicBlock* wh = BasicBlock::Create(ctx_, "warp" + tag, &f_, after);
  BasicBlock* pieces = BasicBlock::Create(ctx_, "warp.pieces" + tag, &f_, after);
  BasicBlock* wl = BasicBlock::Create(ctx_, "warp.next" + tag, &f_, after);

  IRBuilder<> b(entry);
  Value* n32 = b.CreateTrunc(nthreads_, i32_);
  Value* nwarps = b.CreateLShr(b.CreateNUWAdd(n32, b.getInt32(31)), 5, "nwarps");
  b.CreateBr(wh);
  b.SetInsertPoint(wh);
  PHINode* w = b.CreatePHI(i32_, 2, "warp");
  Value* base = b.CreateNUWMul(w, b.getInt32(32));
  Value* left = b.CreateSub(n32, base);
  Value* lanes = b.CreateSelect(b.CreateICmpULT(left, b.getInt32(32)), left, b.getInt32(32), "lanes");
  Value* first_index[3] = {};
  if (in_rows) {
    Value* q = b.CreateUDiv(base, dims_[0]);
    first_index[0] = b.CreateURem(base, dims_[0]);
    first_index[1] = b.CreateURem(q, dims_[1]);
    first_index[2] = b.CreateUDiv(q, dims_[1]);
  }
  b.CreateStore(b.getInt32(0), warp_piece_);
  b.CreateBr(pieces);
  b.SetInsertPoint(pieces);
  SwitchInst* which = b.CreateSwitch(b.CreateLoad(i32_, warp_piece_), wl, r.pieces.size());

  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    region_copy& rc = copies_[first + k];
    const std::string ptag = tag + "p" + std::to_string(k);
    BasicBlock* lanes_pre = BasicBlock::Create(ctx_, "lanes" + ptag, &f_, wl);
    BasicBlock* lh = BasicBlock::Create(ctx_, "lane" + ptag, &f_, wl);
    BasicBlock* ll = BasicBlock::Create(ctx_, "lane.next" + ptag, &f_, wl);
    BasicBlock* done = BasicBlock::Create(ctx_, "lanes.done" + ptag, &f_, wl);
    which->addCase(b.getInt32(k), lanes_pre);
    b.SetInsertPoint(lanes_pre);
    b.CreateBr(lh);
    b.SetInsertPoint(lh);
    PHINode* lane = b.CreatePHI(i32_, 2, "lane");
    // What the lanes reached (bit i + 1: meeting point i) and which of them met at a warp
    // operation: reductions over the lanes, so that the loop over them can vectorise.
    PHINode* reached = b.CreatePHI(i64_, 2, "reached");
    PHINode* members = b.CreatePHI(i32_, 2, "members");
    Value* t = b.CreateNUWAdd(base, lane, "t");
    if (in_rows) {
      rc.index[0] = b.CreateNUWAdd(first_index[0], lane), rc.index[1] = first_index[1], rc.index[2] = first_index[2];
    } else {
      Value* q = b.CreateUDiv(t, dims_[0]);
      rc.index[0] = b.CreateURem(t, dims_[0]), rc.index[1] = b.CreateURem(q, dims_[1]), rc.index[2] = b.CreateUDiv(q, dims_[1]);
    }
    rc.index[3] = t, rc.index[4] = lane;
    if (tracked)
      for (unsigned d = 0; d < 3; ++d)  // volatile, as in the thread loops
        b.CreateStore(rc.index[d], b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, d), true);
    enter_piece(rc, ll, ptag, b);
    // Each lane's step ends at a meeting point (the edge into it says which) or a return.
    std::map<BasicBlock*, unsigned> edge_site;
    for (auto [edge, i] : rc.to_barrier) {
      cast<StoreInst>(&edge->front())->eraseFromParent();
      edge_site[edge] = i;
    }
    b.SetInsertPoint(ll);
    PHINode* code = b.CreatePHI(i64_, 4, "code");
    PHINode* met_warp = b.CreatePHI(i32_, 4, "met.warp");
    for (BasicBlock* from : predecessors(ll)) {
      auto it = edge_site.find(from);
      const bool meets = it != edge_site.end();
      code->addIncoming(b.getInt64(meets ? it->second + 1 : 0), from);
      met_warp->addIncoming(b.getInt32(meets && barriers_[it->second].warp ? 1 : 0), from);
    }
    Value* reached1 = b.CreateOr(reached, b.CreateShl(b.getInt64(1), code));
    Value* members1 = b.CreateOr(members, b.CreateShl(met_warp, lane));
    Value* lane1 = b.CreateNUWAdd(lane, b.getInt32(1));
    b.CreateCondBr(b.CreateICmpULT(lane1, lanes), lh, done);
    lane->addIncoming(b.getInt32(0), lanes_pre), lane->addIncoming(lane1, ll);
    reached->addIncoming(b.getInt64(0), lanes_pre), reached->addIncoming(reached1, ll);
    members->addIncoming(b.getInt32(0), lanes_pre), members->addIncoming(members1, ll);
    // The lanes still running meet at one point, as CUDA requires of a whole-warp mask: a
    // block barrier (the block's dispatch goes there once every warp is done), or a warp
    // operation, whose outcome the piece after it reads.
    b.SetInsertPoint(done);
    // The lowest point any lane reached decides (bit 0, a return, is no meeting point).
    // reached1 is used whole: a mask of some of its bits lets instcombine read the
    // reduction before its last lane where an edge into the latch folds away.
    Function* cttz = Intrinsic::getDeclaration(&m_, Intrinsic::cttz, {i64_});
    Value* point = b.CreateTrunc(b.CreateCall(cttz, {b.CreateAnd(reached1, b.getInt64(~uint64_t(1))), b.getFalse()}), i32_);
    SwitchInst* met = b.CreateSwitch(point, wl, r.pieces[k].sites.size() + r.pieces[k].barriers.size());
    for (unsigned i : r.pieces[k].barriers) {
      BasicBlock* at = BasicBlock::Create(ctx_, "warp.at.barrier" + std::to_string(i) + ptag, &f_, wl);
      met->addCase(b.getInt32(i + 1), at);
      IRBuilder<> e(at);
      e.CreateStore(e.getInt32(i + 1), next_);
      e.CreateBr(wl);
    }
    for (unsigned j : r.pieces[k].sites) {
      BasicBlock* fin = BasicBlock::Create(ctx_, "warp.met" + std::to_string(j) + ptag, &f_, wl);
      met->addCase(b.getInt32(j + 1), fin);
      IRBuilder<> e(fin);
      const uint64_t row_bytes = dl_.getTypeAllocSize(warp_posted_->getAllocatedType());
      e.CreateMemCpy(warp_outcome_, Align(64), warp_posted_, Align(64), row_bytes);
      e.CreateStore(members1, result_members_);
      unsigned next_piece = 0;
      for (unsigned p = 0; p < r.pieces.size(); ++p)
        if (r.pieces[p].after_site == static_cast<int>(j)) next_piece = p;
      e.CreateStore(e.getInt32(next_piece), warp_piece_);
      e.CreateBr(pieces);
    }
  }
  b.SetInsertPoint(wl);
  Value* w1 = b.CreateNUWAdd(w, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(w1, nwarps), wh, after);
  w->addIncoming(b.getInt32(0), entry), w->addIncoming(w1, wl);
}

}  // namespace hostcuda_fission
