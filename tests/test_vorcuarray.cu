// SPDX-License-Identifier: Apache-2.0
// cuarray: resizing, the device mirror's life cycle and failure statuses, the self-tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>
#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/control.hpp>
#endif

#include "support/capture.hpp"
#include "support/device_test.hpp"
#if defined(RUDURAVU3_HOST_BACKEND)
#include "support/fault_sweep.hpp"
#endif

namespace {

using dudezoz::cuarray;

std::vector<float> elements(const cuarray<float>& a) { return std::vector<float>(a.data, a.data + a.length); }

void fill(cuarray<float>& a, std::vector<float> values) {
  a.resize(static_cast<int>(values.size()));
  for (int i = 0; i < a.length; ++i) a.data[i] = values[i];
}

struct resize_case {
  std::vector<float> before;
  int n;
  std::vector<float> after;
};

TEST(CuarrayResize, KeepsLeadingElementsAndZeroFills) {
  const resize_case cases[] = {
      {{}, 3, {0, 0, 0}},
      {{1, 2}, 4, {1, 2, 0, 0}},
      {{1, 2, 3, 4}, 2, {1, 2}},
      {{1, 2, 3}, 3, {1, 2, 3}},
      {{1, 2, 3}, 0, {}},
      {{1, 2, 3}, -5, {}},
      {{}, -1, {}},
  };
  for (const resize_case& c : cases) {
    cuarray<float> a;
    if (!c.before.empty()) fill(a, c.before);
    a.resize(c.n);
    EXPECT_EQ(elements(a), c.after) << "resize to " << c.n;
    if (c.after.empty()) {
      EXPECT_EQ(a.length, 0);
      EXPECT_EQ(a.data, nullptr);
    }
  }
}

// A header image read back from a mirror, cleared before it is destroyed.
struct read_header {
  int length = -1;
  float* data = nullptr;
  explicit read_header(const cuarray<float>* mirror) {
    cuarray<float> image;
    EXPECT_EQ(cudaMemcpy(&image, mirror, sizeof image, cudaMemcpyDeviceToHost), cudaSuccess);
    length = image.length;
    data = image.data;
    image.data = nullptr;
    image.length = 0;
  }
};

std::vector<float> mirror_elements(const cuarray<float>* mirror) {
  read_header h(mirror);
  std::vector<float> out(static_cast<std::size_t>(h.length));
  if (h.length > 0) {
    EXPECT_EQ(cudaMemcpy(out.data(), h.data, out.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  }
  return out;
}

using CuarrayMirror = test_support::DeviceTest;

TEST_F(CuarrayMirror, SameLengthRefillsInPlaceAndNewLengthRebuilds) {
  cuarray<float> a;
  fill(a, {1, 2, 3});
  cuarray<float>* mirror = nullptr;
  ASSERT_EQ(a.device_send(&mirror), 1);
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror_elements(mirror), elements(a));
  const float* buffer = read_header(mirror).data;

  a.data[1] = 20;
  cuarray<float>* const same = mirror;
  ASSERT_EQ(a.device_send(&mirror), 1);
  EXPECT_EQ(mirror, same);
  EXPECT_EQ(read_header(mirror).data, buffer);
  EXPECT_EQ(mirror_elements(mirror), (std::vector<float>{1, 20, 3}));

  a.resize(5);
  a.data[4] = 5;
  ASSERT_EQ(a.device_send(&mirror), 1);
  EXPECT_EQ(mirror_elements(mirror), (std::vector<float>{1, 20, 3, 0, 5}));
#if defined(RUDURAVU3_HOST_BACKEND)
  expect_no_leak(2);  // the old mirror was released
#endif

  a.device_free(&mirror);
  EXPECT_EQ(mirror, nullptr);
  a.device_free(&mirror);  // no mirror: nothing to do
  EXPECT_EQ(mirror, nullptr);
  expect_no_leak();
}

TEST_F(CuarrayMirror, EmptyArrayGetsAnEmptyMirrorThatSumsToZero) {
  cuarray<float> a;
  cuarray<float>* mirror = nullptr;
  ASSERT_EQ(a.device_send(&mirror), 1);
  read_header h(mirror);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(h.data, nullptr);

  float* result = nullptr;
  ASSERT_EQ(cudaMalloc(&result, sizeof(float)), cudaSuccess);
  const float poison = 7;
  cudaMemcpy(result, &poison, sizeof poison, cudaMemcpyHostToDevice);
  dudezoz::vorcu_launch(dudezoz::test_cuarray_sum_kf, 1, 1, mirror, result);
  float sum = -1;
  cudaMemcpy(&sum, result, sizeof sum, cudaMemcpyDeviceToHost);
  EXPECT_EQ(sum, 0.0f);
  cudaFree(result);

  a.device_free(&mirror);
  expect_no_leak();
}

struct partial_copy_case {
  std::vector<float> host;
  int status;
  std::vector<float> mirror_after;  // after _device_send_copy of `host`
  std::vector<float> host_after;    // after device_receive into `host`
};

// Both directions move the host array's length of elements and refuse only a host array
// longer than the mirror, whose copy would run past the mirror's buffer.
TEST_F(CuarrayMirror, CopyAndReceiveMoveTheHostLengthAndRefuseWhatWouldOverrun) {
  const partial_copy_case cases[] = {
      {{1, 2}, 1, {1, 2, 9}, {7, 8}},
      {{1, 2, 3}, 1, {1, 2, 3}, {7, 8, 9}},
      {{1, 2, 3, 4}, -1, {7, 8, 9}, {1, 2, 3, 4}},
      {{}, 1, {7, 8, 9}, {}},
  };
  for (const partial_copy_case& c : cases) {
    SCOPED_TRACE(c.host.size());
    cuarray<float> m;
    fill(m, {7, 8, 9});
    cuarray<float>* mirror = nullptr;
    ASSERT_EQ(m.device_send(&mirror), 1);
    const float* buffer = read_header(mirror).data;
    cuarray<float> a;
    fill(a, c.host);
    EXPECT_EQ(a.device_receive(mirror), c.status);
    EXPECT_EQ(elements(a), c.host_after);
    fill(a, c.host);
    EXPECT_EQ(a._device_send_copy(mirror), c.status);
    EXPECT_EQ(mirror_elements(mirror), c.mirror_after);
    EXPECT_EQ(read_header(mirror).data, buffer);
    EXPECT_EQ(a._device_send_copy(nullptr), -1);
    EXPECT_EQ(a.device_receive(nullptr), -1);
    EXPECT_EQ(elements(a), c.host);
    m.device_free(&mirror);
    expect_no_leak();
  }
}

// A null address of the mirror pointer is refused as a mirror that cannot be built,
// without a runtime call.
TEST_F(CuarrayMirror, NullMirrorAddressIsRefused) {
  for (const bool with_buffer : {true, false}) {
    cuarray<float> a;
    if (with_buffer) fill(a, {1, 2});
    const int refused = with_buffer ? -1 : -4;
    EXPECT_EQ(a.device_send(nullptr), refused);
    EXPECT_EQ(a._device_send_overwrite(nullptr), refused);
    a.device_free(nullptr);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    expect_no_leak();
  }
}

TEST_F(CuarrayMirror, SelfTestPrintsLengthStatusAndSum) {
  const auto out = test_support::lines(test_support::capture_stdout([] { dudezoz::test_cuarray(); }));
  EXPECT_EQ(out, (std::vector<std::string>{"q1.length=100", "error: res=1", "sum of array: 4950"}));
  expect_no_leak();
}

#if defined(RUDURAVU3_HOST_BACKEND)

struct injected_failure {
  const char* what;
  bool with_buffer;
  int nth_malloc;
  int nth_memcpy;
  int status;
  bool mirror_left;  // a mirror with a valid header remains
};

// The statuses of _device_send_overwrite, each over an existing mirror (so the old
// one must be released first) and counted from the first runtime call of the rebuild.
TEST_F(CuarrayMirror, OverwriteFailuresReleaseWhatTheyAllocated) {
  // The release of the old mirror reads its header: one copy before the rebuild's own.
  const injected_failure cases[] = {
      {"mirror object", true, 1, 0, -1, false},
      {"device buffer", true, 2, 0, -2, false},
      {"header write", true, 0, 2, -2, false},
      {"element copy", true, 0, 3, -3, true},
      {"empty mirror object", false, 1, 0, -4, false},
      {"empty header write", false, 0, 2, -4, false},
  };
  for (const injected_failure& c : cases) {
    SCOPED_TRACE(c.what);
    cuarray<float> a;
    if (c.with_buffer) fill(a, {1, 2, 3});
    cuarray<float>* mirror = nullptr;
    cuarray<float> old;
    fill(old, {5});
    ASSERT_EQ(old.device_send(&mirror), 1);

    hostcuda::fail_nth_malloc(c.nth_malloc);
    hostcuda::fail_nth_memcpy(c.nth_memcpy);
    EXPECT_EQ(a._device_send_overwrite(&mirror), c.status);
    hostcuda::fail_nth_malloc(0);
    hostcuda::fail_nth_memcpy(0);
    cudaGetLastError();
    if (c.mirror_left) {
      ASSERT_NE(mirror, nullptr);
      EXPECT_EQ(read_header(mirror).length, a.length);
      a.device_free(&mirror);
    }
    EXPECT_EQ(mirror, nullptr);
    expect_no_leak();
  }
}

TEST_F(CuarrayMirror, FailedRefillLeavesTheMirrorInPlace) {
  for (int nth : {1, 2}) {  // the header read, then the element copy
    SCOPED_TRACE(nth);
    cuarray<float> a;
    fill(a, {1, 2, 3});
    cuarray<float>* mirror = nullptr;
    ASSERT_EQ(a.device_send(&mirror), 1);
    const float* buffer = read_header(mirror).data;
    a.data[0] = 100;
    hostcuda::fail_nth_memcpy(nth);
    EXPECT_EQ(a._device_send_copy(mirror), -1);
    cudaGetLastError();
    EXPECT_EQ(read_header(mirror).data, buffer);
    EXPECT_EQ(mirror_elements(mirror), (std::vector<float>{1, 2, 3}));
    a.device_free(&mirror);
    expect_no_leak();
  }
}

TEST_F(CuarrayMirror, SumSelfTestDoesNotLaunchWithoutAMirror) {
  cuarray<float> a;
  fill(a, {1, 2, 3});
  float sum = -1;
  hostcuda::fail_nth_malloc(2);  // the result's allocation succeeds, the mirror's fails
  const auto out = test_support::lines(test_support::capture_stdout([&] { sum = dudezoz::test_cuarray_sum(a); }));
  EXPECT_EQ(out, (std::vector<std::string>{"error: res=-1", "test_cuarray_sum Error: out of memory"}));
  EXPECT_EQ(sum, 0.0f);
  expect_no_leak();
}


// The mirror at `mirror` after checking that it is whole (a readable header, a buffer of
// its length, nothing else allocated beyond `others`); empty for no mirror.
std::optional<std::vector<float>> whole_mirror(const cuarray<float>* mirror, std::size_t others) {
  if (mirror == nullptr) {
    EXPECT_EQ(hostcuda::live_allocations(), others);
    return std::nullopt;
  }
  const read_header h(mirror);
  EXPECT_GE(h.length, 0);
  EXPECT_EQ(h.data == nullptr, h.length == 0);
  EXPECT_EQ(hostcuda::live_allocations(), others + 1 + (h.data != nullptr));
  return mirror_elements(mirror);
}

using mirror_run = std::function<int(cuarray<float>&, cuarray<float>**)>;

struct mirror_operation {
  const char* name;
  std::vector<float> array;
  std::optional<std::vector<float>> mirrored;  // the mirror before the call; none: a null pointer
  mirror_run run;
  std::vector<int> failures;  // the statuses an injected failure may give
  std::vector<float> array_after;
  std::optional<std::vector<float>> mirror_after;
  bool keeps_mirror = false;  // a failure leaves the mirror as it was, whatever the status
};

int send(cuarray<float>& a, cuarray<float>** m) { return a.device_send(m); }
int overwrite(cuarray<float>& a, cuarray<float>** m) { return a._device_send_overwrite(m); }
int refill(cuarray<float>& a, cuarray<float>** m) { return a._device_send_copy(*m); }
int receive(cuarray<float>& a, cuarray<float>** m) { return a.device_receive(*m); }
int release(cuarray<float>& a, cuarray<float>** m) {
  a.device_free(m);
  return *m == nullptr ? 1 : -1;
}

// Every mirror operation with each of its cudaMalloc and cudaMemcpy calls failing in
// turn: a documented status, nothing leaked, the host array unchanged, the mirror either
// whole and as before or rebuilt (or, for -3, with a valid header), and the same call
// succeeding once the failure is gone.
TEST_F(CuarrayMirror, EveryOperationSurvivesAFailureAtEachRuntimeCall) {
  const mirror_operation operations[] = {
      {"send builds a mirror", {1, 2, 3}, std::nullopt, send, {-1, -2, -3}, {1, 2, 3}, {{1, 2, 3}}},
      {"send an empty array", {}, std::nullopt, send, {-4}, {}, {{}}},
      {"send refills", {1, 2, 3}, {{7, 8, 9}}, send, {-1, -2, -3}, {1, 2, 3}, {{1, 2, 3}}},
      {"send an empty array over a mirror", {}, {{7}}, send, {-4}, {}, {{}}},
      {"send a new length", {1, 2, 3}, {{7, 8}}, send, {-1, -2, -3}, {1, 2, 3}, {{1, 2, 3}}, true},
      {"overwrite", {1, 2, 3}, {{7, 8, 9}}, overwrite, {-1, -2, -3}, {1, 2, 3}, {{1, 2, 3}}},
      {"overwrite with an empty array", {}, {{7}}, overwrite, {-4}, {}, {{}}},
      {"copy into a longer mirror", {1, 2, 3}, {{7, 8, 9, 10}}, refill, {-1}, {1, 2, 3}, {{1, 2, 3, 10}}},
      {"receive from a longer mirror", {1, 2, 3}, {{7, 8, 9, 10}}, receive, {-1}, {7, 8, 9}, {{7, 8, 9, 10}}},
      {"free", {1, 2, 3}, {{7, 8, 9}}, release, {-1}, {1, 2, 3}, std::nullopt},
  };
  for (const mirror_operation& op : operations) {
    SCOPED_TRACE(op.name);
    for (const test_support::fault_kind kind : {test_support::fault_kind::malloc, test_support::fault_kind::memcpy}) {
      test_support::sweep_faults(kind, [&](test_support::fault_point& fault) {
        cuarray<float>* mirror = nullptr;
        if (op.mirrored) {
          cuarray<float> old;
          fill(old, *op.mirrored);
          ASSERT_EQ(old.device_send(&mirror), 1);
        }
        cuarray<float>* const was = mirror;
        cuarray<float> a;
        fill(a, op.array);

        fault.arm();
        int status = op.run(a, &mirror);
        fault.disarm();
        cudaGetLastError();
        const std::optional<std::vector<float>> now = whole_mirror(mirror, 0);
        if (status == 1) {
          EXPECT_EQ(elements(a), op.array_after);
          EXPECT_EQ(now, op.mirror_after);
        } else {
          EXPECT_TRUE(fault.fired()) << "status " << status << " without a failure";
          EXPECT_NE(std::find(op.failures.begin(), op.failures.end(), status), op.failures.end()) << status;
          EXPECT_EQ(elements(a), op.array);
          if (op.keeps_mirror) {
            EXPECT_EQ(mirror, was);
            EXPECT_EQ(now, op.mirrored);
          } else if (status == -3) {
            EXPECT_EQ(read_header(mirror).length, a.length);
          } else if (mirror != nullptr) {  // kept as it was
            EXPECT_EQ(mirror, was);
            EXPECT_EQ(now, op.mirrored);
          }
          fill(a, op.array);
          EXPECT_EQ(op.run(a, &mirror), 1) << "the call after the failure";
          EXPECT_EQ(elements(a), op.array_after);
          EXPECT_EQ(whole_mirror(mirror, 0), op.mirror_after);
        }
        a.device_free(&mirror);
        EXPECT_EQ(hostcuda::live_allocations(), 0u);
        EXPECT_EQ(hostcuda::bytes_in_use(0), 0u);
      });
    }
  }
}

// The sum self-test under the same sweep: the sum, or 0 with the failure printed.
TEST_F(CuarrayMirror, SumSelfTestSurvivesAFailureAtEachRuntimeCall) {
  cuarray<float> a;
  fill(a, {1, 2, 3, 4});
  for (const test_support::fault_kind kind : {test_support::fault_kind::malloc, test_support::fault_kind::memcpy}) {
    test_support::sweep_faults(kind, [&](test_support::fault_point& fault) {
      float sum = -1;
      const std::vector<std::string> out = test_support::lines(test_support::capture_stdout([&] {
        fault.arm();
        sum = dudezoz::test_cuarray_sum(a);
        fault.disarm();
      }));
      cudaGetLastError();
      EXPECT_EQ(hostcuda::live_allocations(), 0u);
      EXPECT_EQ(elements(a), (std::vector<float>{1, 2, 3, 4}));
      ASSERT_FALSE(out.empty());
      if (out == std::vector<std::string>{"error: res=1"}) {
        EXPECT_EQ(sum, 10.0f);
      } else {
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(sum, 0.0f) << out.back();
      }
    });
  }
}

#endif

}  // namespace
