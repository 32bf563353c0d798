// SPDX-License-Identifier: Apache-2.0
// cuRAND's host generator (the default pseudo-random generator, run on the CPU).
#include <curand.h>

#include <cstdio>
#include <cstdlib>

#include "baselines.hpp"

namespace {

// Enrols two cuRAND host draws that share one generator, created and seeded on the first call, so
// later runs continue its sequence rather than restart it.
curandGenerator_t generator() {
  static curandGenerator_t g = [] {
    curandGenerator_t created = nullptr;
    if (curandCreateGeneratorHost(&created, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS ||
        curandSetPseudoRandomGeneratorSeed(created, 15) != CURAND_STATUS_SUCCESS) {
      std::fprintf(stderr, "cannot create cuRAND's host generator\n");
      std::exit(1);
    }
    return created;
  }();
  return g;
}

void uniform(float* b, long long n) { curandGenerateUniform(generator(), b, static_cast<size_t>(n)); }
void normal(float* b, long long n) { curandGenerateNormal(generator(), b, static_cast<size_t>(n), 0.0f, 1.0f); }

// Constructing this object inserts both rows into the shared registry during static
// initialisation; the generator itself waits for the first run.
const bench::enrol curand_host{
    {"rand_dpr32", "cuRAND host uniform", 0, false, uniform},
    {"rand_dpr32n", "cuRAND host normal", 0.1, true, normal},
};

}  // namespace
