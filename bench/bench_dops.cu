// SPDX-License-Identifier: Apache-2.0
// Buffer operations of the host backend, measured against this machine's own memory
// limits and against CPU baselines, all run side by side in this process on the same
// 25,000,000-float buffer, at 2 CPU threads and at all cores. Contenders of one
// operation are timed in interleaved rounds, so that a slow spell of the machine hits
// all of them alike; each line gives a median, and each operation its ratio to the
// limit of its access type (limit time / operation time: 1 is the machine's speed).
// Then: small calls, the time per element as n grows, and the peak memory a reduction
// adds. Sections can be chosen on the command line (ops, small, growth, peak), and the
// operations of the first by name (setall, sum, minmax, rand_dpr32, rand_dpr32n, rand_dpr64).

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "baselines.hpp"
#include "timing.hpp"

std::vector<bench::baseline>& bench::registry() {
  static std::vector<baseline> all;
  return all;
}

namespace bench {
volatile float kept;
}
void bench::keep(float value) { kept = value; }

namespace {

using bench::median;
using bench::milliseconds;

constexpr long long buffer_size = 25000000;
constexpr int warmup_rounds = 2;
// Timed rounds per operation: enough for about 1.5 s of timing, within these bounds,
// so that the medians of the fast operations rest on more samples.
constexpr int min_rounds = 15;
constexpr int max_rounds = 61;
constexpr double timing_budget_ms = 1500;
// Least fraction of its access type's limit a buffer operation should reach.
constexpr double limit_target = 0.85;

struct contender {
  std::string name;
  std::function<void()> run;
  std::vector<double> ms;
};

// Times the contenders in interleaved rounds, each round starting with a different
// one, and returns their medians in milliseconds.
std::vector<double> interleaved_medians(std::vector<contender>& cs, int min_r = min_rounds, int max_r = max_rounds,
                                        double budget_ms = timing_budget_ms) {
  double round_ms = 0;
  for (int r = 0; r < warmup_rounds; ++r) {
    round_ms = 0;
    for (contender& c : cs) round_ms += milliseconds(c.run);
  }
  const int rounds = std::clamp(static_cast<int>(budget_ms / round_ms), min_r, max_r);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < cs.size(); ++k) {
      contender& c = cs[(k + r) % cs.size()];
      c.ms.push_back(milliseconds(c.run));
    }
  }
  std::vector<double> medians;
  for (const contender& c : cs) medians.push_back(median(c.ms));
  return medians;
}

// What one buffer operation is judged by besides its baselines: the limit of its
// access type (with a target where one applies) or, for the normal fill, the time of
// dbuff_setall (at most `setall_times` as long).
struct judged_by {
  bench::access kind;
  bool limit_target_applies;
  double setall_times;  // 0: not compared with dbuff_setall
};

void print_verdict(double target, bool met, bool at_most) {
  std::printf("   (target %s %.2f: %s)", at_most ? "<=" : ">=", target, met ? "met" : "MISSED");
}

// Times the library's operation, the limits of its access type and its baselines in
// interleaved rounds, and prints medians and ratios.
std::vector<std::string> only_ops;  // from the command line; empty: every operation

void compare(const char* op, const char* label, const std::function<void()>& library, float* buffer,
             bool all_cores, judged_by judged) {
  using namespace dudezoz;
  if (!only_ops.empty() && std::find(only_ops.begin(), only_ops.end(), op) == only_ops.end()) return;
  std::vector<contender> cs{{label, library, {}}};
  std::vector<std::size_t> limits;
  for (const bench::limit& l : bench::machine_limits()) {
    if (l.kind != judged.kind) continue;
    limits.push_back(cs.size());
    cs.push_back({l.name, [&l, buffer] { l.run(buffer, buffer_size); }, {}});
  }
  const std::size_t setall = cs.size();
  if (judged.setall_times > 0)
    cs.push_back({"dbuff_setall (256 x 512)",
                  [buffer] { dbuff_setall(buffer, static_cast<int>(buffer_size), 1.5f, 256, 512); }, {}});
  std::vector<double> targets(cs.size(), 0);
  for (const bench::baseline& b : bench::registry()) {
    if (std::strcmp(b.op, op) != 0) continue;
    targets.push_back(b.all_cores_only && !all_cores ? 0 : b.target);
    cs.push_back({b.name, [&b, buffer] { b.run(buffer, buffer_size); }, {}});
  }
  const std::vector<double> med = interleaved_medians(cs);
  const double lib = med[0];
  double limit = med[limits[0]];
  for (std::size_t k : limits) limit = std::min(limit, med[k]);
  std::printf("  %-36s %9.2f ms   %.2f of the %s limit", label, lib, limit / lib,
              judged.kind == bench::access::write ? "write" : "read");
  if (judged.limit_target_applies) print_verdict(limit_target, limit / lib >= limit_target, false);
  std::printf("\n");
  for (std::size_t k = 1; k < cs.size(); ++k) {
    const bool baseline = k > setall || judged.setall_times == 0;
    std::printf("    %s %-36s %9.2f ms", baseline && k >= setall ? "vs" : "  ", cs[k].name.c_str(), med[k]);
    if (k == setall && judged.setall_times > 0) {
      const double times = lib / med[k];
      std::printf("   operation / this %5.2f", times);
      print_verdict(judged.setall_times, times <= judged.setall_times, true);
    } else if (k >= setall) {
      std::printf("   ratio %5.2f", lib / med[k]);
      if (targets[k] > 0) print_verdict(targets[k], lib / med[k] <= targets[k], true);
    }
    std::printf("\n");
  }
}

void compare_all(float* buffer, bool all_cores) {
  using namespace dudezoz;
  using bench::access;
  const int n = static_cast<int>(buffer_size);
  int seed = 15;
  long seed64 = 15;
  float lo = 0, hi = 0;
  compare("setall", "dbuff_setall (256 x 512)", [=] { dbuff_setall(buffer, n, 1.5f, 256, 512); }, buffer, all_cores,
          {access::write, true, 0});
  compare("sum", "dbuff_sum (10 x 512)", [=] { bench::keep(dbuff_sum(buffer, n)); }, buffer, all_cores,
          {access::read, true, 0});
  compare("minmax", "dbuff_minmax (25 x 512)", [&] { dbuff_minmax(buffer, n, &lo, &hi); }, buffer, all_cores,
          {access::read, true, 0});
  compare("rand_dpr32", "dbuff_rand_dpr32 (256 x 512)", [&] { dbuff_rand_dpr32(buffer, n, &seed, 256, 512); },
          buffer, all_cores, {access::write, true, 0});
  compare("rand_dpr32n", "dbuff_rand_dpr32n (256 x 512)", [&] { dbuff_rand_dpr32n(buffer, n, &seed, 256, 512); },
          buffer, all_cores, {access::write, false, all_cores ? 4.0 : 6.0});
  compare("rand_dpr64", "dbuff_rand_dpr64 (256 x 512)", [&] { dbuff_rand_dpr64(buffer, n, &seed64, 256, 512); },
          buffer, all_cores, {access::write, all_cores, 0});
}

// Median over rounds of the mean time of one call, in microseconds.
double microseconds_per_call(const std::function<void()>& fn, int calls) {
  std::vector<double> t;
  for (int r = 0; r < 21; ++r) {
    t.push_back(milliseconds([&] {
                  for (int i = 0; i < calls; ++i) fn();
                }) * 1000.0 / calls);
  }
  return median(t);
}

struct empty_body {
  VORCU_HD int begin(long long) const { return 0; }
  VORCU_HD void visit(int&, long long) const {}
  VORCU_HD void end(int&, long long) const {}
};

// A plain serial loop drawing n values from one generator state, the yardstick of the
// small random fills.
template <float (*draw)(int&)>
void serial_draws(float* b, int n) {
  int s = 15;
  for (int i = 0; i < n; ++i) b[i] = draw(s);
  bench::keep(static_cast<float>(s));
}

void report_small_calls(float* buffer) {
  using namespace dudezoz;
  auto line = [](const char* what, double us, const char* target, bool met) {
    std::printf("  %-50s %8.3f us   (target %s: %s)\n", what, us, target, met ? "met" : "MISSED");
  };
  const double launch = microseconds_per_call([] { vorcu_launch_grid_stride(1, 1, 1, empty_body{}); }, 20000);
  line("1 x 1 grid-stride launch, empty body", launch, "< 1", launch < 1.0);
  const double sum = microseconds_per_call([=] { bench::keep(dbuff_sum(buffer, 100)); }, 20000);
  line("dbuff_sum of 100 elements", sum, "< 2", sum < 2.0);
  const double setall = microseconds_per_call([=] { dbuff_setall(buffer, 1000, 1.5f, 256, 512); }, 2000);
  line("dbuff_setall of 1000 elements (256 x 512)", setall, "<= 2", setall <= 2.0);
  // The random fills of 1000 elements against the serial loop, timed alternately.
  struct small_fill {
    const char* name;
    void (*fill)(float*, int, int*, int, int);
    void (*serial)(float*, int);
  };
  for (const small_fill& f : {small_fill{"dbuff_rand_dpr32", dbuff_rand_dpr32, serial_draws<bench::dpr32_uniform>},
                              small_fill{"dbuff_rand_dpr32n", dbuff_rand_dpr32n, serial_draws<bench::dpr32_normal>}}) {
    int seed = 15;
    std::vector<double> lib, plain;
    for (int r = 0; r < 21; ++r) {
      lib.push_back(microseconds_per_call([&] { f.fill(buffer, 1000, &seed, 256, 512); }, 200));
      plain.push_back(microseconds_per_call([&] { f.serial(buffer, 1000); }, 200));
    }
    const double ratio = median(lib) / median(plain);
    std::printf("  %-17s of 1000 elements (256 x 512)   %8.3f us   serial loop %.3f us, ratio %.2f", f.name,
                median(lib), median(plain), ratio);
    print_verdict(10, ratio <= 10, true);
    std::printf("\n");
  }
}

// Time per element of every operation and of the two limits as n grows, at the
// current thread count, so that the small-n floor and the linear range can be read off.
// Below `limit_from` elements the limit kernels would time the waking of OpenMP threads,
// not memory: they are left out there.
void report_growth(float* buffer) {
  using namespace dudezoz;
  constexpr long long limit_from = 100000;
  std::printf("  %11s %9s %9s %9s %9s %9s %9s %9s %9s   (ns per element)\n", "n", "setall", "sum", "minmax", "dpr32",
              "dpr32n", "dpr64", "wr.limit", "rd.limit");
  for (long long n = 1000; n <= 100000000; n *= 10) {
    const int ni = static_cast<int>(n);
    int seed = 15;
    long seed64 = 15;
    float lo = 0, hi = 0;
    // Enough calls per sample for a fraction of a millisecond of work at the write limit.
    const int calls = static_cast<int>(std::max(1LL, 2000000 / n));
    auto repeated = [calls](std::function<void()> fn) {
      return [calls, fn] {
        for (int c = 0; c < calls; ++c) fn();
      };
    };
    std::vector<contender> cs{
        {"setall", repeated([=] { dbuff_setall(buffer, ni, 1.5f, 256, 512); }), {}},
        {"sum", repeated([=] { bench::keep(dbuff_sum(buffer, ni)); }), {}},
        {"minmax", repeated([&] { dbuff_minmax(buffer, ni, &lo, &hi); }), {}},
        {"dpr32", repeated([&] { dbuff_rand_dpr32(buffer, ni, &seed, 256, 512); }), {}},
        {"dpr32n", repeated([&] { dbuff_rand_dpr32n(buffer, ni, &seed, 256, 512); }), {}},
        {"dpr64", repeated([&] { dbuff_rand_dpr64(buffer, ni, &seed64, 256, 512); }), {}},
    };
    std::vector<std::size_t> write_limits, read_limits;
    if (n >= limit_from) {
      for (const bench::limit& l : bench::machine_limits()) {
        (l.kind == bench::access::write ? write_limits : read_limits).push_back(cs.size());
        cs.push_back({l.name, repeated([&l, buffer, n] { l.run(buffer, n); }), {}});
      }
    }
    const std::vector<double> med = interleaved_medians(cs, 5, 31, 1000);
    const double per_element = 1e6 / (static_cast<double>(calls) * n);
    std::printf("  %11lld", n);
    for (std::size_t k = 0; k < 6; ++k) std::printf(" %9.4f", med[k] * per_element);
    for (const std::vector<std::size_t>* limits : {&write_limits, &read_limits}) {
      if (limits->empty()) {
        std::printf(" %9s", "-");
        continue;
      }
      double best = med[limits->front()];
      for (std::size_t k : *limits) best = std::min(best, med[k]);
      std::printf(" %9.4f", best * per_element);
    }
    std::printf("\n");
  }
}

// The process's resident set and its peak since the last reset, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, std::strlen(field), field) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// Peak resident memory a call adds on top of what the process holds before it.
void report_peak(const char* what, const std::function<void()>& fn) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  const long before = status_kib("VmRSS:");
  fn();
  const long peak = status_kib("VmHWM:");
  std::printf("  %-44s %8ld KiB above the %ld KiB held before\n", what, peak - before, before);
}

constexpr const char* sections[] = {"ops", "small", "growth", "peak"};

bool is_section(const char* arg) {
  for (const char* s : sections)
    if (std::strcmp(arg, s) == 0) return true;
  return false;
}

// A section runs when it is named, or when none is; other arguments name operations.
bool wanted(int argc, char** argv, const char* section) {
  bool any = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], section) == 0) return true;
    any = any || is_section(argv[k]);
  }
  return !any;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // show each result as it comes, also through a pipe
  for (int k = 1; k < argc; ++k)
    if (!is_section(argv[k])) only_ops.push_back(argv[k]);
  std::printf("Buffer operations on %lld floats; baselines skipped: %s\n", buffer_size, BENCH_SKIPPED_BASELINES);
  float* buffer = nullptr;
  const long long largest = wanted(argc, argv, "growth") ? 100000000 : buffer_size;
  if (cudaMalloc(&buffer, largest * sizeof(float)) != cudaSuccess) {
    std::printf("cannot allocate the buffer\n");
    return 1;
  }
  for (long long i = 0; i < largest; i += 1 << 20)  // touches every page
    dudezoz::dbuff_setall(buffer + i, static_cast<int>(std::min(largest - i, 1LL << 20)), 1.0f, 256, 512);
  const int cores = omp_get_num_procs();
  if (wanted(argc, argv, "ops")) {
    for (int threads : {2, cores}) {
      hostcuda::set_worker_count(threads);
      omp_set_num_threads(threads);
      std::printf("\n%d CPU threads (library workers and baseline threads alike):\n", threads);
      compare_all(buffer, threads == cores);
    }
  }
  hostcuda::set_worker_count(cores);
  omp_set_num_threads(cores);
  if (wanted(argc, argv, "small")) {
    std::printf("\nSmall calls (all cores):\n");
    report_small_calls(buffer);
  }
  if (wanted(argc, argv, "growth")) {
    for (int threads : {2, cores}) {
      hostcuda::set_worker_count(threads);
      omp_set_num_threads(threads);
      std::printf("\nGrowth with n at %d CPU threads (medians of interleaved rounds; limits as above):\n", threads);
      report_growth(buffer);
    }
  }
  if (wanted(argc, argv, "peak")) {
    std::printf("\nPeak memory:\n");
    const int n = static_cast<int>(buffer_size);
    float lo = 0, hi = 0;
    report_peak("dbuff_sum", [=] { bench::keep(dudezoz::dbuff_sum(buffer, n)); });
    report_peak("dbuff_minmax", [&] { dudezoz::dbuff_minmax(buffer, n, &lo, &hi); });
  }
  cudaFree(buffer);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
