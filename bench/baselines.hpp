// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Baselines for the buffer-operation benchmark: CPU implementations of the same
/// operations on the same buffer, grouped in families (plain OpenMP passes, Thrust's
/// OpenMP system, cuRAND's host generator). Each family is its own source file so that
/// the benchmark builds without the ones whose headers or libraries are missing; this
/// header includes nothing from the library, so that those files see no CUDA stand-ins.

#include <cmath>
#include <initializer_list>
#include <vector>

namespace bench {

/// One baseline: `run` performs operation `op` ("setall", "sum", "minmax",
/// "rand_dpr32", "rand_dpr32n") on n floats with the current OpenMP thread count.
/// `target` is the ratio library / baseline that the library should stay within
/// (0: none); `all_cores_only` marks a target that applies at all cores only.
struct baseline {
  const char* op;
  const char* name;
  double target;
  bool all_cores_only;
  void (*run)(float* buffer, long long n);
};

/// Every baseline linked into the benchmark, in the order the families enrolled.
std::vector<baseline>& registry();

/// Enrols a family's baselines at start-up.
struct enrol {
  enrol(std::initializer_list<baseline> family) { registry().insert(registry().end(), family); }
};

/// A kernel that measures one of this machine's memory limits (machine_limits.cpp): it
/// only writes, or only reads, n floats with the current OpenMP thread count.
enum class access { write, read };
struct limit {
  access kind;
  const char* name;
  void (*run)(float* buffer, long long n);
};
const std::vector<limit>& machine_limits();

/// Keeps a reduction's result alive so that the compiler cannot drop the work.
void keep(float value);

/// The library's dpr32 generator and its uniform and normal draws, written out here so
/// that the baselines draw exactly the same sequence with the same formulas.
inline int dpr32_step(int s) { return static_cast<int>((static_cast<unsigned>(s) * 25137u + 1u) & 0x1FFFFFFFu); }
inline float dpr32_uniform(int& s) {
  s = dpr32_step(s);
  return static_cast<float>(s) * 0x1p-29f;
}
inline float dpr32_normal(int& s) {
  const float u1 = dpr32_uniform(s);
  const float u2 = dpr32_uniform(s);
  return std::cos(u2 * 6.2831855f) * std::sqrt(-2.0f * std::log(u1));
}

/// A start state per element index for the per-index (tabulate) generators.
inline int index_state(long long i) {
  return static_cast<int>((static_cast<unsigned>(i) * 2654435761u) & 0x1FFFFFFFu);
}

}  // namespace bench
