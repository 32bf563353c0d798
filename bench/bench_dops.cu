// Buffer operations of the host backend against CPU baselines run side by side in this
// process on the same 25,000,000-float buffer, at 2 CPU threads and at all cores.
// Contenders of one operation are timed in interleaved rounds, so that a slow spell of
// the machine hits all of them alike; each line gives the median and the ratio of the
// library's median to the baseline's. Then: launch overhead of tiny calls, and the peak
// memory a reduction adds.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "baselines.hpp"

std::vector<bench::baseline>& bench::registry() {
  static std::vector<baseline> all;
  return all;
}

namespace bench {
volatile float kept;
}
void bench::keep(float value) { kept = value; }

namespace {

constexpr long long buffer_size = 25000000;
constexpr int warmup_rounds = 2;
// Timed rounds per operation: enough for about 1.5 s of timing, within these bounds,
// so that the medians of the fast operations rest on more samples.
constexpr int min_rounds = 15;
constexpr int max_rounds = 61;
constexpr double timing_budget_ms = 1500;

double milliseconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct contender {
  std::string name;
  double target;
  std::function<void()> run;
  std::vector<double> ms;
};

// Times the library's operation and its baselines in interleaved rounds, each round
// starting with a different contender, and prints medians and ratios.
void compare(const char* op, const char* label, const std::function<void()>& library, float* buffer,
             bool all_cores) {
  std::vector<contender> cs{{label, 0, library, {}}};
  for (const bench::baseline& b : bench::registry()) {
    if (std::strcmp(b.op, op) != 0) continue;
    const double target = b.all_cores_only && !all_cores ? 0 : b.target;
    cs.push_back({b.name, target, [&b, buffer] { b.run(buffer, buffer_size); }, {}});
  }
  double round_ms = 0;
  for (int r = 0; r < warmup_rounds; ++r) {
    round_ms = 0;
    for (contender& c : cs) round_ms += milliseconds(c.run);
  }
  const int rounds = std::clamp(static_cast<int>(timing_budget_ms / round_ms), min_rounds, max_rounds);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < cs.size(); ++k) {
      contender& c = cs[(k + r) % cs.size()];
      c.ms.push_back(milliseconds(c.run));
    }
  }
  const double lib = median(cs[0].ms);
  std::printf("  %-34s %9.2f ms\n", cs[0].name.c_str(), lib);
  for (std::size_t k = 1; k < cs.size(); ++k) {
    const double base = median(cs[k].ms);
    const double ratio = lib / base;
    std::printf("    vs %-34s %9.2f ms   ratio %5.2f", cs[k].name.c_str(), base, ratio);
    if (cs[k].target > 0) std::printf("   (target <= %.2f: %s)", cs[k].target, ratio <= cs[k].target ? "met" : "MISSED");
    std::printf("\n");
  }
}

void compare_all(float* buffer, bool all_cores) {
  using namespace dudezoz;
  const int n = static_cast<int>(buffer_size);
  int seed = 15;
  long seed64 = 15;
  float lo = 0, hi = 0;
  compare("setall", "dbuff_setall (256 x 512)", [=] { dbuff_setall(buffer, n, 1.5f, 256, 512); }, buffer, all_cores);
  compare("sum", "dbuff_sum (10 x 512)", [=] { bench::keep(dbuff_sum(buffer, n)); }, buffer, all_cores);
  compare("minmax", "dbuff_minmax (25 x 512)", [&] { dbuff_minmax(buffer, n, &lo, &hi); }, buffer, all_cores);
  compare("rand_dpr32", "dbuff_rand_dpr32 (256 x 512)", [&] { dbuff_rand_dpr32(buffer, n, &seed, 256, 512); },
          buffer, all_cores);
  compare("rand_dpr32n", "dbuff_rand_dpr32n (256 x 512)", [&] { dbuff_rand_dpr32n(buffer, n, &seed, 256, 512); },
          buffer, all_cores);
  compare("rand_dpr64", "dbuff_rand_dpr64 (256 x 512)", [&] { dbuff_rand_dpr64(buffer, n, &seed64, 256, 512); },
          buffer, all_cores);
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

void report_small_calls(float* buffer) {
  const double launch = microseconds_per_call([] { dudezoz::vorcu_launch_grid_stride(1, 1, 1, empty_body{}); }, 20000);
  std::printf("  %-44s %8.3f us   (target < 1: %s)\n", "1 x 1 grid-stride launch, empty body", launch,
              launch < 1.0 ? "met" : "MISSED");
  const double sum = microseconds_per_call([=] { bench::keep(dudezoz::dbuff_sum(buffer, 100)); }, 20000);
  std::printf("  %-44s %8.3f us   (target < 2: %s)\n", "dbuff_sum of 100 elements", sum, sum < 2.0 ? "met" : "MISSED");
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

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // show each result as it comes, also through a pipe
  std::printf("Buffer operations on %lld floats; baselines skipped: %s\n", buffer_size, BENCH_SKIPPED_BASELINES);
  float* buffer = nullptr;
  if (cudaMalloc(&buffer, buffer_size * sizeof(float)) != cudaSuccess) {
    std::printf("cannot allocate the buffer\n");
    return 1;
  }
  dudezoz::dbuff_setall(buffer, static_cast<int>(buffer_size), 1.0f, 256, 512);  // touches every page
  const int cores = omp_get_num_procs();
  for (int threads : {2, cores}) {
    hostcuda::set_worker_count(threads);
    omp_set_num_threads(threads);
    std::printf("\n%d CPU threads (library workers and baseline threads alike):\n", threads);
    compare_all(buffer, threads == cores);
  }
  std::printf("\nSmall calls (all cores):\n");
  report_small_calls(buffer);
  std::printf("\nPeak memory:\n");
  const int n = static_cast<int>(buffer_size);
  float lo = 0, hi = 0;
  report_peak("dbuff_sum", [=] { bench::keep(dudezoz::dbuff_sum(buffer, n)); });
  report_peak("dbuff_minmax", [&] { dudezoz::dbuff_minmax(buffer, n, &lo, &hi); });
  cudaFree(buffer);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
