// SPDX-License-Identifier: Apache-2.0
// Charged particles in a uniform magnetic field: each step turns every velocity about
// the field axis with one cumat3f rotation and moves the particle, in a user kernel.
// Rotations keep speeds, and the device's trajectories match the same step run on the host.
#include <cmath>
#include <cstdio>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>

using dudezoz::cumat3f;
using dudezoz::cuvec3f;

// One step of every particle: v <- turn v, x <- x + v dt.
VORCU_HD void step(cuvec3f& position, cuvec3f& velocity, cumat3f turn, float dt) {
  velocity = turn * velocity;
  position += velocity * dt;
}

VORCU_KERNEL void step_kf(cuvec3f* positions, cuvec3f* velocities, int n, cumat3f turn, float dt) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) step(positions[i], velocities[i], turn, dt);
}

int main() {
  const int n = 4096, steps = 100, threads = 128;
  const float dt = 0.01f;
  const cuvec3f field_axis = dudezoz::cuvec3f_normalize(cuvec3f(0.2f, -0.3f, 1.0f));
  const cumat3f turn = dudezoz::rotmat_from_axisangle(field_axis, 0.05f);

  std::vector<cuvec3f> positions(n), velocities(n);
  for (int i = 0; i < n; ++i) {
    positions[i] = cuvec3f(0.001f * i, 0.0f, 0.0f);
    velocities[i] = cuvec3f(std::cos(0.1f * i), std::sin(0.1f * i), 0.5f + 0.0001f * i);
  }
  std::vector<cuvec3f> host_positions = positions, host_velocities = velocities;

  cuvec3f *device_positions = nullptr, *device_velocities = nullptr;
  const size_t bytes = n * sizeof(cuvec3f);
  cudaMalloc(&device_positions, bytes);
  cudaMalloc(&device_velocities, bytes);
  cudaMemcpy(device_positions, positions.data(), bytes, cudaMemcpyHostToDevice);
  cudaMemcpy(device_velocities, velocities.data(), bytes, cudaMemcpyHostToDevice);
  for (int s = 0; s < steps; ++s)
    dudezoz::vorcu_launch(step_kf, (n + threads - 1) / threads, threads, device_positions, device_velocities, n,
                          turn, dt);
  cudaMemcpy(positions.data(), device_positions, bytes, cudaMemcpyDeviceToHost);
  cudaMemcpy(velocities.data(), device_velocities, bytes, cudaMemcpyDeviceToHost);
  cudaFree(device_positions);
  cudaFree(device_velocities);
  if (dudezoz::cuda_errortrap("particles")) return 1;

  for (int s = 0; s < steps; ++s)
    for (int i = 0; i < n; ++i) step(host_positions[i], host_velocities[i], turn, dt);

  // Device code may fuse multiply-adds, so device and host agree to rounding, not bits.
  float worst_speed_change = 0, worst_position_gap = 0;
  for (int i = 0; i < n; ++i) {
    cuvec3f initial(std::cos(0.1f * i), std::sin(0.1f * i), 0.5f + 0.0001f * i);
    const float speed = dudezoz::cuvec3f_norm(initial);
    worst_speed_change = std::fmax(worst_speed_change, std::fabs(dudezoz::cuvec3f_norm(velocities[i]) - speed) / speed);
    worst_position_gap = std::fmax(worst_position_gap, dudezoz::cuvec3f_norm(positions[i] - host_positions[i]));
  }
  std::printf("%d particles, %d steps: particle 0 at (%.5f, %.5f, %.5f)\n", n, steps, positions[0].x,
              positions[0].y, positions[0].z);
  std::printf("largest relative speed change %.2e, largest device-host gap %.2e\n", worst_speed_change,
              worst_position_gap);
  return worst_speed_change < 1e-4f && worst_position_gap < 1e-4f ? 0 : 1;
}
