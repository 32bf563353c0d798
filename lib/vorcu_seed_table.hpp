// SPDX-License-Identifier: Apache-2.0
#pragma once
// The random fills' seed tables. Entry j of a table is one generator step of
// (entry j-1 + j + 1), entry -1 being the start value. After the first step, one
// seeding step is an affine map of the pair (state, j + 1) modulo the generator's
// modulus, so any run of steps composes by squaring: seed_table_jump reaches any entry
// in O(log distance) without building the table.

#include <cstdint>

#include <ruduravu3/vorcu_random.hpp>

namespace dudezoz {

// Arithmetic modulo 2^29 on 32-bit words: unsigned wrap-around modulo 2^32 keeps the
// residue modulo 2^29, so words are reduced only when a state is read out.
struct dpr32_seeding {
  using state = int;
  using word = std::uint32_t;
  static constexpr state null_start = 1;
  static constexpr word mult = static_cast<word>(dpr32_mult);
  static state step(state s) { return dpr32_step(s); }
  static state wrapping_add(state s, long long j) { return static_cast<state>(static_cast<word>(s) + static_cast<word>(j)); }
  static word add(word x, word y) { return x + y; }
  static word mul(word x, word y) { return x * y; }
  static word of_state(state s) { return static_cast<word>(s); }
  static word of_count(long long c) { return static_cast<word>(c); }
  static state to_state(word w) { return static_cast<state>(w & static_cast<word>(dpr32_mod - 1)); }
};

// Arithmetic modulo 2^32 - 1 on reduced 64-bit words. Only the first step differs from
// this map: it can start from any 64-bit value, where the step's product wraps in 64
// bits first. Every later step starts from a state below 2^32 plus j + 1 <= 2^31, whose
// product does not wrap.
struct dpr64_seeding {
  using state = long;
  using word = std::uint64_t;
  static constexpr state null_start = 0;
  static constexpr word modulus = static_cast<word>(random_dpr64_mod);
  static constexpr word mult = static_cast<word>(random_dpr64_mult);
  static state step(state s) { return dpr64_step(s); }
  static state wrapping_add(state s, long long j) { return static_cast<state>(static_cast<word>(s) + static_cast<word>(j)); }
  static word add(word x, word y) { return detail::dpr64_residue(x + y); }
  // Both below 2^32: a 32 x 32 -> 64-bit product, which every x86-64 vector unit has.
  static word mul(word x, word y) {
    return detail::dpr64_residue(static_cast<word>(static_cast<std::uint32_t>(x)) * static_cast<std::uint32_t>(y));
  }
  static word of_state(state s) { return static_cast<word>(s); }  // a stepped state: reduced
  static word of_count(long long c) { return detail::dpr64_residue(static_cast<word>(c)); }
  static state to_state(word w) { return static_cast<state>(w); }
};

// The map (s, c) -> (a s + b c + k, c + d) of a run of seeding steps, where c is the
// count j + 1 added before the run's first step j.
template <class G>
struct seeding_run {
  typename G::word a, b, k, d;

  // This run followed by `next`.
  seeding_run then(const seeding_run& next) const {
    return {G::mul(next.a, a), G::add(G::mul(next.a, b), next.b),
            G::add(G::add(G::mul(next.a, k), G::mul(next.b, d)), next.k), G::add(d, next.d)};
  }
};

// Entry `to` of a seed table, given its entry `from` (-1 <= from <= to; entry -1 is the
// start value).
template <class G>
typename G::state seed_table_jump(typename G::state entry, long long from, long long to) {
  if (from >= to) return entry;
  if (from < 0) {
    entry = G::step(G::wrapping_add(entry, 1));
    from = 0;
  }
  // One step s -> mult (s + c) + 1, raised to the power to - from by squaring.
  seeding_run<G> power{1, 0, 0, 0};
  seeding_run<G> base{G::mult, G::mult, 1, 1};
  for (long long steps = to - from; steps > 0; steps >>= 1) {
    if (steps & 1) power = power.then(base);
    base = base.then(base);
  }
  const typename G::word c = G::of_count(from + 2);  // the count before step from + 1
  return G::to_state(G::add(G::add(G::mul(power.a, G::of_state(entry)), G::mul(power.b, c)), power.k));
}

// Fills table[0 .. count) with the seed table of `start` and returns its last entry
// (the start value for an empty table). After the first `lanes` entries, entry j
// follows from entry j - lanes by one affine map (that many seeding steps composed), so
// the lanes are independent and the loop vectorises.
#if defined(HOSTCUDA_STREAMING_LOOP)
#define VORCU_SEED_TABLE_LOOP HOSTCUDA_STREAMING_LOOP  // the host backend's best instruction set
#else
#define VORCU_SEED_TABLE_LOOP
#endif
template <class G>
VORCU_SEED_TABLE_LOOP typename G::state derive_seed_table(typename G::state start, typename G::state* table, int count) {
  constexpr int lanes = 64;
  typename G::state s = start;
  for (int j = 0; j < count && j < lanes; ++j) {
    s = G::step(G::wrapping_add(s, static_cast<long long>(j) + 1));
    table[j] = s;
  }
  if (count <= lanes) return s;
  seeding_run<G> run{1, 0, 0, 0};
  for (int k = 0; k < lanes; ++k) run = run.then(seeding_run<G>{G::mult, G::mult, 1, 1});
  // Entry j from entry j - lanes, the count before its run's first step being j - lanes + 2.
  for (int j = lanes; j < count; ++j) {
    const typename G::word from = G::add(G::mul(run.a, G::of_state(table[j - lanes])), run.k);
    table[j] = G::to_state(G::add(from, G::mul(run.b, G::of_count(j - lanes + 2))));
  }
  return table[count - 1];
}

}  // namespace dudezoz
