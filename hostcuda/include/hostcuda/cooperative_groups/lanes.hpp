// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: what the groups of cooperative groups are built on: a thread's place in
/// its block and warp, values gathered from the lanes of a warp, and shuffles of values
/// of any size.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include <hostcuda/device_builtins.hpp>
#include <hostcuda/intrinsics.hpp>

namespace hostcuda::cg_detail {

/// The calling thread's rank in its block (x fastest), the block's size, and the thread's
/// lane in its warp of 32 consecutive ranks.
inline unsigned block_rank() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }
inline unsigned block_size() { return blockDim.x * blockDim.y * blockDim.z; }
inline unsigned lane() { return block_rank() % 32; }

/// The lanes below the caller's, and up to and including it.
inline unsigned lanes_below() { return (1u << lane()) - 1; }
inline unsigned lanes_to_mine() { return lane() == 31 ? ~0u : (2u << lane()) - 1; }

/// The lanes of the caller's tile of `size` threads (a power of two, at most 32).
inline unsigned tile_lanes(unsigned size) { return size >= 32 ? ~0u : ((1u << size) - 1) << (lane() & ~(size - 1)); }

/// Each lane's posted 8 bytes, by warp of the block: a worker runs one block at a time, so
/// a variable of the worker serves its block.
inline thread_local unsigned long long posted[32][32];

/// The values the lanes of a mask held, 8 bytes at a time: each lane posts its bytes in its
/// own slot between two waits for the mask's lanes, so that groups of disjoint lanes of a
/// warp (tiles, coalesced threads) never see each other's values, whatever the order in
/// which their exchanges complete. `members` are the lanes of the mask that had not
/// returned.
template <class T>
struct lane_values {
  unsigned members = 0;
  unsigned char bytes[32][sizeof(T)];
  T operator[](unsigned l) const {
    T v;
    std::memcpy(&v, bytes[l], sizeof v);
    return v;
  }
};

template <class T>
lane_values<T> gather(unsigned mask, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>, "group collectives move trivially copyable values");
  lane_values<T> out;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(&value);
  unsigned long long* slots = posted[block_rank() / 32];
  for (std::size_t offset = 0; offset < sizeof(T); offset += 8) {
    const std::size_t n = sizeof(T) - offset < 8 ? sizeof(T) - offset : 8;
    unsigned long long bits = 0;
    std::memcpy(&bits, in + offset, n);
    slots[lane()] = bits;
    detail::warp_exchange(mask, 0);  // every lane of the mask has posted
    out.members = mask & detail::active_lanes();
    for (unsigned l = 0; l < 32; ++l)
      if (out.members >> l & 1u) std::memcpy(out.bytes[l] + offset, &slots[l], n);
    detail::warp_exchange(mask, 0);  // and read: the slots may be posted to again
  }
  return out;
}

/// `op` folded over the values of `lanes` in lane order (rank order in every group);
/// `none` when there are no such lanes.
template <class T, class Op>
T fold(const lane_values<T>& v, unsigned lanes, Op& op, T none) {
  bool first = true;
  T acc = none;
  for (unsigned l = 0; l < 32; ++l)
    if (lanes >> l & 1u) {
      acc = first ? v[l] : op(acc, v[l]);
      first = false;
    }
  return acc;
}

/// The GPU's shuffle of a value of any size among the lanes of `mask`: `width` splits the
/// warp into segments, and a source outside the allowed range, or not among the lanes that
/// took part, gives the caller its own value.
template <class T>
T shuffle(detail::shuffle_mode mode, unsigned mask, const T& value, unsigned b, unsigned width) {
  const lane_values<T> v = gather(mask, value);
  const unsigned me = lane(), segment = ~(width - 1) & 31, low = me & segment, high = low | (width - 1);
  unsigned j = me;
  bool valid = false;
  switch (mode) {
    case detail::shuffle_mode::index:
      j = low | (b & (width - 1));
      valid = true;
      break;
    case detail::shuffle_mode::up:
      valid = me >= low + b && b < 32;
      j = me - b;
      break;
    case detail::shuffle_mode::down:
      j = me + b;
      valid = b < 32 && j <= high;
      break;
    case detail::shuffle_mode::butterfly:
      j = me ^ b;
      valid = j <= high;
      break;
  }
  return valid && v.members >> j & 1u ? v[j] : value;
}

/// Votes: the lanes of `mask` that took part and passed `predicate`.
inline unsigned ballot(unsigned mask, bool predicate) {
  const lane_values<bool> v = gather(mask, predicate);
  unsigned bits = 0;
  for (unsigned l = 0; l < 32; ++l)
    if (v.members >> l & 1u && v[l]) bits |= 1u << l;
  return bits;
}

/// The lanes of `mask` whose value equals the caller's, and those that took part.
template <class T>
unsigned match(unsigned mask, const T& value, unsigned* members) {
  const lane_values<T> v = gather(mask, value);
  unsigned same = 0;
  for (unsigned l = 0; l < 32; ++l)
    if (v.members >> l & 1u && std::memcmp(v.bytes[l], &value, sizeof value) == 0) same |= 1u << l;
  *members = v.members;
  return same;
}

/// The lane of the member of rank `rank` among `lanes`, or 32 when there is none.
inline unsigned lane_of_rank(unsigned lanes, unsigned rank) {
  for (unsigned l = 0; l < 32; ++l)
    if (lanes >> l & 1u && rank-- == 0) return l;
  return 32;
}

/// The bits of `bits` at the lanes of `lanes`, packed in rank order.
inline unsigned pack_lanes(unsigned lanes, unsigned bits) {
  unsigned packed = 0, rank = 0;
  for (unsigned l = 0; l < 32; ++l)
    if (lanes >> l & 1u) packed |= (bits >> l & 1u) << rank++;
  return packed;
}

}  // namespace hostcuda::cg_detail
