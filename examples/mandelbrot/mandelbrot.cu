// SPDX-License-Identifier: Apache-2.0
// The Mandelbrot set with cucomp64 in a user kernel: one thread per pixel iterates
// z <- z^2 + c, the counts come back to the host, are written as a PGM image and give
// an estimate of the set's area (about 1.5066).
#include <cstdio>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>

using dudezoz::cmp::cucomp64;

constexpr int width = 600, height = 400, max_iterations = 256;
constexpr float x_min = -2.0f, x_max = 1.0f, y_min = -1.0f, y_max = 1.0f;

// Iterations before |z| exceeds 2 (max_iterations for points taken to be in the set).
VORCU_HD int escape_count(cucomp64 c) {
  cucomp64 z(0.0f, 0.0f);
  for (int k = 0; k < max_iterations; ++k) {
    if (z.re * z.re + z.im * z.im > 4.0f) return k;
    z = z * z + c;
  }
  return max_iterations;
}

VORCU_KERNEL void mandelbrot_kf(int* counts) {
  const int pixel = blockIdx.x * blockDim.x + threadIdx.x;
  if (pixel >= width * height) return;
  const int column = pixel % width, row = pixel / width;
  const cucomp64 c(x_min + (column + 0.5f) * (x_max - x_min) / width, y_max - (row + 0.5f) * (y_max - y_min) / height);
  counts[pixel] = escape_count(c);
}

int main(int argc, char** argv) {
  const char* image_path = argc > 1 ? argv[1] : "mandelbrot.pgm";
  const int pixels = width * height, threads = 256;
  int* device_counts = nullptr;
  if (cudaMalloc(&device_counts, pixels * sizeof(int)) != cudaSuccess) return 1;
  dudezoz::vorcu_launch(mandelbrot_kf, (pixels + threads - 1) / threads, threads, device_counts);
  std::vector<int> counts(pixels);
  cudaMemcpy(counts.data(), device_counts, pixels * sizeof(int), cudaMemcpyDeviceToHost);
  cudaFree(device_counts);
  if (dudezoz::cuda_errortrap("mandelbrot")) return 1;

  std::FILE* image = std::fopen(image_path, "wb");
  if (image == nullptr) return 1;
  std::fprintf(image, "P5\n%d %d\n255\n", width, height);
  long inside = 0;
  for (int count : counts) {
    inside += count == max_iterations;
    // Points of the set black, the rest brighter the sooner they escape.
    std::fputc(count == max_iterations ? 0 : 255 - count * 255 / max_iterations, image);
  }
  std::fclose(image);

  const double area = (x_max - x_min) * (y_max - y_min) * inside / pixels;
  std::printf("%dx%d pixels, %d iterations: area ~ %.4f, image %s\n", width, height, max_iterations, area, image_path);
  // The origin and -1 belong to the set, 1 + i escapes at once (|z| = |c| > 2 after one step).
  const bool known_points = escape_count(cucomp64(0.0f, 0.0f)) == max_iterations &&
                            escape_count(cucomp64(-1.0f, 0.0f)) == max_iterations &&
                            escape_count(cucomp64(1.0f, 1.0f)) == 2;
  return known_points && area > 1.45 && area < 1.60 ? 0 : 1;
}
