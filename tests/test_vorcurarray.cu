// SPDX-License-Identifier: Apache-2.0
// curarray: host-side resizing, push and pull round trips, selective reallocation,
// device selection around push, pull and delete, the test kernel and the self-test.

#include <gtest/gtest.h>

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

using dudezoz::curarray;

std::vector<int> host_elements(const curarray<int>* q, int i) {
  const int* a = q->hostarrays[i];
  return a == nullptr ? std::vector<int>{} : std::vector<int>(a, a + q->sizes[i]);
}

void set_elements(curarray<int>* q, int i, const std::vector<int>& values) {
  dudezoz::curarray_resize_array(q, i, static_cast<int>(values.size()));
  for (std::size_t j = 0; j < values.size(); ++j) q->hostarrays[i][j] = values[j];
}

// The device side as read straight from the device header: sizes, buffer addresses
// and contents.
struct device_view {
  std::vector<int> sizes;
  std::vector<int*> addresses;
  std::vector<std::vector<int>> contents;

  explicit device_view(const curarray<int>* q) {
    curarray<int> image;
    EXPECT_EQ(cudaMemcpy(&image, q->devptr, sizeof image, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(image.Narrays, q->Narrays);
    EXPECT_EQ(image.devptr, nullptr);
    EXPECT_EQ(image.hostarrays, nullptr);
    sizes.resize(image.Narrays);
    addresses.resize(image.Narrays);
    cudaMemcpy(sizes.data(), image.sizes, sizes.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(addresses.data(), image.devarrays, addresses.size() * sizeof(int*), cudaMemcpyDeviceToHost);
    image.reset_fields();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::vector<int> c(static_cast<std::size_t>(sizes[i]));
      if (!c.empty()) cudaMemcpy(c.data(), addresses[i], c.size() * sizeof(int), cudaMemcpyDeviceToHost);
      contents.push_back(c);
    }
  }
};

TEST(CurarrayHost, ResizeArrayKeepsLeadingElementsAndIgnoresInvalidRequests) {
  curarray<int>* q = dudezoz::curarray_new<int>(3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Narrays, 3);
  EXPECT_EQ(q->devptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q->sizes[i], 0);
    EXPECT_EQ(q->hostarrays[i], nullptr);
    EXPECT_EQ(q->devarrays[i], nullptr);
  }
  set_elements(q, 0, {1, 2, 3});
  const int* buffer = q->hostarrays[0];
  dudezoz::curarray_resize_array(q, 0, 3);   // same size
  dudezoz::curarray_resize_array(q, 3, 7);   // index past the end
  dudezoz::curarray_resize_array(q, -1, 7);  // negative index
  dudezoz::curarray_resize_array(q, 0, -2);  // negative size
  EXPECT_EQ(q->hostarrays[0], buffer);
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{1, 2, 3}));

  dudezoz::curarray_resize_array(q, 0, 5);
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{1, 2, 3, 0, 0}));
  dudezoz::curarray_resize_array(q, 0, 2);
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{1, 2}));
  dudezoz::curarray_resize_array(q, 0, 0);
  EXPECT_EQ(q->sizes[0], 0);
  EXPECT_EQ(q->hostarrays[0], nullptr);
  delete q;

  EXPECT_EQ(dudezoz::curarray_new<int>(-1), nullptr);
  dudezoz::curarray_resize_array<int>(nullptr, 0, 1);
}

using CurarrayDevice = test_support::DeviceTest;

TEST_F(CurarrayDevice, PullAfterPushReproducesTheHostSide) {
  curarray<int>* q = dudezoz::curarray_new<int>(4);
  const std::vector<std::vector<int>> values = {{1, 2, 3}, {}, {7}, {4, 5}};
  for (int i = 0; i < 4; ++i) set_elements(q, i, values[i]);
  dudezoz::curarray_device_new(q);
  ASSERT_NE(q->devptr, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(device_view(q).contents, values);

  set_elements(q, 0, {10, 20, 30});
  set_elements(q, 3, {8, 9, 10, 11});
  EXPECT_EQ(dudezoz::curarray_push(q), 1);
  const device_view pushed(q);
  EXPECT_EQ(pushed.addresses, std::vector<int*>(q->devarrays, q->devarrays + 4));
  EXPECT_EQ(pushed.contents, (std::vector<std::vector<int>>{{10, 20, 30}, {}, {7}, {8, 9, 10, 11}}));
  EXPECT_EQ(q->devarrays[1], nullptr);  // size 0: no device buffer

  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < q->sizes[i]; ++j) q->hostarrays[i][j] = -1;
  EXPECT_EQ(dudezoz::curarray_pull(q), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host_elements(q, i), pushed.contents[i]) << "sub-array " << i;

  delete q;
  expect_no_leak();
}

TEST_F(CurarrayDevice, PushReallocatesOnlyResizedSubArrays) {
  curarray<int>* q = dudezoz::curarray_new<int>(5);
  for (int i = 0; i < 5; ++i) set_elements(q, i, {i, i});
  dudezoz::curarray_device_new(q);
  ASSERT_EQ(dudezoz::curarray_push(q), 1);
  const std::vector<int*> before(q->devarrays, q->devarrays + 5);

  set_elements(q, 1, {1, 1, 1});
  dudezoz::curarray_resize_array(q, 3, 0);
  q->hostarrays[4][0] = 40;  // same size: refilled in place
  ASSERT_EQ(dudezoz::curarray_push(q), 1);
  for (int i : {0, 2, 4}) EXPECT_EQ(q->devarrays[i], before[i]) << "sub-array " << i;
  EXPECT_NE(q->devarrays[1], nullptr);
  EXPECT_EQ(q->devarrays[3], nullptr);
  const device_view view(q);
  EXPECT_EQ(view.addresses, std::vector<int*>(q->devarrays, q->devarrays + 5));
  EXPECT_EQ(view.contents, (std::vector<std::vector<int>>{{0, 0}, {1, 1, 1}, {2, 2}, {}, {40, 4}}));

  delete q;
  expect_no_leak();
}

TEST_F(CurarrayDevice, PullTakesSizesChangedOnTheDevice) {
  curarray<int>* q = dudezoz::curarray_new<int>(2);
  set_elements(q, 0, {1, 2});
  set_elements(q, 1, {3});
  dudezoz::curarray_device_new(q);
  // The host side changes after a push; pull brings back the device's sizes.
  set_elements(q, 0, {5, 6, 7});
  dudezoz::curarray_resize_array(q, 1, 0);
  ASSERT_EQ(dudezoz::curarray_push(q), 1);
  set_elements(q, 0, {0});
  set_elements(q, 1, {9, 9});
  EXPECT_EQ(dudezoz::curarray_pull(q), 1);
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(q->sizes[1], 0);
  EXPECT_EQ(q->hostarrays[1], nullptr);
  delete q;
  expect_no_leak();
}

TEST_F(CurarrayDevice, DeleteReleasesTheDeviceSideAndKeepsTheHostSide) {
  curarray<int>* q = dudezoz::curarray_new<int>(3);
  set_elements(q, 0, {1});
  set_elements(q, 2, {2, 3});
  dudezoz::curarray_device_new(q);
  EXPECT_EQ(dudezoz::curarray_device_delete(q), 1);
  EXPECT_EQ(q->device, -1);
  EXPECT_EQ(q->devptr, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q->devarrays[i], nullptr);
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{1}));
  EXPECT_EQ(host_elements(q, 2), (std::vector<int>{2, 3}));
  expect_no_leak();

  EXPECT_EQ(dudezoz::curarray_device_delete(q), 0);
  EXPECT_EQ(dudezoz::curarray_push(q), 0);  // no device side: nothing to push to
  EXPECT_EQ(dudezoz::curarray_pull(q), 0);
  expect_no_leak();

  dudezoz::curarray_device_new(q);  // rebuilt from the host side
  EXPECT_EQ(device_view(q).contents, (std::vector<std::vector<int>>{{1}, {}, {2, 3}}));
  delete q;
  expect_no_leak();
}

struct stride_case {
  int narrays, nblocks, nthreads;
};

TEST_F(CurarrayDevice, KernelServesEverySubArrayWhateverTheThreadCount) {
  for (const stride_case c : {stride_case{5, 128, 1}, stride_case{23, 2, 3}, stride_case{7, 1, 1}}) {
    SCOPED_TRACE(c.narrays);
    curarray<int>* q = dudezoz::curarray_new<int>(c.narrays);
    for (int i = 0; i < c.narrays; ++i) dudezoz::curarray_resize_array(q, i, i % 4);
    dudezoz::curarray_device_new(q);
    dudezoz::vorcu_launch(dudezoz::test_vorcurarray1_kf1, c.nblocks, c.nthreads, q->devptr);
    EXPECT_EQ(dudezoz::curarray_pull(q), 1);
    for (int i = 0; i < c.narrays; ++i) {
      std::vector<int> expected;
      for (int j = 0; j < i % 4; ++j) expected.push_back(j);
      EXPECT_EQ(host_elements(q, i), expected) << "sub-array " << i;
    }
    delete q;
  }
  expect_no_leak();
}

TEST_F(CurarrayDevice, SelfTestPrintsTitleAndBothSizeRounds) {
  const auto out = test_support::lines(test_support::capture_stdout([] { dudezoz::test_vorcurarray1(); }));
  std::vector<std::string> expected = {"test_vorcurarray1:"};
  for (int i = 0; i < 5; ++i) expected.push_back("array[" + std::to_string(i) + "], size 5");
  for (int i = 0; i < 5; ++i) expected.push_back("array[" + std::to_string(i) + "], size " + std::to_string(i));
  EXPECT_EQ(out, expected);
  expect_no_leak();
}

#if defined(RUDURAVU3_HOST_BACKEND)

TEST_F(CurarrayDevice, NullObjectCallsNoRuntimeFunction) {
  hostcuda::set_device_count(0);  // any runtime call would now leave an error pending
  EXPECT_EQ(dudezoz::curarray_push<int>(nullptr), 0);
  EXPECT_EQ(dudezoz::curarray_pull<int>(nullptr), 0);
  EXPECT_EQ(dudezoz::curarray_device_delete<int>(nullptr), 0);
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST_F(CurarrayDevice, PushPullAndDeleteWorkOnTheObjectsDeviceAndRestoreTheCallers) {
  hostcuda::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  curarray<int>* q = dudezoz::curarray_new<int>(2);
  set_elements(q, 0, {1, 2});
  dudezoz::curarray_device_new(q);
  EXPECT_EQ(q->device, 1);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  const std::size_t on_device1 = hostcuda::bytes_in_use(1);

  set_elements(q, 1, {3, 4, 5});
  EXPECT_EQ(dudezoz::curarray_push(q), 1);
  EXPECT_GT(hostcuda::bytes_in_use(1), on_device1);
  EXPECT_EQ(hostcuda::bytes_in_use(0), 0u);
  int current = -1;
  cudaGetDevice(&current);
  EXPECT_EQ(current, 0);

  EXPECT_EQ(dudezoz::curarray_pull(q), 1);
  cudaGetDevice(&current);
  EXPECT_EQ(current, 0);

  EXPECT_EQ(dudezoz::curarray_device_delete(q), 1);
  cudaGetDevice(&current);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(hostcuda::bytes_in_use(1), 0u);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  delete q;
  expect_no_leak();
}

TEST_F(CurarrayDevice, PushAndPullLeaveADeviceSideOfAnotherCountAlone) {
  curarray<int>* q = dudezoz::curarray_new<int>(3);
  for (int i = 0; i < 3; ++i) set_elements(q, i, {i});
  dudezoz::curarray_device_new(q);
  q->Narrays = 2;  // the device side still holds three
  set_elements(q, 0, {7, 7});
  hostcuda::fail_nth_malloc(1);  // any reallocation would fail loudly
  EXPECT_EQ(dudezoz::curarray_push(q), -1);
  EXPECT_EQ(dudezoz::curarray_pull(q), -1);
  hostcuda::fail_nth_malloc(0);
  q->Narrays = 3;
  EXPECT_EQ(device_view(q).contents, (std::vector<std::vector<int>>{{0}, {1}, {2}}));
  EXPECT_EQ(host_elements(q, 0), (std::vector<int>{7, 7}));
  delete q;
  expect_no_leak();
}

TEST_F(CurarrayDevice, PushReportsARuntimeFailureOnce) {
  curarray<int>* q = dudezoz::curarray_new<int>(2);
  dudezoz::curarray_device_new(q);
  set_elements(q, 0, {1, 2});
  hostcuda::fail_nth_malloc(1);  // the new device buffer of sub-array 0
  int status = 0;
  const auto out = test_support::capture_stdout([&] { status = dudezoz::curarray_push(q); });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(test_support::lines(out), (std::vector<std::string>{"curarray_push cuda error: :out of memory"}));
  delete q;
  expect_no_leak();
}


using contents = std::vector<std::vector<int>>;

contents host_side(const curarray<int>* q) {
  contents c;
  for (int i = 0; i < q->Narrays; ++i) {
    // A size without a buffer shows as that many -1s, so that it differs from any data.
    c.push_back(q->hostarrays[i] == nullptr ? std::vector<int>(static_cast<std::size_t>(q->sizes[i]), -1)
                                            : host_elements(q, i));
  }
  return c;
}

void set_host_side(curarray<int>* q, const contents& c) {
  for (int i = 0; i < q->Narrays; ++i) set_elements(q, i, c[i]);
}

// The device side as the device holds it, after checking that it is whole: a header
// describing q, every recorded size backed by a live buffer of at least that size,
// q->devarrays equal to the device's addresses, and no device allocation beyond the
// header, its two tables and the buffers (`others`: allocations the caller holds).
// Empty when there is no device side, which leaves nothing allocated and no addresses.
std::optional<contents> whole_device_side(const curarray<int>* q, std::size_t others) {
  if (q->devptr == nullptr) {
    for (int i = 0; i < q->Narrays; ++i) EXPECT_EQ(q->devarrays[i], nullptr) << "sub-array " << i;
    EXPECT_EQ(hostcuda::live_allocations(), others);
    return std::nullopt;
  }
  curarray<int> image;
  EXPECT_EQ(cudaMemcpy(&image, q->devptr, sizeof image, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(image.device, q->device);
  EXPECT_EQ(image.devptr, nullptr);
  EXPECT_EQ(image.Narrays, q->Narrays);
  EXPECT_EQ(image.hostarrays, nullptr);
  const std::size_t n = static_cast<std::size_t>(q->Narrays);
  std::vector<int> sizes(n);
  std::vector<int*> addresses(n);
  EXPECT_EQ(cudaMemcpy(sizes.data(), image.sizes, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(addresses.data(), image.devarrays, n * sizeof(int*), cudaMemcpyDeviceToHost), cudaSuccess);
  std::size_t allocations = 1 + (image.sizes != nullptr) + (image.devarrays != nullptr);
  image.reset_fields();
  contents c;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(::testing::Message() << "sub-array " << i);
    EXPECT_EQ(q->devarrays[i], addresses[i]);
    EXPECT_GE(sizes[i], 0);
    std::vector<int> elements(static_cast<std::size_t>(std::max(sizes[i], 0)));
    if (!elements.empty()) {  // the copy succeeds only inside one live allocation
      EXPECT_EQ(cudaMemcpy(elements.data(), addresses[i], elements.size() * sizeof(int), cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    allocations += addresses[i] != nullptr;
    c.push_back(elements);
  }
  EXPECT_EQ(hostcuda::live_allocations(), others + allocations) << "device buffers no table records";
  return c;
}

// Five sub-arrays: the device side is built from `before`, then the host side becomes
// `after`, which grows, creates, shrinks, refills and empties one sub-array each.
const contents before = {{1, 2, 3}, {}, {4, 5}, {6, 7, 8, 9}, {10}};
const contents after = {{11, 12, 13, 14, 15}, {16, 17}, {18}, {19, 20, 21, 22}, {}};

curarray<int>* object(const contents& device_values, const contents& host_values, bool device_side) {
  curarray<int>* q = dudezoz::curarray_new<int>(static_cast<int>(host_values.size()));
  set_host_side(q, device_values);
  if (device_side) dudezoz::curarray_device_new(q);
  set_host_side(q, host_values);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  return q;
}

struct state {
  contents host;
  std::optional<contents> device;
  int ordinal;  // the object's `device`
};

state state_of(const curarray<int>* q) { return state{host_side(q), whole_device_side(q, 0), q->device}; }

struct curarray_operation {
  const char* name;
  bool device_side;   // the object has a device side before the call
  bool pulls;         // the device side holds `after` and the host side `before`
  std::function<int(curarray<int>*)> run;  // the status; 1 on success
  // What may be left after a failure, given the state before the call.
  std::function<void(const state& was, const state& now)> after_failure;
  std::function<void(const state& now)> goal;  // after a successful call
};

int device_new_status(curarray<int>* q) {
  dudezoz::curarray_device_new(q);
  return cudaPeekAtLastError() == cudaSuccess ? 1 : -1;  // device_new reports through the pending error
}

void device_equals_host(const state& now) {
  ASSERT_TRUE(now.device.has_value());
  EXPECT_EQ(*now.device, now.host);
}

// Every operation of curarray with each of its cudaMalloc and cudaMemcpy calls failing
// in turn: the failure is reported, nothing leaks, the host side is kept (pull: each
// sub-array holds its old or its device elements), the device side stays whole, and the
// same call succeeds once the failure is gone.
TEST_F(CurarrayDevice, EveryOperationSurvivesAFailureAtEachRuntimeCall) {
  const curarray_operation operations[] = {
      {"device_new", false, false, device_new_status,
       [](const state& was, const state& now) {
         EXPECT_EQ(now.host, was.host);
         EXPECT_FALSE(now.device.has_value());
         EXPECT_EQ(now.ordinal, -1);
       },
       device_equals_host},
      {"device_new over a device side", true, false, device_new_status,
       [](const state& was, const state& now) {
         EXPECT_EQ(now.host, was.host);
         if (now.device) {
           EXPECT_EQ(*now.device, *was.device);  // kept when it could not be released
         } else {
           EXPECT_EQ(now.ordinal, -1);
         }
       },
       device_equals_host},
      {"push", true, false, dudezoz::curarray_push<int>,
       [](const state& was, const state& now) {
         EXPECT_EQ(now.host, was.host);
         EXPECT_TRUE(now.device.has_value());
       },
       device_equals_host},
      {"pull", true, true, dudezoz::curarray_pull<int>,
       [](const state& was, const state& now) {
         EXPECT_EQ(now.device, was.device);
         for (std::size_t i = 0; i < now.host.size(); ++i) {
           EXPECT_TRUE(now.host[i] == was.host[i] || now.host[i] == (*was.device)[i]) << "sub-array " << i;
         }
       },
       [](const state& now) {
         ASSERT_TRUE(now.device.has_value());
         EXPECT_EQ(now.host, *now.device);
       }},
      {"device_delete", true, false, dudezoz::curarray_device_delete<int>,
       [](const state& was, const state& now) {
         EXPECT_EQ(now.host, was.host);
         EXPECT_EQ(now.device, was.device);
       },
       [](const state& now) {
         EXPECT_FALSE(now.device.has_value());
         EXPECT_EQ(now.ordinal, -1);
       }},
  };
  for (const curarray_operation& op : operations) {
    SCOPED_TRACE(op.name);
    for (const test_support::fault_kind kind : {test_support::fault_kind::malloc, test_support::fault_kind::memcpy}) {
      const int calls = test_support::sweep_faults(kind, [&](test_support::fault_point& fault) {
        const std::size_t bytes = hostcuda::bytes_in_use(0);
        curarray<int>* q = op.pulls ? object(after, before, true) : object(before, after, op.device_side);
        const state was = state_of(q);
        int status = 0;
        const std::string out = test_support::capture_stdout([&] {
          fault.arm();
          status = op.run(q);
          fault.disarm();
        });
        cudaGetLastError();
        EXPECT_EQ(status, fault.fired() ? -1 : 1) << out;
        const state now = state_of(q);
        if (fault.fired()) {
          op.after_failure(was, now);
          status = 0;
          test_support::capture_stdout([&] { status = op.run(q); });
          EXPECT_EQ(status, 1) << "the call after the failure";
          op.goal(state_of(q));
        } else {
          op.goal(now);
        }
        delete q;
        EXPECT_EQ(hostcuda::live_allocations(), 0u);
        EXPECT_EQ(hostcuda::bytes_in_use(0), bytes);
      });
      if (kind == test_support::fault_kind::memcpy) {
        EXPECT_GT(calls, 0) << "every operation copies";
      }
    }
  }
}


// A push that meets a failure at each of its cudaMalloc and cudaMemcpy calls in turn,
// then a pull: every sub-array the push did not bring over keeps its host elements, the
// others come back as sent, and the next push and pull complete the round trip.
TEST_F(CurarrayDevice, PullAfterAFailedPushKeepsTheHostElementsThePushDidNotSend) {
  for (const test_support::fault_kind kind : {test_support::fault_kind::malloc, test_support::fault_kind::memcpy}) {
    test_support::sweep_faults(kind, [&](test_support::fault_point& fault) {
      curarray<int>* q = object(before, after, true);
      test_support::capture_stdout([&] {
        fault.arm();
        dudezoz::curarray_push(q);
        fault.disarm();
        cudaGetLastError();
        dudezoz::curarray_pull(q);
      });
      EXPECT_EQ(host_side(q), after);
      EXPECT_TRUE(whole_device_side(q, 0).has_value());
      int pushed = 0, pulled = 0;
      test_support::capture_stdout([&] {
        pushed = dudezoz::curarray_push(q);
        pulled = dudezoz::curarray_pull(q);
      });
      EXPECT_EQ(pushed, 1);
      EXPECT_EQ(pulled, 1);
      EXPECT_EQ(host_side(q), after);
      EXPECT_EQ(whole_device_side(q, 0), after);
      delete q;
      EXPECT_EQ(hostcuda::live_allocations(), 0u);
    });
  }
}

// Near the device's capacity: a sub-array grown past what fits beside its old buffer is
// pushed at once (the old buffer goes first); one that does not fit at all fails the
// push and the device keeps the old sub-array whole, while a pull keeps the host's.
TEST_F(CurarrayDevice, PushGrowsASubArrayThatFitsOnceItsOldBufferIsFreed) {
  constexpr std::size_t capacity = std::size_t(64) << 20;
  hostcuda::set_device_capacity(0, capacity);
  const int large = static_cast<int>(capacity / 100 * 55 / sizeof(int));
  auto pattern = [](int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) v[static_cast<std::size_t>(j)] = j * 7 + 1;
    return v;
  };
  curarray<int>* q = dudezoz::curarray_new<int>(2);
  set_elements(q, 0, pattern(large));
  set_elements(q, 1, {3, 4});
  dudezoz::curarray_device_new(q);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);

  const int grown = large + 1024;  // 4 KiB more
  set_elements(q, 0, pattern(grown));
  std::string out = test_support::capture_stdout([&] { EXPECT_EQ(dudezoz::curarray_push(q), 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(whole_device_side(q, 0), (contents{pattern(grown), {3, 4}}));

  set_elements(q, 0, pattern(static_cast<int>(capacity / sizeof(int)) + 1));
  set_elements(q, 1, {5});
  out = test_support::capture_stdout([&] { EXPECT_EQ(dudezoz::curarray_push(q), -1); });
  EXPECT_NE(out.find("curarray_push cuda error:"), std::string::npos) << out;
  EXPECT_EQ(whole_device_side(q, 0), (contents{pattern(grown), {5}}));
  test_support::capture_stdout([&] { EXPECT_EQ(dudezoz::curarray_pull(q), -1); });  // sub-array 0 not sent
  EXPECT_EQ(host_side(q), (contents{pattern(static_cast<int>(capacity / sizeof(int)) + 1), {5}}));
  delete q;
  expect_no_leak();
}

// The self-test and the destructor under the same sweep: no crash (the kernel is only
// launched on a whole device side), every failure shows in a trap line, nothing leaks,
// and the next run prints the clean output.
TEST_F(CurarrayDevice, SelfTestAndDestructorSurviveAFailureAtEachRuntimeCall) {
  hostcuda::set_worker_count(1);  // hundreds of runs of a 128-thread kernel: no thread pool needed
  const std::vector<std::string> clean = test_support::lines(test_support::capture_stdout(dudezoz::test_vorcurarray1));
  for (const test_support::fault_kind kind : {test_support::fault_kind::malloc, test_support::fault_kind::memcpy}) {
    const int calls = test_support::sweep_faults(kind, [&](test_support::fault_point& fault) {
      const std::vector<std::string> out = test_support::lines(test_support::capture_stdout([&] {
        fault.arm();
        dudezoz::test_vorcurarray1();
        fault.disarm();
      }));
      EXPECT_EQ(hostcuda::live_allocations(), 0u);
      if (!fault.fired()) {
        EXPECT_EQ(out, clean);
        return;
      }
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.front(), clean.front());
      std::size_t traps = 0;
      for (const std::string& line : out) traps += line.rfind("array[", 0) != 0 && line != clean.front();
      EXPECT_GT(traps, 0u) << "the failure was not reported";
    });
    EXPECT_GT(calls, 0);
    test_support::sweep_faults(kind, [](test_support::fault_point& fault) {
      curarray<int>* q = object(before, after, true);
      fault.arm();
      delete q;
      fault.disarm();
      cudaGetLastError();
      EXPECT_EQ(hostcuda::live_allocations(), 0u);
    });
  }
  EXPECT_EQ(test_support::lines(test_support::capture_stdout(dudezoz::test_vorcurarray1)), clean);
}

#endif

}  // namespace
