// SPDX-License-Identifier: Apache-2.0
// Kernels that use every value type of the library, its scalar math and its generators.
// Compiled to PTX, they must hold no call instruction: every library function inlines.
#include <ruduravu3/ruduravu3.hpp>

using namespace dudezoz;
using dudezoz::cmp::cucomp128;
using dudezoz::cmp::cucomp64;

VORCU_KERNEL void vectors_kf(float* out, const float* in) {
  cuvec2f a2(in[0], in[1]), b2(in[2], in[3]);
  cumat2f m2(in), r2 = cumat2f_rot_from_angle(in[4]);
  cuvec2f v2 = (m2 * r2).inverse() * (a2 + b2 - a2 * 2.0f / 3.0f);
  v2 += cuvec2f_proj(a2, b2) + cuvec2f_normalize(-b2);
  out[0] = v2.x + v2[1] + cuvec2f_dot(a2, b2) + cuvec2f_cross(a2, b2) + cuvec2f_norm(a2) + m2.det() + m2.transpose()(0, 1);
  cuvec3f a3(in[0], in[1], in[2]), b3(in[3], in[4], in[5]);
  cumat3f m3(in), r3 = rotmat_from_axisangle(a3, in[6]);
  cuvec3f v3 = (m3 * r3).inverse() * (a3 + b3 - a3 * 2.0f / 3.0f) + hodge_dual(m3 + hodge_dual(b3));
  v3 = v3 + cuvec3f_cross(a3, b3) + cuvec3f_proj(a3, b3) + cuvec3f_normalize(b3) + (m3 / 7.0f - cumat3f_eye()) * a3;
  out[1] = v3.x + v3[2] + cuvec3f_dot(a3, b3) + cuvec3f_norm(a3) + m3.det() + m3.transpose()(2, 1);
  cuvec4f a4(in[0], in[1], in[2], in[3]), b4(in[4], in[5], in[6], in[7]);
  cumat4f m4(in), n4(in + 1);
  cuvec4f v4 = (m4 * n4).inverse() * (a4 + b4 - a4 * 2.0f / 3.0f);
  v4 = v4 + cuvec4f_proj(a4, b4) + cuvec4f_normalize(b4) - (m4 / 5.0f) * a4;
  out[2] = v4.x + v4[3] + cuvec4f_dot(a4, b4) + cuvec4f_norm(a4) + m4.det() + m4.transpose()(3, 1) + (-m4)(1, 2);
}

VORCU_KERNEL void complex_kf(double* out, const double* in) {
  cucomp128 a = cmp::dtocomp(in[0], in[1]), b = cmp::dtocomp(in[2], in[3]);
  cucomp128 z = (a + b) * (a - b) / b + a * 2.0 - 1.0;
  z = z + cmp::exp(a) + cmp::sin(b) + cmp::cos(a) + cmp::tan(b) + cmp::log(a) + cmp::cosh(a) + cmp::sinh(b) +
      cmp::tanh(a) + cmp::pow(a, b) + cmp::conj(a) - a / 3.0;
  out[0] = z.re + z.im + cmp::abs(z) + cmp::arg(a) + (a < b ? 1.0 : 0.0) + (z.isnan() ? 1.0 : 0.0);
  cucomp64 c(static_cast<float>(in[0]), static_cast<float>(in[1])), d(static_cast<float>(in[2]), 1.0f);
  cucomp64 w = (c + d) * (c - d) / d + c * 2.0f - 1.0f;
  w += cmp::exp(c) + cmp::sin(d) + cmp::cos(c) + cmp::tan(d) + cmp::log(c) + cmp::cosh(c) + cmp::sinh(d) +
       cmp::tanh(c) + cmp::pow(c, d) + cmp::csgn(c);
  w /= 3.0f;
  out[1] = w.re + w.im + cmp::abs(w) + cmp::arg(c) + w.mag() + (w.isinf() ? 1.0 : 0.0);
}

VORCU_KERNEL void scalars_kf(double* out, const double* in, int* seeds, long* seeds64) {
  const float f = static_cast<float>(in[1]);
  double az = 0, el = 0;
  float azf = 0, elf = 0;
  get_azel(in[0], in[1], in[2], az, el);
  get_azel(in[0], in[1], in[2], &az, nullptr);
  get_azelf(f, f, f, azf, elf);
  out[0] = dabs(in[0]) + dudezoz::fabs(f) + mod(in[0], in[1]) + mod(f, 2.0f) + mod(seeds[0], 7) + mod(seeds64[0], 7L) +
           truediv(seeds[1], 3) + truediv(seeds64[1], 3L) + dudezoz::min(in[0], in[1]) + dudezoz::max(f, 1.0f) +
           dudezoz::arg(in[0], in[1]) + argf(f, f) + az + el + azf + elf;
  dpr32_nextseed(&seeds[2]);
  dpr64_nextseed(&seeds64[2]);
  out[1] = dpr32_randf(&seeds[3]) + dpr32_randnf(&seeds[4]) + dpr64_randd(&seeds64[3]) + dpr64_randf(&seeds64[4]);
}
