// SPDX-License-Identifier: Apache-2.0
// The host backend's streaming schedule for grid-stride bodies gives exactly the results
// of the plain per-thread schedule (the kernel run thread by thread), and checks its
// launch shape like any other launch.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "support/fresh_runtime.hpp"

namespace {

// Each thread chains the indices it visits into an integer and a float, so any change
// of which thread sees an element, or in what order, changes the values written.
struct chain_state {
  unsigned long long hash;
  float mix;
};

struct chain_body {
  unsigned long long* trace;  // per element: the thread's hash after visiting it
  float* mixes;               // per element: the thread's float chain after visiting it
  chain_state* finals;        // per thread: the state handed to end()

  VORCU_HD chain_state begin(long long t) const {
    return {0x9E3779B97F4A7C15ull * static_cast<unsigned long long>(t + 1), static_cast<float>(t) * 0.25f};
  }
  VORCU_HD void visit(chain_state& s, long long i) const {
    s.hash = s.hash * 6364136223846793005ull + static_cast<unsigned long long>(i) + 1;
    s.mix = s.mix * 0.75f + static_cast<float>(i) * 1.0e-3f;
    trace[i] = s.hash;
    mixes[i] = s.mix;
  }
  VORCU_HD void end(chain_state& s, long long t) const { finals[t] = s; }
};

// Bit patterns, so that float comparisons are exact and NaN-proof.
std::vector<unsigned> bits_of(const std::vector<float>& v) {
  std::vector<unsigned> b(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) std::memcpy(&b[k], &v[k], sizeof(float));
  return b;
}

struct chain_result {
  std::vector<unsigned long long> trace;
  std::vector<float> mixes;
  std::vector<chain_state> finals;
};

// Runs the body on fresh device buffers, by the streaming schedule or by an ordinary
// launch of the kernel, and returns what it wrote.
chain_result run_chain(int nblocks, int nthreads, long long n, bool streamed) {
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  chain_body body{};
  cudaMalloc(&body.trace, n * sizeof(unsigned long long));
  cudaMalloc(&body.mixes, n * sizeof(float));
  cudaMalloc(&body.finals, threads * sizeof(chain_state));
  if (streamed) {
    dudezoz::vorcu_launch_grid_stride(nblocks, nthreads, n, body);
  } else {
    dudezoz::vorcu_launch(dudezoz::vorcu_grid_stride_kf<chain_body>, nblocks, nthreads, body, n);
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  chain_result r{std::vector<unsigned long long>(n), std::vector<float>(n), std::vector<chain_state>(threads)};
  cudaMemcpy(r.trace.data(), body.trace, n * sizeof(unsigned long long), cudaMemcpyDeviceToHost);
  cudaMemcpy(r.mixes.data(), body.mixes, n * sizeof(float), cudaMemcpyDeviceToHost);
  cudaMemcpy(r.finals.data(), body.finals, threads * sizeof(chain_state), cudaMemcpyDeviceToHost);
  cudaFree(body.trace);
  cudaFree(body.mixes);
  cudaFree(body.finals);
  return r;
}

struct shape {
  int nblocks, nthreads;
  long long n;
};

class GridStrideSchedule : public test_support::fresh_runtime<::testing::TestWithParam<shape>> {};

TEST_P(GridStrideSchedule, MatchesPerThreadScheduleBitForBit) {
  const shape s = GetParam();
  const chain_result expected = run_chain(s.nblocks, s.nthreads, s.n, false);
  for (int workers : {1, 2, 3, 0}) {  // 0: one per core
    SCOPED_TRACE(workers);
    hostcuda::set_worker_count(workers);
    const chain_result got = run_chain(s.nblocks, s.nthreads, s.n, true);
    EXPECT_EQ(got.trace, expected.trace);
    EXPECT_EQ(bits_of(got.mixes), bits_of(expected.mixes));
    ASSERT_EQ(got.finals.size(), expected.finals.size());
    for (std::size_t t = 0; t < got.finals.size(); ++t) {
      ASSERT_EQ(got.finals[t].hash, expected.finals[t].hash) << "thread " << t;
      ASSERT_EQ(bits_of({got.finals[t].mix}), bits_of({expected.finals[t].mix})) << "thread " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AwkwardSizes, GridStrideSchedule,
    ::testing::Values(shape{1, 1, 1}, shape{1, 1, 0}, shape{1, 1, 100},  // one thread
                      shape{3, 7, 1}, shape{3, 7, 20},                   // fewer elements than threads
                      shape{3, 7, 21}, shape{3, 7, 22}, shape{5, 64, 1000},
                      shape{7, 300, 2100LL * 13 + 1},   // rows wider than a tile of states
                      shape{10, 512, 1000003},          // the sum's shape, several workers
                      shape{256, 512, 100003},            // several workers, threads past n
                      shape{256, 512, 131072LL * 3 + 5}));  // the random fills' shape

// A body that throws from its visit, as a trapping kernel would.
struct throwing_body {
  long long throw_at;
  VORCU_HD int begin(long long) const { return 0; }
  VORCU_HD void visit(int&, long long i) const {
    if (i == throw_at) throw std::runtime_error("trap");
  }
  VORCU_HD void end(int&, long long) const {}
};

// Counts the threads that began, to see whether a launch ran at all.
struct counting_body {
  int* begun;
  VORCU_HD int begin(long long t) const {
    begun[t] = 1;
    return 0;
  }
  VORCU_HD void visit(int&, long long) const {}
  VORCU_HD void end(int&, long long) const {}
};

void empty_kf() {}

TEST(GridStrideLaunch, RejectsShapesLikeAnOrdinaryLaunch) {
  struct bad {
    int nblocks, nthreads;
  } cases[] = {{0, 1}, {1, 0}, {-1, 4}, {4, -1}, {1, 1025}};
  for (const bad& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nblocks << " x " << c.nthreads);
    hostcuda::reset();
    int begun[8] = {};
    dudezoz::vorcu_launch(empty_kf, c.nblocks, c.nthreads);
    const cudaError_t ordinary = cudaGetLastError();
    dudezoz::vorcu_launch_grid_stride(c.nblocks, c.nthreads, 8, counting_body{begun});
    EXPECT_EQ(cudaGetLastError(), ordinary);
    EXPECT_EQ(ordinary, cudaErrorInvalidConfiguration);
    for (int b : begun) EXPECT_EQ(b, 0);
  }
  hostcuda::reset();
}

TEST(GridStrideLaunch, NoDeviceFailsWithoutRunning) {
  hostcuda::reset();
  hostcuda::set_device_count(0);
  int begun[1] = {};
  dudezoz::vorcu_launch_grid_stride(1, 1, 1, counting_body{begun});
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
  EXPECT_EQ(begun[0], 0);
  hostcuda::reset();
}

TEST(GridStrideLaunch, FaultIsStickyAndStopsLaterLaunches) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    hostcuda::reset();
    hostcuda::set_worker_count(workers);
    dudezoz::vorcu_launch_grid_stride(64, 512, 1 << 20, throwing_body{777777});
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);  // the context stays corrupted
    int begun[1] = {};
    dudezoz::vorcu_launch_grid_stride(1, 1, 1, counting_body{begun});
    EXPECT_EQ(begun[0], 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  }
  hostcuda::reset();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
