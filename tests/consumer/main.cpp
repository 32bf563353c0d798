// Uses the installed library through its one umbrella header.
#include <cstdio>

#include <ruduravu3/ruduravu3.hpp>

int main() {
  float host[4] = {1, 2, 3, 4};
  float* dev = nullptr;
  if (cudaMalloc(&dev, sizeof host) != cudaSuccess) return 1;
  cudaMemcpy(dev, host, sizeof host, cudaMemcpyHostToDevice);
  float back[4] = {};
  cudaMemcpy(back, dev, sizeof back, cudaMemcpyDeviceToHost);
  cudaFree(dev);
  if (dudezoz::cuda_errortrap("consumer")) return 1;
  std::printf("consumer: %g %.16f\n", back[0] + back[1] + back[2] + back[3], dudezoz::pi);
  return 0;
}
