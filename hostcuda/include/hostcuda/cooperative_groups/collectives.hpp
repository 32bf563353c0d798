// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the collectives of cooperative groups: cg::reduce, cg::inclusive_scan and
/// cg::exclusive_scan over tiles and coalesced threads, and the operators they take.
///
/// Every member folds the members' values in rank order, so all get the same result;
/// a GPU combines them in a tree, so a floating-point sum may differ in its last bits.

#include <hostcuda/cooperative_groups/groups.hpp>

namespace cooperative_groups {

/// The operators of the collectives: sum, minimum, maximum and the bitwise ones.
template <class T>
struct plus {
  T operator()(T a, T b) const { return a + b; }
};
template <class T>
struct less {
  T operator()(T a, T b) const { return b < a ? b : a; }
};
template <class T>
struct greater {
  T operator()(T a, T b) const { return a < b ? b : a; }
};
template <class T>
struct bit_and {
  T operator()(T a, T b) const { return a & b; }
};
template <class T>
struct bit_or {
  T operator()(T a, T b) const { return a | b; }
};
template <class T>
struct bit_xor {
  T operator()(T a, T b) const { return a ^ b; }
};

namespace host_detail {

template <unsigned N, class P>
unsigned group_lanes(const thread_block_tile<N, P>&) {
  return hostcuda::cg_detail::tile_lanes(N);
}

/// `op` folded over the values of the group's lanes, in rank order.
template <class T, class Op>
T reduce_lanes(unsigned lanes, const T& value, Op& op) {
  const hostcuda::cg_detail::lane_values<T> v = hostcuda::cg_detail::gather(lanes, value);
  return hostcuda::cg_detail::fold(v, v.members, op, value);
}

/// The scan of the group's lanes up to the caller's (inclusive) or below it (exclusive,
/// T{} at rank 0, as on a GPU).
template <class T, class Op>
T scan_lanes(unsigned lanes, const T& value, Op& op, bool inclusive) {
  const hostcuda::cg_detail::lane_values<T> v = hostcuda::cg_detail::gather(lanes, value);
  const unsigned upto = inclusive ? hostcuda::cg_detail::lanes_to_mine() : hostcuda::cg_detail::lanes_below();
  return hostcuda::cg_detail::fold(v, v.members & upto, op, T{});
}

/// A tile of whole warps: each warp's total is posted, then combined with the totals of
/// the tile's warps (all of them for a reduction, those before the caller's for a scan).
template <unsigned N, class T, class Op>
T reduce_warps(const T& value, Op& op) {
  const T part = reduce_lanes(~0u, value, op);
  return multi_warp_tile<N>::across_warps(part, true, [&](const unsigned long long* slots, unsigned nwarps) {
    T acc = hostcuda::detail::from_bits<T>(slots[0]);
    for (unsigned w = 1; w < nwarps; ++w) acc = op(acc, hostcuda::detail::from_bits<T>(slots[w]));
    return acc;
  });
}
template <unsigned N, class T, class Op>
T scan_warps(const T& value, Op& op, bool inclusive) {
  const hostcuda::cg_detail::lane_values<T> v = hostcuda::cg_detail::gather(~0u, value);
  const T total = hostcuda::cg_detail::fold(v, v.members, op, value);
  const unsigned below = v.members & hostcuda::cg_detail::lanes_below();
  const bool within = inclusive || below != 0;  // the caller's warp contributes to its result
  const T own = hostcuda::cg_detail::fold(v, inclusive ? v.members & hostcuda::cg_detail::lanes_to_mine() : below,
                                          op, T{});
  const unsigned warp = (hostcuda::cg_detail::block_rank() & (N - 1)) / 32;
  return multi_warp_tile<N>::across_warps(total, true, [&](const unsigned long long* slots, unsigned) {
    if (warp == 0) return own;
    T before = hostcuda::detail::from_bits<T>(slots[0]);
    for (unsigned w = 1; w < warp; ++w) before = op(before, hostcuda::detail::from_bits<T>(slots[w]));
    return within ? op(before, own) : before;
  });
}

}  // namespace host_detail

/// `op` (associative) over the values of every member of the group; each member gets it.
template <unsigned N, class P, class T, class Op>
std::decay_t<T> reduce(const thread_block_tile<N, P>& g, T&& value, Op&& op) {
  using V = std::decay_t<T>;
  if constexpr (N <= 32)
    return host_detail::reduce_lanes<V>(host_detail::group_lanes(g), value, op);
  else
    return host_detail::reduce_warps<N, V>(value, op);
}
template <class T, class Op>
std::decay_t<T> reduce(const coalesced_group& g, T&& value, Op&& op) {
  return host_detail::reduce_lanes<std::decay_t<T>>(host_detail::group_lanes(g), value, op);
}

/// Each member's `op` over the values of the members up to its own rank (inclusive) or
/// below it (exclusive; rank 0 gets T{}). Without `op`, the sum.
template <unsigned N, class P, class T, class Op = plus<std::decay_t<T>>>
std::decay_t<T> inclusive_scan(const thread_block_tile<N, P>& g, T&& value, Op&& op = Op()) {
  using V = std::decay_t<T>;
  if constexpr (N <= 32)
    return host_detail::scan_lanes<V>(host_detail::group_lanes(g), value, op, true);
  else
    return host_detail::scan_warps<N, V>(value, op, true);
}
template <unsigned N, class P, class T, class Op = plus<std::decay_t<T>>>
std::decay_t<T> exclusive_scan(const thread_block_tile<N, P>& g, T&& value, Op&& op = Op()) {
  using V = std::decay_t<T>;
  if constexpr (N <= 32)
    return host_detail::scan_lanes<V>(host_detail::group_lanes(g), value, op, false);
  else
    return host_detail::scan_warps<N, V>(value, op, false);
}
template <class T, class Op = plus<std::decay_t<T>>>
std::decay_t<T> inclusive_scan(const coalesced_group& g, T&& value, Op&& op = Op()) {
  return host_detail::scan_lanes<std::decay_t<T>>(host_detail::group_lanes(g), value, op, true);
}
template <class T, class Op = plus<std::decay_t<T>>>
std::decay_t<T> exclusive_scan(const coalesced_group& g, T&& value, Op&& op = Op()) {
  return host_detail::scan_lanes<std::decay_t<T>>(host_detail::group_lanes(g), value, op, false);
}

}  // namespace cooperative_groups
