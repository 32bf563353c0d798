// SPDX-License-Identifier: Apache-2.0
// Users' kernels with the library's value types against the same arithmetic on plain
// structs: an N-body step with cuvec3f and cumat3f, and a Mandelbrot set with cucomp64
// and with cucomp128, each launched with vorcu_launch against a plain OpenMP loop, side
// by side in this process at 2 threads and at all cores. Rounds are interleaved, so that
// a slow spell of the machine hits both contenders alike; each line gives the medians and
// their ratio (library / plain: 1 means the value types cost nothing). Both contenders
// compute the same values, and the benchmark checks that they agree bit for bit.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "timing.hpp"

namespace {

using bench::median;
using bench::milliseconds;

using dudezoz::cumat3f;
using dudezoz::cuvec3f;
using dudezoz::cmp::cucomp128;
using dudezoz::cmp::cucomp64;

constexpr int bodies = 6144;
constexpr float softening = 1e-3f;
constexpr float dt = 1e-3f;
constexpr int width = 768;
constexpr int height = 512;
constexpr int max_iterations = 256;
constexpr int threads_per_block = 128;
constexpr int rounds = 9;

// ---- N-body: velocity update from all pairwise accelerations, turned into a frame.

VORCU_KERNEL void nbody_kf(const cuvec3f* pos, const cuvec3f* vel, cuvec3f* out, cumat3f frame, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const cuvec3f p = pos[i];
  cuvec3f a;
  for (int j = 0; j < n; ++j) {
    const cuvec3f d = pos[j] - p;
    const float r2 = dudezoz::cuvec3f_dot(d, d) + softening;
    a += d * (1.0f / (r2 * ::sqrtf(r2)));
  }
  out[i] = vel[i] + dt * (frame * a);
}

struct plain3 {
  float x, y, z;
};

void nbody_plain(const plain3* pos, const plain3* vel, plain3* out, const float* m, int n) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const plain3 p = pos[i];
    float ax = 0.0f, ay = 0.0f, az = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float dx = pos[j].x - p.x, dy = pos[j].y - p.y, dz = pos[j].z - p.z;
      const float r2 = dx * dx + dy * dy + dz * dz + softening;
      const float s = 1.0f / (r2 * ::sqrtf(r2));
      ax = ax + dx * s;
      ay = ay + dy * s;
      az = az + dz * s;
    }
    const float fx = m[0] * ax + m[3] * ay + m[6] * az;
    const float fy = m[1] * ax + m[4] * ay + m[7] * az;
    const float fz = m[2] * ax + m[5] * ay + m[8] * az;
    out[i] = {vel[i].x + fx * dt, vel[i].y + fy * dt, vel[i].z + fz * dt};
  }
}

// ---- Mandelbrot: iterations until |z| > 2 for z <- z * z + c.

template <class C, class R>
VORCU_HD C pixel_point(int k) {
  const R x = R(-2.2) + R(3.2) * static_cast<R>(k % width) / width;
  const R y = R(-1.2) + R(2.4) * static_cast<R>(k / width) / height;
  C c;
  c.re = x;
  c.im = y;
  return c;
}

template <class C, class R>
VORCU_KERNEL void mandelbrot_kf(int* counts) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= width * height) return;
  const C c = pixel_point<C, R>(k);
  C z;
  int it = 0;
  while (it < max_iterations && !(z.mag() > R(2))) {
    z = z * z + c;
    ++it;
  }
  counts[k] = it;
}

template <class R>
struct plain_complex {
  R re, im;
};

template <class R>
void mandelbrot_plain(int* counts) {
#pragma omp parallel for schedule(static)
  for (int k = 0; k < width * height; ++k) {
    const plain_complex<R> c = pixel_point<plain_complex<R>, R>(k);
    R re = 0, im = 0;
    int it = 0;
    while (it < max_iterations && !(std::sqrt(re * re + im * im) > R(2))) {
      const R nre = re * re - im * im;
      const R nim = im * re + im * re;
      re = nre + c.re;
      im = nim + c.im;
      ++it;
    }
    counts[k] = it;
  }
}

// ---- Timing.

struct result {
  double library_ms, plain_ms;
};

template <class L, class P>
result race(L&& library, P&& plain) {
  library();
  plain();
  std::vector<double> tl, tp;
  for (int r = 0; r < rounds; ++r) {
    tl.push_back(milliseconds(library));
    tp.push_back(milliseconds(plain));
  }
  return {median(tl), median(tp)};
}

void report(const char* what, int threads, result r, bool same) {
  std::printf("%-34s %2d threads: library %8.2f ms, plain %8.2f ms, ratio %5.2f%s\n", what, threads, r.library_ms,
              r.plain_ms, r.library_ms / r.plain_ms, same ? "" : "  (RESULTS DIFFER)");
}

template <class T>
T* device_copy(const std::vector<T>& host) {
  T* dev = nullptr;
  cudaMalloc(&dev, host.size() * sizeof(T));
  cudaMemcpy(dev, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
  return dev;
}

template <class T>
std::vector<T> host_copy(const T* dev, size_t n) {
  std::vector<T> host(n);
  cudaMemcpy(host.data(), dev, n * sizeof(T), cudaMemcpyDeviceToHost);
  return host;
}

}  // namespace

int main() {
  std::vector<cuvec3f> pos(bodies), vel(bodies);
  for (int i = 0; i < bodies; ++i) {
    pos[i] = cuvec3f(dudezoz::fhash1d_su(i * 1.5f), dudezoz::fhash1d_su(i * 2.5f + 7), dudezoz::fhash1d_su(i + 0.25f));
    vel[i] = cuvec3f(0.01f * (i % 7), -0.02f * (i % 5), 0.005f);
  }
  const cumat3f frame = dudezoz::rotmat_from_axisangle(cuvec3f(1.0f, 2.0f, 3.0f), 0.3f);
  std::vector<plain3> ppos(bodies), pvel(bodies), pout(bodies);
  std::memcpy(ppos.data(), pos.data(), bodies * sizeof(plain3));
  std::memcpy(pvel.data(), vel.data(), bodies * sizeof(plain3));
  cuvec3f* dpos = device_copy(pos);
  cuvec3f* dvel = device_copy(vel);
  cuvec3f* dout = device_copy(vel);
  int* dcounts = device_copy(std::vector<int>(width * height));
  std::vector<int> plain_counts(width * height);

  const int nbody_blocks = (bodies + threads_per_block - 1) / threads_per_block;
  const int pixel_blocks = (width * height + threads_per_block - 1) / threads_per_block;
  const int all_cores = omp_get_num_procs();
  std::printf("bench_values: N-body of %d bodies, Mandelbrot of %d x %d points (at most %d iterations)\n", bodies,
              width, height, max_iterations);
  for (int threads : {2, all_cores}) {
    hostcuda::set_worker_count(threads);
    omp_set_num_threads(threads);

    result r = race([&] { dudezoz::vorcu_launch(nbody_kf, nbody_blocks, threads_per_block, dpos, dvel, dout, frame, bodies); },
                    [&] { nbody_plain(ppos.data(), pvel.data(), pout.data(), frame.dat, bodies); });
    const std::vector<cuvec3f> out = host_copy(dout, bodies);
    report("N-body step (cuvec3f, cumat3f)", threads, r, std::memcmp(out.data(), pout.data(), bodies * sizeof(plain3)) == 0);

    r = race([&] { dudezoz::vorcu_launch(mandelbrot_kf<cucomp64, float>, pixel_blocks, threads_per_block, dcounts); },
             [&] { mandelbrot_plain<float>(plain_counts.data()); });
    report("Mandelbrot (cucomp64)", threads, r, host_copy(dcounts, width * height) == plain_counts);

    r = race([&] { dudezoz::vorcu_launch(mandelbrot_kf<cucomp128, double>, pixel_blocks, threads_per_block, dcounts); },
             [&] { mandelbrot_plain<double>(plain_counts.data()); });
    report("Mandelbrot (cucomp128)", threads, r, host_copy(dcounts, width * height) == plain_counts);
  }
  cudaFree(dpos);
  cudaFree(dvel);
  cudaFree(dout);
  cudaFree(dcounts);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
