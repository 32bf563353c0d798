// SPDX-License-Identifier: Apache-2.0
// Device-buffer operations: fill, sum and min/max against a host model of their launch
// shapes and folds, the random fills against a host model of their seed tables and
// draw assignment, the array file writer and the random-fill benchmark.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>
#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/control.hpp>
#endif

#include "support/capture.hpp"
#include "vorcu_seed_table.hpp"
#include "support/device_test.hpp"

namespace {

using test_support::capture_stdout;
using test_support::lines;

std::uint32_t bits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// A device copy of host values, released at scope exit.
class device_buffer {
 public:
  explicit device_buffer(const std::vector<float>& values) : n_(static_cast<int>(values.size())) {
    EXPECT_EQ(cudaMalloc(&data_, values.size() * sizeof(float)), cudaSuccess);
    cudaMemcpy(data_, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
  }
  ~device_buffer() { cudaFree(data_); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;

  float* get() const { return data_; }
  int size() const { return n_; }
  std::vector<float> read() const {
    std::vector<float> out(static_cast<std::size_t>(n_));
    EXPECT_EQ(cudaMemcpy(out.data(), data_, out.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
  }

 private:
  int n_;
  float* data_ = nullptr;
};

// A device copy of a seed table, released at scope exit.
template <class E>
struct device_copy {
  explicit device_copy(const std::vector<E>& values) : count(values.size()) {
    EXPECT_EQ(cudaMalloc(&data, count * sizeof(E)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(data, values.data(), count * sizeof(E), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~device_copy() { cudaFree(data); }
  device_copy(const device_copy&) = delete;
  device_copy& operator=(const device_copy&) = delete;
  std::vector<E> read() const {
    std::vector<E> out(count);
    EXPECT_EQ(cudaMemcpy(out.data(), data, count * sizeof(E), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
  }
  std::size_t count;
  E* data = nullptr;
};

using DeviceBuffer = test_support::DeviceTest;

// Values of mixed signs and magnitudes 2^-5 .. 2^8, so that the order of a float sum
// shows in its last bits.
std::vector<float> mixed_values(int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::uint32_t s = 12345;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * std::ldexp(1.0f, static_cast<int>(s % 13) - 4);
  }
  return v;
}

// Number of threads of a reduction: one up to `single`, else `blocks` blocks of
// (int)sqrtf(n / blocks) threads clamped to 1 .. 512.
int reduction_threads(int n, int single, int blocks) {
  if (n <= single) return 1;
  const int t = static_cast<int>(sqrtf(static_cast<float>(n / blocks)));
  return blocks * (t > 512 ? 512 : t < 1 ? 1 : t);
}
int sum_threads(int n) { return reduction_threads(n, 100, 10); }
int minmax_threads(int n) { return reduction_threads(n, 25, 25); }

float reference_sum(const std::vector<float>& v) {
  const int t = sum_threads(static_cast<int>(v.size()));
  std::vector<float> partial(static_cast<std::size_t>(t), 0.0f);
  for (std::size_t i = 0; i < v.size(); ++i) partial[i % t] = partial[i % t] + v[i];
  float s = 0.0f;
  for (float p : partial) s = s + p;
  return s;
}

struct extremes {
  float min, max;
};

extremes reference_minmax(const std::vector<float>& v) {
  const std::size_t t = static_cast<std::size_t>(minmax_threads(static_cast<int>(v.size())));
  std::vector<float> mx(v.begin(), v.begin() + t), mn = mx;
  for (std::size_t i = t; i < v.size(); ++i) {
    if (v[i] > mx[i % t]) mx[i % t] = v[i];
    if (v[i] < mn[i % t]) mn[i % t] = v[i];
  }
  extremes e{mn[0], mx[0]};
  for (std::size_t k = 1; k < t; ++k) {
    if (mx[k] > e.max) e.max = mx[k];
    if (mn[k] < e.min) e.min = mn[k];
  }
  return e;
}

TEST(ReductionModel, HasTheDocumentedLaunchShapes) {
  struct shape_case {
    int n, sum, minmax;
  };
  const shape_case cases[] = {{1, 1, 1},          {25, 1, 1},          {26, 1, 25},       {99, 1, 25},
                              {100, 1, 50},       {101, 30, 50},       {1000, 100, 150},  {1000000, 3160, 5000},
                              {2621440, 5120, 8075}, {6553600, 5120, 12800}, {25000000, 5120, 12800}};
  for (const shape_case& c : cases) {
    EXPECT_EQ(sum_threads(c.n), c.sum) << c.n;
    EXPECT_EQ(minmax_threads(c.n), c.minmax) << c.n;
  }
}

TEST_F(DeviceBuffer, SumAndMinMaxMatchThePerThreadModelBitForBit) {
  for (int n : {1, 25, 26, 100, 101, 1000, 2621440}) {
    SCOPED_TRACE(n);
    const std::vector<float> values = mixed_values(n);
    const device_buffer buffer(values);
    EXPECT_EQ(bits(dudezoz::dbuff_sum(buffer.get(), n)), bits(reference_sum(values)));
    if (n <= 100) {
      float sequential = 0.0f;
      for (float v : values) sequential = sequential + v;
      EXPECT_EQ(bits(dudezoz::dbuff_sum(buffer.get(), n)), bits(sequential));
    }
    float mn = 0, mx = 0;
    dudezoz::dbuff_minmax(buffer.get(), n, &mn, &mx);
    const extremes e = reference_minmax(values);
    EXPECT_EQ(bits(mn), bits(e.min));
    EXPECT_EQ(bits(mx), bits(e.max));
  }
  expect_no_leak();
}

TEST_F(DeviceBuffer, ReductionsOfNothingGiveZero) {
  const device_buffer buffer({3.0f, 4.0f});
  for (int n : {0, -4}) {
    EXPECT_EQ(dudezoz::dbuff_sum(buffer.get(), n), 0.0f);
    float mn = 9, mx = 9;
    dudezoz::dbuff_minmax(buffer.get(), n, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
  }
  EXPECT_EQ(dudezoz::dbuff_sum<float>(nullptr, 2), 0.0f);
  float mn = 9, mx = 9;
  dudezoz::dbuff_minmax<float>(nullptr, 2, &mn, &mx);
  EXPECT_EQ(mn, 0.0f);
  EXPECT_EQ(mx, 0.0f);

  dudezoz::dbuff_minmax<float>(buffer.get(), 2, &mn, nullptr);
  EXPECT_EQ(mn, 3.0f);
  dudezoz::dbuff_minmax<float>(buffer.get(), 2, nullptr, &mx);
  EXPECT_EQ(mx, 4.0f);
}

TEST_F(DeviceBuffer, MinMaxNeverLetsNaNReplaceAValue) {
  constexpr int n = 1000;  // 150 threads
  const int t = minmax_threads(n);
  ASSERT_EQ(t, 150);
  struct nan_case {
    int nan_at;
    bool result_nan;
  };
  for (const nan_case c : {nan_case{0, true}, nan_case{7, false}, nan_case{500, false}}) {
    SCOPED_TRACE(c.nan_at);
    std::vector<float> values = mixed_values(n);
    values[c.nan_at] = dudezoz::fnan;
    // The extremes sit in the NaN thread's slice, after the NaN.
    values[c.nan_at % t + t] = 1000.0f;
    values[c.nan_at % t + 2 * t] = -1000.0f;
    const device_buffer buffer(values);
    float mn = 0, mx = 0;
    dudezoz::dbuff_minmax(buffer.get(), n, &mn, &mx);
    if (c.result_nan) {
      EXPECT_TRUE(std::isnan(mn));
      EXPECT_TRUE(std::isnan(mx));
      continue;
    }
    // A NaN that starts a thread's slice hides the rest of it; a later one is skipped.
    const bool hides_slice = c.nan_at < t;
    float want_min = dudezoz::finf, want_max = -dudezoz::finf;
    for (int i = 0; i < n; ++i) {
      if (i == c.nan_at || (hides_slice && i % t == c.nan_at)) continue;
      want_min = std::fmin(want_min, values[i]);
      want_max = std::fmax(want_max, values[i]);
    }
    EXPECT_EQ(mn, want_min);
    EXPECT_EQ(mx, want_max);
    EXPECT_EQ(hides_slice, mx != 1000.0f);
  }
}

TEST_F(DeviceBuffer, EqualZerosKeepTheFirstOneMet) {
  // Thirty elements run on 25 threads: the zeros at 0 and 1 meet in the host fold.
  auto thirty = [](float first, float second, float rest) {
    std::vector<float> v(30, rest);
    v[0] = first;
    v[1] = second;
    return v;
  };
  struct zero_case {
    std::vector<float> values;
    float min, max;
  };
  const zero_case cases[] = {
      {{0.0f, -0.0f}, 0.0f, 0.0f},  // one thread
      {{-0.0f, 0.0f}, -0.0f, -0.0f},
      {thirty(0.0f, -0.0f, 1.0f), 0.0f, 1.0f},
      {thirty(-0.0f, 0.0f, 1.0f), -0.0f, 1.0f},
      {thirty(0.0f, -0.0f, -1.0f), -1.0f, 0.0f},
      {thirty(-0.0f, 0.0f, -1.0f), -1.0f, -0.0f},
  };
  for (const zero_case& c : cases) {
    const device_buffer buffer(c.values);
    float mn = 5, mx = 5;
    dudezoz::dbuff_minmax(buffer.get(), buffer.size(), &mn, &mx);
    EXPECT_EQ(bits(mn), bits(c.min)) << mn;
    EXPECT_EQ(bits(mx), bits(c.max)) << mx;
  }
}

TEST_F(DeviceBuffer, SetAllFillsWithAnyShapeAndReportsARejectedLaunch) {
  struct fill_case {
    int n, nblocks, nthreads;
  };
  for (const fill_case c : {fill_case{1000, 3, 7}, fill_case{5, 256, 512}, fill_case{1, 1, 1}}) {
    const device_buffer buffer(std::vector<float>(static_cast<std::size_t>(c.n), 1.0f));
    EXPECT_EQ(capture_stdout([&] { dudezoz::dbuff_setall(buffer.get(), c.n, 2.5f, c.nblocks, c.nthreads); }), "");
    EXPECT_EQ(buffer.read(), std::vector<float>(static_cast<std::size_t>(c.n), 2.5f));
  }
  const device_buffer buffer({1.0f, 2.0f});
  for (const fill_case c : {fill_case{2, 0, 4}, fill_case{2, 4, 0}}) {
    EXPECT_EQ(capture_stdout([&] { dudezoz::dbuff_setall(buffer.get(), c.n, 7.0f, c.nblocks, c.nthreads); }),
              "vorcu::dbuff_setall error: invalid configuration argument\n");
    EXPECT_EQ(buffer.read(), (std::vector<float>{1.0f, 2.0f}));
  }
  EXPECT_EQ(capture_stdout([&] { dudezoz::dbuff_setall(buffer.get(), 2, 7.0f); }), "");  // launch defaults
  EXPECT_EQ(buffer.read(), (std::vector<float>{7.0f, 7.0f}));
}

#if defined(RUDURAVU3_HOST_BACKEND)

TEST_F(DeviceBuffer, ReductionsReportScratchFailuresAndReturnZero) {
  const device_buffer buffer(mixed_values(1000));
  struct failure_case {
    bool sum;
    int nth_malloc, nth_memcpy;
    const char* line;
  };
  const failure_case cases[] = {
      {true, 1, 0, "vorcu::dbuff_sum error: out of memory"},
      {true, 0, 1, "vorcu::dbuff_sum error: invalid argument"},
      {false, 2, 0, "vorcu::dbuff_minmax error: out of memory"},
      {false, 0, 2, "vorcu::dbuff_minmax error: invalid argument"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.line);
    hostcuda::fail_nth_malloc(c.nth_malloc);
    hostcuda::fail_nth_memcpy(c.nth_memcpy);
    float sum = 1, mn = 1, mx = 1;
    const std::string out = capture_stdout([&] {
      if (c.sum)
        sum = dudezoz::dbuff_sum(buffer.get(), buffer.size());
      else
        dudezoz::dbuff_minmax(buffer.get(), buffer.size(), &mn, &mx);
    });
    EXPECT_EQ(lines(out), std::vector<std::string>{c.line});
    EXPECT_EQ(c.sum ? sum : mn + mx, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  hostcuda::fail_nth_malloc(0);
  hostcuda::fail_nth_memcpy(0);
  expect_no_leak(1);
}

#endif

// Host model of the random fills.
int dpr32_step(int s) { return static_cast<int>((static_cast<std::uint32_t>(s) * 25137u + 1u) & 0x1FFFFFFFu); }
float dpr32_uniform(int& s) {
  s = dpr32_step(s);
  return static_cast<float>(s) * 0x1p-29f;
}
float dpr32_normal(int& s) {
  const float u1 = dpr32_uniform(s);
  const float u2 = dpr32_uniform(s);
  return cosf(u2 * 6.2831855f) * sqrtf(logf(u1) * -2.0f);
}
long dpr64_step(long s) {
  const long v = static_cast<long>(static_cast<std::uint64_t>(s) * 1201633u + 1u);
  const long r = v % 4294967295L;
  return r < 0 ? r + 4294967295L : r;
}
float dpr64_uniform(long& s) {
  s = dpr64_step(s);
  return static_cast<float>(s) * 0x1p-32f;
}

template <class S>
std::vector<S> seed_table(S start, int count, S (*step)(S)) {
  std::vector<S> table;
  S s = start;
  for (int j = 0; j < count; ++j) {
    s = static_cast<S>(static_cast<std::make_unsigned_t<S>>(s) + static_cast<std::make_unsigned_t<S>>(j) + 1u);
    s = step(s);
    table.push_back(s);
  }
  return table;
}

// The seed a fill leaves: the table's last entry, or the start value for an empty table.
template <class S>
S seed_left(S start, int count, S (*step)(S)) {
  using U = std::make_unsigned_t<S>;
  for (int j = 0; j < count; ++j) start = step(static_cast<S>(static_cast<U>(start) + static_cast<U>(j) + 1u));
  return start;
}

// Element i is the (i / T + 1)-th draw from table entry i mod T.
template <class S>
std::vector<float> model_fill(const std::vector<S>& table, int n, float (*draw)(S&)) {
  std::vector<float> out(static_cast<std::size_t>(n));
  const std::size_t t = table.size();
  for (std::size_t g = 0; g < t && g < out.size(); ++g) {
    S state = table[g];
    for (std::size_t i = g; i < out.size(); i += t) out[i] = draw(state);
  }
  return out;
}

std::vector<std::uint32_t> all_bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float x : v) out.push_back(bits(x));
  return out;
}

TEST(RandomFillModel, DerivesTheDocumentedSeedTables) {
  const std::vector<int> first = seed_table(15, 256 * 512, dpr32_step);
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 3), (std::vector<int>{402193, 446299300, 171002360}));
  EXPECT_EQ(first.back(), 18022415);
  const std::vector<int> second = seed_table(18022415, 256 * 512, dpr32_step);
  EXPECT_EQ(std::vector<int>(second.begin(), second.begin() + 3), (std::vector<int>{447292177, 432864420, 150227448}));
  EXPECT_EQ(second.back(), 36044815);
  EXPECT_EQ(seed_table(1, 4, dpr32_step), (std::vector<int>{50275, 190071126, 203723786, 330150575}));
}

// A jump between any two entries of a seed table lands on the table's entry, for
// starts whose first seeding addition wraps as well.
template <class G>
void expect_jumps_match_the_table(typename G::state start, typename G::state (*step)(typename G::state)) {
  using S = typename G::state;
  const int count = 5000;
  const std::vector<S> table = seed_table(start, count, step);
  auto entry = [&](long long j) { return j < 0 ? start : table[static_cast<std::size_t>(j)]; };
  const long long points[] = {-1, 0, 1, 2, 3, 7, 100, 1023, 1024, 4097, count - 2, count - 1};
  for (long long from : points)
    for (long long to : points)
      if (from <= to) {
        EXPECT_EQ(dudezoz::seed_table_jump<G>(entry(from), from, to), entry(to)) << from << " to " << to;
      }
  std::vector<S> derived(count);
  EXPECT_EQ(dudezoz::derive_seed_table<G>(start, derived.data(), count), table.back());
  EXPECT_EQ(derived, table);
}

TEST(RandomFillModel, SeedTableJumpsLandOnTheTablesEntries) {
  for (int start : {15, 0, -1, 2147483647, -2147483647 - 1}) expect_jumps_match_the_table<dudezoz::dpr32_seeding>(start, dpr32_step);
  for (long start : {15L, 0L, -1L, 4294967294L, 9223372036854775807L - 3, -9223372036854775807L - 1})
    expect_jumps_match_the_table<dudezoz::dpr64_seeding>(start, dpr64_step);
}

// The normal fill's values may differ from the host model's in the last bits: device
// code uses the device math library, and the host backend vectorisable math (at most 5
// ulps apart over every generator state). Infinities, zeros and NaNs must match exactly.
constexpr long normal_fill_ulps = 6;

// Elements whose model values are not finite and non-zero are compared bit for bit,
// the others within max_ulps units in the last place.
::testing::AssertionResult within_ulps(const std::vector<float>& got, const std::vector<float>& model, long max_ulps) {
  if (got.size() != model.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool exact = max_ulps == 0 || !std::isfinite(model[i]) || model[i] == 0.0f;
    const long apart = std::labs(static_cast<long>(bits(got[i]) & 0x7FFFFFFFu) - static_cast<long>(bits(model[i]) & 0x7FFFFFFFu));
    const bool same_sign = std::signbit(got[i]) == std::signbit(model[i]);
    if (exact ? bits(got[i]) != bits(model[i]) : !(same_sign && apart <= max_ulps))
      return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << " vs model " << model[i];
  }
  return ::testing::AssertionSuccess();
}

struct fill_kind {
  const char* name;
  void (*fill)(float*, int, int*, int, int);
  float (*draw)(int&);
  long max_ulps;  // 0: bit for bit
};
const fill_kind dpr32_fills[] = {
    {"dbuff_rand_dpr32", dudezoz::dbuff_rand_dpr32, dpr32_uniform, 0},
    {"dbuff_rand_dpr32n", dudezoz::dbuff_rand_dpr32n, dpr32_normal, normal_fill_ulps},
};

TEST_F(DeviceBuffer, Dpr32FillsMatchTheSeedTableModelAndAdvanceTheSeed) {
  struct shape_case {
    int seed_in;
    bool null_seed;
    int nblocks, nthreads, n;
  };
  const shape_case cases[] = {
      {15, false, 256, 512, 300000},  // three draws for the first threads, two for the rest
      {18022415, false, 256, 512, 1000},
      {15, false, 1, 1, 3},
      {0, true, 1, 4, 10},
      {-7, false, 3, 5, 4},  // more threads than elements
  };
  for (const fill_kind& kind : dpr32_fills) {
    for (const shape_case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(c.nblocks) + "x" + std::to_string(c.nthreads));
      const std::vector<int> table = seed_table(c.null_seed ? 1 : c.seed_in, c.nblocks * c.nthreads, dpr32_step);
      const device_buffer buffer(std::vector<float>(static_cast<std::size_t>(c.n), -5.0f));
      int seed = c.seed_in;
      EXPECT_EQ(capture_stdout([&] { kind.fill(buffer.get(), c.n, c.null_seed ? nullptr : &seed, c.nblocks, c.nthreads); }),
                "");
      EXPECT_EQ(seed, c.null_seed ? c.seed_in : table.back());
      EXPECT_TRUE(within_ulps(buffer.read(), model_fill(table, c.n, kind.draw), kind.max_ulps));
    }
  }
  expect_no_leak();
}

// The seed that makes a 1 x 1 random fill's first draw step to `state`: the table's
// single entry is step(seed + 1), and the first draw steps once more.
// The dpr32 state whose step is s.
int dpr32_unstep(int s) {
  std::uint32_t inverse = 25137u;  // of the multiplier, mod 2^32, by Newton's iteration
  for (int k = 0; k < 5; ++k) inverse *= 2u - 25137u * inverse;
  return static_cast<int>((inverse * (static_cast<std::uint32_t>(s) - 1u)) & 0x1FFFFFFFu);
}

int seed_for_first_draw(int state) { return static_cast<int>(static_cast<std::uint32_t>(dpr32_unstep(dpr32_unstep(state))) - 1u); }

TEST_F(DeviceBuffer, Dpr32NormalFillKeepsTheEndsOfTheLogarithm) {
  // A first draw of 0 gives +infinity, first draws of 1 (the states that round to 2^29)
  // give zeros whose sign follows the cosine.
  for (int first_state : {0, 536870896, 536870900, 536870911}) {
    SCOPED_TRACE(first_state);
    int seed = seed_for_first_draw(first_state);
    const std::vector<int> table = seed_table(seed, 1, dpr32_step);
    const device_buffer buffer(std::vector<float>(4, -5.0f));
    dudezoz::dbuff_rand_dpr32n(buffer.get(), 4, &seed, 1, 1);
    const std::vector<float> model = model_fill(table, 4, dpr32_normal);
    EXPECT_TRUE(first_state == 0 ? std::isinf(model[0]) && model[0] > 0 : model[0] == 0.0f);
    EXPECT_TRUE(within_ulps(buffer.read(), model, normal_fill_ulps));
  }
  expect_no_leak();
}

// The tails the README warns about. A normal draw from first state v is at most
// sqrt(-2 ln(v 2^-29)) in magnitude, so every draw beyond +-4 comes from a state below
// 2^29 e^-8 < 176 * 1024: one kernel thread per such state draws them all.
TEST_F(DeviceBuffer, Dpr32NormalFillHasTheDocumentedTails) {
  const int nblocks = 176, nthreads = 1024, count = nblocks * nthreads;
  std::vector<int> seeds(static_cast<std::size_t>(count));
  for (int v = 0; v < count; ++v) seeds[static_cast<std::size_t>(v)] = dpr32_unstep(v);
  device_copy<int> device_seeds(seeds);
  const device_buffer buffer(std::vector<float>(static_cast<std::size_t>(count), 0.0f));
  dudezoz::vorcu_launch(dudezoz::dbuff_rand_dpr32n_kf, nblocks, nthreads, buffer.get(), count, device_seeds.data);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> z = buffer.read();
  EXPECT_TRUE(std::isinf(z[0]) && z[0] > 0);  // the first draw 0
  float lowest = 0, highest = 0;
  struct tail {
    float bound;  // negative: values below it; positive: above it
    long count;   // over all 2^29 states
  };
  tail tails[] = {{-4.6035f, 999}, {-4.5f, 1755}, {-4.0f, 16748}, {4.0f, 17166}, {4.5f, 1781}, {5.0f, 862}, {5.5f, 141}, {6.0f, 8}};
  std::vector<long> seen(std::size(tails), 0);
  for (std::size_t i = 1; i < z.size(); ++i) {
    lowest = std::fmin(lowest, z[i]);
    highest = std::fmax(highest, z[i]);
    for (std::size_t t = 0; t < std::size(tails); ++t) seen[t] += tails[t].bound < 0 ? z[i] < tails[t].bound : z[i] > tails[t].bound;
  }
  EXPECT_NEAR(lowest, -4.653513f, 1e-5f);
  EXPECT_NEAR(highest, 6.340547f, 1e-5f);
  for (std::size_t t = 0; t < std::size(tails); ++t) EXPECT_EQ(seen[t], tails[t].count) << tails[t].bound;
  expect_no_leak(2);
}

TEST_F(DeviceBuffer, Dpr32FillOfOneThreadDrawsSuccessiveStates) {
  const device_buffer buffer(std::vector<float>(3, 0.0f));
  int seed = 15;
  dudezoz::dbuff_rand_dpr32(buffer.get(), 3, &seed, 1, 1);
  EXPECT_EQ(seed, 402193);
  EXPECT_EQ(buffer.read(), (std::vector<float>{0.8312036f, 0.96448165f, 0.17542133f}));
}

TEST_F(DeviceBuffer, Dpr32FillContentsDependOnTheThreadCountOnly) {
  const int n = 5000;
  auto filled = [&](int nblocks, int nthreads) {
    const device_buffer buffer(std::vector<float>(n, 0.0f));
    int seed = 99;
    dudezoz::dbuff_rand_dpr32(buffer.get(), n, &seed, nblocks, nthreads);
    return buffer.read();
  };
  const std::vector<float> base = filled(4, 32);
  EXPECT_NE(filled(5, 32), base);
  EXPECT_NE(filled(4, 33), base);
  EXPECT_EQ(filled(4, 32), base);
  EXPECT_EQ(filled(8, 16), base);  // same T: same table, same element-to-thread map
}

TEST_F(DeviceBuffer, Dpr32FillsRejectThreadCountsThatAreNegativeOrDoNotFit) {
  struct count_case {
    int nblocks, nthreads;
  };
  // Negative; negative by 32-bit wrap; positive after wrapping past 2^32; negative true
  // product that wraps to a positive value.
  const count_case bad[] = {{-1, 512}, {65536, 32768}, {65536, 65537}, {65536, -65535}};
  const device_buffer buffer({1.0f, 2.0f});
  for (const fill_kind& kind : dpr32_fills) {
    for (const count_case c : bad) {
      int seed = 15;
      EXPECT_THROW(kind.fill(buffer.get(), 2, &seed, c.nblocks, c.nthreads), std::bad_array_new_length);
      EXPECT_EQ(seed, 15);
      EXPECT_EQ(buffer.read(), (std::vector<float>{1.0f, 2.0f}));
    }
    int seed = 15;
    kind.fill(buffer.get(), 0, &seed, -1, 512);  // nothing to fill: no check, no effect
    kind.fill(nullptr, 2, &seed, 1, 1);
    EXPECT_EQ(seed, 15);
  }
  expect_no_leak(1);
}

TEST_F(DeviceBuffer, Dpr32FillsReportARejectedLaunchAfterStoringTheSeed) {
  const device_buffer buffer({1.0f, 2.0f});
  for (const fill_kind& kind : dpr32_fills) {
    const std::string line = std::string("vorcu::") + kind.name + " error: invalid configuration argument\n";
    int seed = 15;
    EXPECT_EQ(capture_stdout([&] { kind.fill(buffer.get(), 2, &seed, 0, 512); }), line);
    EXPECT_EQ(seed, 15);  // empty table: the start value is stored back
    EXPECT_EQ(capture_stdout([&] { kind.fill(buffer.get(), 2, &seed, -2, -3); }), line);
    EXPECT_EQ(seed, seed_table(15, 6, dpr32_step).back());
    EXPECT_EQ(buffer.read(), (std::vector<float>{1.0f, 2.0f}));
  }
  expect_no_leak(1);
}

// Shapes the runtime refuses (threads outside 1 .. 1024, blocks below 1): the fills
// build no table, store the seed the table's last entry would be, and print the
// launch error. The largest counts' seeds were found by stepping sequentially.
TEST_F(DeviceBuffer, RandomFillsOfARefusedShapeStoreTheSeedWithoutATable) {
  struct refused_case {
    long seed_in;
    int nblocks, nthreads;
    long dpr32_seed, dpr64_seed;  // 0: from the sequential model
  };
  const refused_case cases[] = {
      {15, 1, 1025, 0, 0},
      {15, 7, 3001, 0, 0},
      {-7, -1000, -1000, 0, 0},
      {15, 0, 512, 0, 0},
      {9223372036854775807L - 3, 3, 2000, 0, 0},
      {15, 1, 2147483647, 498597742, 2714476451},
      {15, 65535, 32768, 532365327, 1522902345},
      {9223372036854775807L - 3, 1, 2147483647, 243756523, 2791582860},  // dpr32 starts from -4
  };
  const device_buffer buffer({1.0f, 2.0f});
  for (const refused_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nblocks) + "x" + std::to_string(c.nthreads));
    const int count = c.nblocks * c.nthreads;
    for (const fill_kind& kind : dpr32_fills) {
      int seed = static_cast<int>(c.seed_in);
      const std::string printed = capture_stdout([&] { kind.fill(buffer.get(), 2, &seed, c.nblocks, c.nthreads); });
      EXPECT_EQ(printed, std::string("vorcu::") + kind.name + " error: invalid configuration argument\n");
      EXPECT_EQ(seed, c.dpr32_seed != 0 ? c.dpr32_seed : seed_left(static_cast<int>(c.seed_in), count, dpr32_step));
    }
    long seed = c.seed_in;
    EXPECT_EQ(capture_stdout([&] { dudezoz::dbuff_rand_dpr64(buffer.get(), 2, &seed, c.nblocks, c.nthreads); }),
              "vorcu::dbuff_rand_dpr64 error: invalid configuration argument\n");
    EXPECT_EQ(seed, c.dpr64_seed != 0 ? c.dpr64_seed : seed_left(c.seed_in, count, dpr64_step));
    EXPECT_EQ(capture_stdout([&] { dudezoz::dbuff_rand_dpr32(buffer.get(), 2, nullptr, c.nblocks, c.nthreads); }),
              "vorcu::dbuff_rand_dpr32 error: invalid configuration argument\n");
    expect_no_leak(1);
    EXPECT_EQ(buffer.read(), (std::vector<float>{1.0f, 2.0f}));
  }
}

#if defined(RUDURAVU3_HOST_BACKEND)

// FNV-1a over the bytes of the values, in memory order.
std::uint64_t fnv1a(const std::vector<float>& values) {
  std::uint64_t h = 1469598103934665603ull;
  for (float v : values) {
    const std::uint32_t b = bits(v);
    for (int k = 0; k < 32; k += 8) h = (h ^ ((b >> k) & 0xFFu)) * 1099511628211ull;
  }
  return h;
}

// The host backend's fills give these bits at any worker count: the normal fill's host
// math is the library's own, and its speed-ups (rows drawn side by side, the rows left
// one element at a time) must not move a bit. Shapes with one row, with rows left over
// after the whole pairs, and with fewer elements than threads; seed 15 each time.
TEST_F(DeviceBuffer, RandomFillsKeepTheirBitsOnTheHostBackend) {
  struct pinned {
    const char* fill;
    int n, nblocks, nthreads;
    std::uint64_t hash;
    long seed_after;
  };
  const pinned cases[] = {
      {"dpr32n", 1, 1, 1, 0x165b7e38c7a65560ull, 402193},
      {"dpr32n", 1000, 3, 7, 0x41ecd289c77558b5ull, 291614347},
      {"dpr32n", 100003, 5, 33, 0x21b13f3f00b827f6ull, 508895155},
      {"dpr32n", 777777, 1, 1024, 0xc0d72606ff232a25ull, 218768911},
      {"dpr32n", 393221, 256, 512, 0xe058c0e25f468b37ull, 18022415},
      {"dpr64", 1000, 3, 7, 0x49e347239d05bb79ull, 598807539},
      {"dpr64", 100003, 5, 33, 0x09cb073df6aa4da7ull, 1042194423},
      {"dpr64", 393221, 256, 512, 0x19c559556718b0dbull, 3136693787},
  };
  const int workers_before = hostcuda::worker_count();
  for (int workers : {1, 3}) {
    hostcuda::set_worker_count(workers);
    for (const pinned& c : cases) {
      SCOPED_TRACE(std::string(c.fill) + " n " + std::to_string(c.n) + " " + std::to_string(c.nblocks) + "x" +
                   std::to_string(c.nthreads) + " workers " + std::to_string(workers));
      const device_buffer buffer(std::vector<float>(static_cast<std::size_t>(c.n), -5.0f));
      long seed_after = 0;
      if (std::strcmp(c.fill, "dpr32n") == 0) {
        int seed = 15;
        dudezoz::dbuff_rand_dpr32n(buffer.get(), c.n, &seed, c.nblocks, c.nthreads);
        seed_after = seed;
      } else {
        long seed = 15;
        dudezoz::dbuff_rand_dpr64(buffer.get(), c.n, &seed, c.nblocks, c.nthreads);
        seed_after = seed;
      }
      EXPECT_EQ(fnv1a(buffer.read()), c.hash);
      EXPECT_EQ(seed_after, c.seed_after);
    }
  }
  hostcuda::set_worker_count(workers_before);
  expect_no_leak();
}

TEST_F(DeviceBuffer, Dpr32FillsLaunchNothingWithoutTheirDeviceSeedTable) {
  const device_buffer buffer({1.0f, 2.0f});
  struct failure_case {
    int nth_malloc, nth_memcpy;
    const char* text;
    bool seed_advanced;  // the table was derived: its last entry is stored before the copy
  };
  const int advanced = seed_table(15, 2, dpr32_step).back();
  for (const failure_case c : {failure_case{1, 0, "out of memory", false}, failure_case{0, 1, "invalid argument", true}}) {
    for (const fill_kind& kind : dpr32_fills) {
      hostcuda::fail_nth_malloc(c.nth_malloc);
      hostcuda::fail_nth_memcpy(c.nth_memcpy);
      int seed = 15;
      EXPECT_EQ(capture_stdout([&] { kind.fill(buffer.get(), 2, &seed, 1, 2); }),
                std::string("vorcu::") + kind.name + " error: " + c.text + "\n");
      EXPECT_EQ(seed, c.seed_advanced ? advanced : 15);
      EXPECT_EQ(buffer.read(), (std::vector<float>{1.0f, 2.0f}));
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
  }
  expect_no_leak(1);
}

#endif

TEST_F(DeviceBuffer, Dpr64FillMatchesItsSeedTableModel) {
  struct dpr64_case {
    long seed_in;
    bool null_seed;
    int nblocks, nthreads, n;
  };
  const dpr64_case cases[] = {
      {15, false, 16, 32, 2000},
      {0, true, 1, 4, 10},
      {9223372036854775807L - 3, false, 2, 3, 20},  // the seed additions wrap in 64 bits
  };
  for (const dpr64_case& c : cases) {
    SCOPED_TRACE(c.seed_in);
    const std::vector<long> table = seed_table(c.null_seed ? 0L : c.seed_in, c.nblocks * c.nthreads, dpr64_step);
    const device_buffer buffer(std::vector<float>(static_cast<std::size_t>(c.n), -5.0f));
    long seed = c.seed_in;
    EXPECT_EQ(capture_stdout([&] {
                dudezoz::dbuff_rand_dpr64(buffer.get(), c.n, c.null_seed ? nullptr : &seed, c.nblocks, c.nthreads);
              }),
              "");
    EXPECT_EQ(seed, c.null_seed ? c.seed_in : table.back());
    EXPECT_EQ(all_bits(buffer.read()), all_bits(model_fill(table, c.n, dpr64_uniform)));
  }
  {
    const device_buffer buffer({1.0f});
    long seed = 15;
    EXPECT_THROW(dudezoz::dbuff_rand_dpr64(buffer.get(), 1, &seed, 65536, 32768), std::bad_array_new_length);
    EXPECT_EQ(seed, 15);
  }
  expect_no_leak();
}

// Each kernel launched by hand, with its parameters and the library function's launch
// shape and scratch arrays, gives the library function's result.
TEST_F(DeviceBuffer, KernelsLaunchedDirectlyGiveTheLibraryFunctionsResults) {
  const int n = 1000;
  const std::vector<float> values = mixed_values(n);
  const device_buffer buffer(values);
  auto finish = [] {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  };
  {
    const int t = sum_threads(n);  // 10 blocks of 10
    const device_buffer sums(std::vector<float>(static_cast<std::size_t>(t), -1.0f));
    dudezoz::vorcu_launch(dudezoz::dbuff_sum_kf<float>, 10, t / 10, buffer.get(), n, sums.get());
    finish();
    float s = 0.0f;
    for (float p : sums.read()) s = s + p;
    EXPECT_EQ(bits(s), bits(dudezoz::dbuff_sum(buffer.get(), n)));
  }
  {
    const int t = minmax_threads(n);  // 25 blocks of 6
    const device_buffer maxima(std::vector<float>(static_cast<std::size_t>(t), 0.0f));
    const device_buffer minima(std::vector<float>(static_cast<std::size_t>(t), 0.0f));
    dudezoz::vorcu_launch(dudezoz::dbuff_minmax_kf<float>, 25, t / 25, buffer.get(), n, maxima.get(), minima.get());
    finish();
    const std::vector<float> mx = maxima.read(), mn = minima.read();
    float fold_max = mx[0], fold_min = mn[0];
    for (int k = 1; k < t; ++k) {
      fold_max = mx[k] > fold_max ? mx[k] : fold_max;
      fold_min = mn[k] < fold_min ? mn[k] : fold_min;
    }
    float lo = 0, hi = 0;
    dudezoz::dbuff_minmax(buffer.get(), n, &lo, &hi);
    EXPECT_EQ(bits(fold_min), bits(lo));
    EXPECT_EQ(bits(fold_max), bits(hi));
  }
  {
    const device_buffer by_kernel(std::vector<float>(n, 0.0f)), by_function(std::vector<float>(n, 0.0f));
    dudezoz::vorcu_launch(dudezoz::dbuff_setall_kf<float>, 3, 7, by_kernel.get(), n, 2.5f);
    finish();
    dudezoz::dbuff_setall(by_function.get(), n, 2.5f, 3, 7);
    EXPECT_EQ(by_kernel.read(), by_function.read());
  }
  // The random kernels read the table the fill derives; 4 x 32 threads draw about eight
  // values each.
  struct random_kernel {
    void (*kernel)(float*, int, int*);
    void (*fill)(float*, int, int*, int, int);
  };
  for (const random_kernel& k : {random_kernel{dudezoz::dbuff_rand_dpr32_kf, dudezoz::dbuff_rand_dpr32},
                                 random_kernel{dudezoz::dbuff_rand_dpr32n_kf, dudezoz::dbuff_rand_dpr32n}}) {
    device_copy<int> seeds(seed_table(15, 128, dpr32_step));
    const device_buffer by_kernel(std::vector<float>(n, 0.0f)), by_function(std::vector<float>(n, 0.0f));
    dudezoz::vorcu_launch(k.kernel, 4, 32, by_kernel.get(), n, seeds.data);
    finish();
    int seed = 15;
    k.fill(by_function.get(), n, &seed, 4, 32);
    EXPECT_EQ(all_bits(by_kernel.read()), all_bits(by_function.read()));
    EXPECT_EQ(seeds.read(), seed_table(15, 128, dpr32_step));  // the table is only read
  }
  {
    device_copy<long> seeds(seed_table(15L, 128, dpr64_step));
    const device_buffer by_kernel(std::vector<float>(n, 0.0f)), by_function(std::vector<float>(n, 0.0f));
    dudezoz::vorcu_launch(dudezoz::dbuff_rand_dpr64_kf, 4, 32, by_kernel.get(), n, seeds.data);
    finish();
    long seed = 15;
    dudezoz::dbuff_rand_dpr64(by_function.get(), n, &seed, 4, 32);
    EXPECT_EQ(all_bits(by_kernel.read()), all_bits(by_function.read()));
  }
  expect_no_leak(1);
}

// Writes one record into a temporary file and returns the status, what was printed
// and the bytes written.
struct write_result {
  int status;
  std::string printed;
  std::vector<unsigned char> bytes;
};

write_result write_record(const std::vector<int>& shape_values, int data_length, int records = 1) {
  dudezoz::cuarray<int> shape;
  shape.resize(static_cast<int>(shape_values.size()));
  for (int i = 0; i < shape.length; ++i) shape.data[i] = shape_values[i];
  dudezoz::cuarray<float> data;
  data.resize(data_length);
  for (int i = 0; i < data.length; ++i) data.data[i] = static_cast<float>(i) + 0.5f;
  write_result r{};
  FILE* fp = std::tmpfile();
  EXPECT_NE(fp, nullptr);
  r.printed = capture_stdout([&] {
    for (int k = 0; k < records; ++k) r.status = dudezoz::fwrite_ndarray(fp, &shape, &data);
  });
  std::rewind(fp);
  for (int ch; (ch = std::fgetc(fp)) != EOF;) r.bytes.push_back(static_cast<unsigned char>(ch));
  std::fclose(fp);
  return r;
}

std::vector<unsigned char> record_bytes(const std::vector<int>& header, int elements) {
  std::vector<unsigned char> out(header.size() * 4 + static_cast<std::size_t>(elements) * 4);
  std::memcpy(out.data(), header.data(), header.size() * 4);
  for (int i = 0; i < elements; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    std::memcpy(out.data() + header.size() * 4 + static_cast<std::size_t>(i) * 4, &v, 4);
  }
  return out;
}

TEST(FwriteNdarray, WritesTheRecordFormatOrNothing) {
  struct record_case {
    std::vector<int> shape;
    int length;
    int status;
    std::vector<int> header;  // empty: nothing written
    int elements;
    std::string printed;
  };
  const record_case cases[] = {
      {{2, 3}, 6, 1, {2, 2, 3}, 6, ""},
      {{4}, 4, 1, {1, 4}, 4, ""},
      {{3, 0}, 0, 1, {2, 3, 0}, 0, ""},
      {{3, -1}, 0, 1, {2, 3, -1}, 0, ""},
      {{0, 5}, 0, 1, {2, 0, 5}, 0, ""},
      {{}, 1, 1, {0}, 0, ""},
      {{}, 0, -2, {}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
      {{2, 3}, 5, -2, {}, 0, "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
      {{65536, 65536, 65536, 65536}, 0, -2, {}, 0,
       "fwrite_ndarray: buffer is size 0, while shape is size 9223372036854775807\n"},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.printed);
    const write_result r = write_record(c.shape, c.length);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.bytes, c.header.empty() ? std::vector<unsigned char>{} : record_bytes(c.header, c.elements));
  }
}

TEST(FwriteNdarray, AppendsRecordsBackToBack) {
  std::vector<unsigned char> twice = record_bytes({2, 1, 2}, 2);
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(write_record({1, 2}, 2, 2).bytes, twice);
}

TEST(FwriteNdarray, ReportsANullStreamAndAShortWrite) {
  dudezoz::cuarray<int> shape;
  shape.resize(1);
  shape.data[0] = 2;
  dudezoz::cuarray<float> data;
  data.resize(2);
  int status = 0;
  EXPECT_EQ(capture_stdout([&] { status = dudezoz::fwrite_ndarray<float>(nullptr, &shape, &data); }),
            "fwrite_ndarray: fp=NULL\n");
  EXPECT_EQ(status, -1);
  FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(dudezoz::fwrite_ndarray(read_only, &shape, &data), -3);
  std::fclose(read_only);
}

TEST(FwriteNdarray, RefusesAnArrayThatClaimsElementsItDoesNotHold) {
  struct null_case {
    bool null_shape_data;  // else the data array's
    const char* printed;
  };
  for (const null_case c : {null_case{true, "fwrite_ndarray: shape->data=NULL\n"},
                            null_case{false, "fwrite_ndarray: data->data=NULL\n"}}) {
    dudezoz::cuarray<int> shape;
    dudezoz::cuarray<float> data;
    (c.null_shape_data ? shape.length : data.length) = 3;  // with no buffer behind it
    if (!c.null_shape_data) {
      shape.resize(1);
      shape.data[0] = 3;
    }
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    int status = 0;
    EXPECT_EQ(capture_stdout([&] { status = dudezoz::fwrite_ndarray(fp, &shape, &data); }), c.printed);
    EXPECT_EQ(status, -4);
    EXPECT_EQ(std::ftell(fp), 0L);
    std::fclose(fp);
  }
}

// Runs `fn` in a fresh temporary directory, optionally with a test_scripts subdirectory.
template <class F>
void in_temporary_directory(bool with_test_scripts, F&& fn) {
  char tmpl[] = "/tmp/ruduravu3_bench_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  if (with_test_scripts) std::filesystem::create_directory(dir / "test_scripts");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fn();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

template <class V>
V read_at(FILE* fp, long offset) {
  V v{};
  std::fseek(fp, offset, SEEK_SET);
  EXPECT_EQ(std::fread(&v, sizeof v, 1, fp), 1u);
  return v;
}

TEST_F(DeviceBuffer, BenchmarkWritesTwoRecordsAndItsTimings) {
  in_temporary_directory(true, [&] {
    // At all cores, where processor time would add up every CPU worker's.
    const auto start = std::chrono::steady_clock::now();
    const auto out = lines(capture_stdout([] { dudezoz::test_dbuff_rand_dpr32(); }));
    const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], "Tests of dbuff_rand_dpr32...");
    const std::regex copy_line("copy \\(5000,5000\\) to host time: ([0-9]+\\.[0-9]{3}) msec");
    const std::regex timing_lines[] = {std::regex("dbuff_rand_dpr32 exec time: ([0-9]+\\.[0-9]{3}) msec"), copy_line,
                                       std::regex("dbuff_rand_dpr32n exec time: ([0-9]+\\.[0-9]{3}) msec"), copy_line};
    // The four intervals are disjoint parts of the call.
    double timed_ms = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(out[k + 1], m, timing_lines[k])) << out[k + 1];
      timed_ms += std::stod(m[1].str());
    }
    EXPECT_LE(timed_ms, wall_ms);

    const char* path = "test_scripts/test_dbuff_rand_dpr32.bin";
    EXPECT_EQ(std::filesystem::file_size(path), 200000024u);
    FILE* fp = std::fopen(path, "rb");
    ASSERT_NE(fp, nullptr);
    constexpr long record = 12 + 100000000L;
    for (long at : {0L, record}) {
      EXPECT_EQ(read_at<int>(fp, at), 2);
      EXPECT_EQ(read_at<int>(fp, at + 4), 5000);
      EXPECT_EQ(read_at<int>(fp, at + 8), 5000);
    }
    // First values of each record: one uniform draw from 402193, one normal draw from
    // 447292177 (the table of the seed the uniform fill left, 18022415).
    int uniform_state = 402193, normal_state = 447292177;
    EXPECT_EQ(bits(read_at<float>(fp, 12)), bits(dpr32_uniform(uniform_state)));
    EXPECT_TRUE(within_ulps({read_at<float>(fp, record + 12)}, {dpr32_normal(normal_state)}, normal_fill_ulps));
    std::vector<float> uniform(25000000);
    std::fseek(fp, 12, SEEK_SET);
    ASSERT_EQ(std::fread(uniform.data(), sizeof(float), uniform.size(), fp), uniform.size());
    std::size_t outside = 0;
    for (float v : uniform) outside += !(v >= 0.0f && v <= 1.0f);
    EXPECT_EQ(outside, 0u);
    std::fclose(fp);
  });
  expect_no_leak();
}

// What a run of the benchmark printed, and the size of the file it left.
struct benchmark_run {
  std::vector<std::string> out;
  std::uintmax_t file_size;
  float first_value;  // of the first record, when there is one
};

// Runs the benchmark in a temporary directory; `prepare` may replace its file first.
template <class F>
benchmark_run run_benchmark(F&& prepare) {
  benchmark_run r{};
  in_temporary_directory(true, [&] {
    prepare("test_scripts/test_dbuff_rand_dpr32.bin");
    r.out = lines(capture_stdout([] { dudezoz::test_dbuff_rand_dpr32(); }));
    const std::filesystem::path path = "test_scripts/test_dbuff_rand_dpr32.bin";
    if (!std::filesystem::is_regular_file(path)) return;
    r.file_size = std::filesystem::file_size(path);
    if (r.file_size == 0) return;
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    r.first_value = read_at<float>(fp, 12);
    std::fclose(fp);
  });
  return r;
}

#if defined(RUDURAVU3_HOST_BACKEND)

// A failure at any cudaMalloc or cudaMemcpy the benchmark makes (its own or its fills')
// prints one line naming it and ends the run: the file holds only the records of the
// rounds that completed, nothing leaks, nothing stays pending. The sweep arms the k-th
// call for k = 1, 2, ... until a run no longer reaches it.
TEST_F(DeviceBuffer, BenchmarkStopsAtAFailedRuntimeCallWithoutABogusRecord) {
  constexpr std::uintmax_t record = 12 + 100000000u;
  int uniform_state = 402193;
  const float first_uniform = dpr32_uniform(uniform_state);
  const std::regex error_line("vorcu::(test_dbuff_rand_dpr32|dbuff_rand_dpr32|dbuff_rand_dpr32n) error: .+");
  struct injection {
    const char* call;
    void (*arm)(int);
  };
  for (const injection& inj : {injection{"cudaMalloc", hostcuda::fail_nth_malloc}, injection{"cudaMemcpy", hostcuda::fail_nth_memcpy}}) {
    int faults = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(inj.call) + " " + std::to_string(k));
      inj.arm(k);
      const benchmark_run r = run_benchmark([](const char*) {});
      inj.arm(0);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      expect_no_leak();
      ASSERT_GE(r.out.size(), 1u);
      if (!std::regex_match(r.out.back(), error_line)) {
        EXPECT_EQ(r.out.size(), 5u);  // the run went through: no call left to fail
        EXPECT_EQ(r.file_size, 2 * record);
        break;
      }
      ++faults;
      // The header, two timing lines per completed round, the error line.
      ASSERT_EQ(r.out.size() % 2, 0u) << r.out.back();
      const std::uintmax_t rounds = (r.out.size() - 2) / 2;
      EXPECT_EQ(r.file_size, rounds * record) << r.out.back();
      if (rounds > 0) {
        EXPECT_EQ(bits(r.first_value), bits(first_uniform));
      }
      if (k == 1 && inj.arm == hostcuda::fail_nth_malloc) {
        EXPECT_EQ(r.out.back(), "vorcu::test_dbuff_rand_dpr32 error: device buffer allocation: out of memory");
      }
    }
    EXPECT_GE(faults, 3) << inj.call;  // the device buffer or the copies to the host, and both fills
  }
}

#endif

TEST_F(DeviceBuffer, BenchmarkReportsAFileItCannotWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const benchmark_run r = run_benchmark([](const char* path) { std::filesystem::create_symlink("/dev/full", path); });
  ASSERT_EQ(r.out.size(), 4u);
  EXPECT_EQ(r.out[3], "vorcu::test_dbuff_rand_dpr32 error: writing ./test_scripts/test_dbuff_rand_dpr32.bin: "
                      "No space left on device");
  expect_no_leak();
}

TEST_F(DeviceBuffer, BenchmarkReportsAMissingDirectoryAndAllocatesNothing) {
  in_temporary_directory(false, [&] {
    EXPECT_EQ(capture_stdout([] { dudezoz::test_dbuff_rand_dpr32(); }),
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
  });
  expect_no_leak();
}

}  // namespace
