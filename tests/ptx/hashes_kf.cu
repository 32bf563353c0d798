// SPDX-License-Identifier: Apache-2.0
// The coordinate hashes in a kernel. Their PTX must hold no call and no local memory, and
// must not change with the caller's contraction flag (--fmad) or fast math: every step
// is pinned to its own rounding, the two multiply-adds included.
#include <ruduravu3/vorcu_random.hpp>

VORCU_KERNEL void hashes_kf(float* out, const float* in) {
  out[0] = dudezoz::fhash1d_su(in[0]);
  out[1] = dudezoz::fhash3d_su(in[0], in[1], in[2]);
  out[2] = dudezoz::fhash4d_su(in[0], in[1], in[2], in[3]);
}
