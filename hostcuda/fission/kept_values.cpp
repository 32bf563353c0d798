// SPDX-License-Identifier: Apache-2.0
// Values one region uses from an earlier one: recomputed where they are pure functions of
// thread indices and uniform values, else read from a slot their definitions write (one
// for the block when block-uniform, else one per thread in the worker's scratch).
#include "splitter.hpp"

#include "built_ins.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace hostcuda_fission {

Value* splitter::per_thread_base(uint64_t stride) {
  IRBuilder<> o(offsets_at_);
  Value* offset = scratch_size_;
  Value* bytes = o.CreateNUWMul(nthreads_, o.getInt64(stride));
  Value* rounded = o.CreateAnd(o.CreateNUWAdd(bytes, o.getInt64(63)), o.getInt64(~uint64_t(63)));
  scratch_size_ = o.CreateNUWAdd(offset, rounded);
  IRBuilder<> p(prologue_->getTerminator());
  return p.CreateInBoundsGEP(p.getInt8Ty(), scratch_, offset, "slots");
}

// The kept values' per-thread arrays and the exit flags are only ever accessed by the
// loads and stores the split makes, never by the kernel's code, and never overlap: each
// gets an alias scope, every other access is marked as not in them, so that the
// vectoriser needs no run-time checks between a loop's kept values and its other memory.
void splitter::scope_slot_accesses() {
  std::set<Value*> bases;
  for (auto& [orig, s] : kept_)
    if (!s.uniform) bases.insert(s.base);
  if (exited_ != nullptr) bases.insert(exited_);
  std::map<Value*, std::vector<Instruction*>> own;
  std::vector<Instruction*> others;
  for (Instruction& i : instructions(f_)) {
    Value* at = isa<LoadInst>(i) ? cast<LoadInst>(i).getPointerOperand() : isa<StoreInst>(i) ? cast<StoreInst>(i).getPointerOperand() : nullptr;
    if (at == nullptr) continue;
    while (at != nullptr && !bases.count(at)) {
      if (auto* gep = dyn_cast<GetElementPtrInst>(at)) at = gep->getPointerOperand();
      else if (auto* cast = dyn_cast<BitCastInst>(at)) at = cast->getOperand(0);
      else at = nullptr;
    }
    if (at != nullptr) own[at].push_back(&i);
    else others.push_back(&i);
  }
  if (own.empty()) return;
  MDBuilder md(ctx_);
  MDNode* domain = md.createAnonymousAliasScopeDomain("fission.slots");
  std::map<Value*, MDNode*> scope;
  for (auto& [base, _] : own) scope[base] = md.createAnonymousAliasScope(domain);
  auto scopes_but = [&](Value* base) {
    std::vector<Metadata*> list;
    for (auto& [other, s] : scope)
      if (other != base) list.push_back(s);
    return MDNode::get(ctx_, list);
  };
  auto mark = [](Instruction* i, MDNode* in, MDNode* not_in) {
    if (in != nullptr) i->setMetadata(LLVMContext::MD_alias_scope, MDNode::concatenate(i->getMetadata(LLVMContext::MD_alias_scope), in));
    i->setMetadata(LLVMContext::MD_noalias, MDNode::concatenate(i->getMetadata(LLVMContext::MD_noalias), not_in));
  };
  for (auto& [base, list] : own)
    for (Instruction* i : list) mark(i, MDNode::get(ctx_, {scope[base]}), scopes_but(base));
  MDNode* none_of_them = scopes_but(nullptr);
  for (Instruction* i : others) mark(i, nullptr, none_of_them);
}

bool splitter::recomputable(Instruction* i, unsigned depth) {
  if (auto it = recomputable_.find(i); it != recomputable_.end()) return it->second;
  bool ok = depth < 12 && !isa<PHINode>(i) && !isa<CallBase>(i) && !i->mayReadOrWriteMemory() && !i->mayHaveSideEffects() &&
            !i->isTerminator() && !isa<AllocaInst>(i) && !isa<LandingPadInst>(i);
  bool thread_dependent = false;
  for (Value* op : i->operands()) {
    if (!ok) break;
    auto* oi = dyn_cast<Instruction>(op);
    if (oi == nullptr || in_prologue(oi)) continue;
    if (index_component(oi) >= 0) {
      thread_dependent = true;
      continue;
    }
    if (recomputable(oi, depth + 1)) {
      thread_dependent |= divergent_.count(oi) > 0;
      continue;
    }
    // A uniform operand kept in the block's slot is as cheap to read as the value itself.
    ok = !divergent_.count(oi) && !isa<CallBase>(oi);
  }
  // A uniform value is read from its slot rather than recomputed.
  ok = ok && (thread_dependent || divergent_.count(i) == 0);
  recomputable_[i] = ok;
  return ok;
}

storage& splitter::storage_of(Instruction* i) {
  auto [it, fresh] = kept_.try_emplace(i);
  storage& s = it->second;
  if (!fresh) return s;
  // A warp region's warps run its pieces one after another, so a value one warp defines
  // there may not replace what another still has to read: per-thread slots there.
  s.uniform = divergent_.count(i) == 0 && !warp_blocks_.count(i->getParent());
  if (s.uniform) {
    IRBuilder<> h(head_, head_->begin());
    s.read = h.CreateAlloca(i->getType(), nullptr, i->getName() + ".block");
    s.write = h.CreateAlloca(i->getType(), nullptr, i->getName() + ".block.next");
  } else {
    const uint64_t size = dl_.getTypeAllocSize(i->getType());
    s.base = per_thread_base(size);
  }
  return s;
}

Value* splitter::slot_address(const storage& s, Type* t, Value* linear, IRBuilder<>& b) {
  Value* base = b.CreateBitCast(s.base, t->getPointerTo());
  return b.CreateInBoundsGEP(t, base, linear);
}

Value* splitter::materialise(Value* v, Instruction* at, region_copy& rc, unsigned depth) {
  auto* i = dyn_cast<Instruction>(v);
  if (i == nullptr || in_prologue(i)) return v;
  if (const int k = index_component(i); k >= 0) return rc.index[k];
  if (auto it = rc.vm.find(i); it != rc.vm.end())
    if (auto* c = dyn_cast<Instruction>(&*it->second)) {
      if (dt_.dominates(c, at)) return c;
      // Redefined in a loop of the region: what the thread brought in, or its latest clone.
      if (at->getParent() != piece_entry(rc)) return reaching_value(i, c, at, rc);
    }
  return arriving(i, at, rc, depth);
}

Value* splitter::arriving(Instruction* i, Instruction* at, region_copy& rc, unsigned depth) {
  if (!original_.count(i->getParent())) return i;  // made here, already in place
  if (auto* call = dyn_cast<CallInst>(i); call && primitive_of(*call) == primitive::warp_exchange) {
    const region& r = regions_[rc.region];
    if (r.pieces[rc.piece].after_site < 0 || barriers_[r.pieces[rc.piece].after_site].call != call) {
      fault_ = "a warp operation's outcome used after another warp operation or a barrier";
      return UndefValue::get(i->getType());
    }
    IRBuilder<> b(at);
    auto* st = cast<StructType>(call->getType());
    Value* values = b.CreateBitCast(b.CreateLoad(result_values_->getAllocatedType(), result_values_), st->getElementType(0));
    Value* rest = b.CreateOr(b.CreateZExt(b.CreateLoad(i32_, result_members_), i64_), b.CreateShl(b.CreateZExt(rc.index[4], i64_), 32));
    return b.CreateInsertValue(b.CreateInsertValue(UndefValue::get(st), values, 0), rest, 1);
  }
  if (depth < 12 && recomputable(i)) {
    Instruction* c = i->clone();
    c->insertBefore(at);
    for (unsigned k = 0; k < c->getNumOperands(); ++k) c->setOperand(k, materialise(c->getOperand(k), c, rc, depth + 1));
    return c;
  }
  storage& s = storage_of(i);
  IRBuilder<> b(at);
  if (s.uniform) return b.CreateLoad(i->getType(), s.read, i->getName() + ".kept");
  return b.CreateLoad(i->getType(), slot_address(s, i->getType(), rc.index[3], b), i->getName() + ".kept");
}

void splitter::fix_uses() {
  dt_.recalculate(f_);
  for (region_copy& rc : copies_) {
    std::vector<Use*> fix;
    for (BasicBlock* c : rc.clones)
      for (Instruction& i : *c)
        for (Use& u : i.operands()) {
          auto* d = dyn_cast<Instruction>(u.get());
          if (d == nullptr) continue;
          if (original_.count(d->getParent()) || (!in_prologue(d) && !dt_.dominates(d, u))) fix.push_back(&u);
        }
    std::map<Value*, Value*> original_of;
    for (auto it = rc.vm.begin(); it != rc.vm.end(); ++it)
      if (it->second) original_of[&*it->second] = const_cast<Value*>(it->first);
    for (Use* u : fix) {
      auto* user = cast<Instruction>(u->getUser());
      Instruction* at = user;
      if (auto* p = dyn_cast<PHINode>(user)) at = p->getIncomingBlock(*u)->getTerminator();
      // A clone that does not dominate its use stands for the original's earlier value.
      Value* orig = original_of.count(u->get()) ? original_of[u->get()] : u->get();
      u->set(materialise(orig, at, rc));
    }
  }
}

void splitter::store_kept_values() {
  for (auto& [orig, s] : kept_) {
    if (std::any_of(barriers_.begin(), barriers_.end(), [&](const barrier_site& b) { return b.call == orig; })) continue;
    for (region_copy& rc : copies_) {
      auto it = rc.vm.find(orig);
      if (it == rc.vm.end()) continue;
      auto* c = cast<Instruction>(&*it->second);
      IRBuilder<> b(isa<PHINode>(c) ? &*c->getParent()->getFirstInsertionPt() : c->getNextNode());
      if (s.uniform) b.CreateStore(c, s.write);
      else b.CreateStore(c, slot_address(s, c->getType(), rc.index[3], b));
    }
  }
}


}  // namespace hostcuda_fission
