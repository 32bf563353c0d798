// cuarray: resizing, the device mirror's life cycle and failure statuses, the self-tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>
#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/control.hpp>
#endif

#include "support/capture.hpp"
#include "support/device_test.hpp"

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

TEST_F(CuarrayMirror, CopyRefusesAMissingMirrorOrOneOfAnotherLength) {
  cuarray<float> a;
  fill(a, {1, 2, 3});
  EXPECT_EQ(a._device_send_copy(nullptr), -1);
  cuarray<float> longer;
  fill(longer, {9, 9, 9, 9});
  cuarray<float>* mirror = nullptr;
  ASSERT_EQ(a.device_send(&mirror), 1);
  EXPECT_EQ(longer._device_send_copy(mirror), -1);
  EXPECT_EQ(mirror_elements(mirror), elements(a));
  a.device_free(&mirror);
  expect_no_leak();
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

#endif

}  // namespace
