// SPDX-License-Identifier: Apache-2.0
// The arrays and buffer operations with each element type the library provides beyond
// the listed ones: cuarray<double>, curarray<float> and <double>, dbuff_* on int and double.
// Other element types are refused at compile time (tests/rejected_element_type.cpp).

#include <gtest/gtest.h>

#include <vector>

#include <ruduravu3/ruduravu3.hpp>

#include "support/device_test.hpp"

namespace {

using ElementTypes = test_support::DeviceTest;

TEST_F(ElementTypes, DoubleBuffersAreFilledSummedAndBounded) {
  const int n = 1000;
  double* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, n * sizeof(double)), cudaSuccess);
  dudezoz::dbuff_setall(dev, n, 0.1, 4, 64);
  std::vector<double> values(n);
  ASSERT_EQ(cudaMemcpy(values.data(), dev, n * sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(values.front(), 0.1);
  EXPECT_EQ(values.back(), 0.1);
  values[7] = -2.5;
  values[900] = 1e300;
  ASSERT_EQ(cudaMemcpy(dev, values.data(), n * sizeof(double), cudaMemcpyHostToDevice), cudaSuccess);
  double mn = 0, mx = 0;
  dudezoz::dbuff_minmax(dev, n, &mn, &mx);
  EXPECT_EQ(mn, -2.5);
  EXPECT_EQ(mx, 1e300);
  // A double sum keeps what a float one would lose.
  dudezoz::dbuff_setall(dev, n, 1.0 + 1e-12, 4, 64);
  EXPECT_NEAR(dudezoz::dbuff_sum(dev, n), n * (1.0 + 1e-12), 1e-9);
  cudaFree(dev);
  expect_no_leak();
}

TEST_F(ElementTypes, IntBuffersAreFilledBoundedAndSummedWithWrapAround) {
  const int n = 1000;
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
  dudezoz::dbuff_setall(dev, n, 7, 4, 64);
  std::vector<int> values(n);
  ASSERT_EQ(cudaMemcpy(values.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(values.front(), 7);
  EXPECT_EQ(values.back(), 7);
  EXPECT_EQ(dudezoz::dbuff_sum(dev, n), 7000);
  values[3] = -5;
  values[999] = 1 << 30;
  ASSERT_EQ(cudaMemcpy(dev, values.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  int mn = 0, mx = 0;
  dudezoz::dbuff_minmax(dev, n, &mn, &mx);
  EXPECT_EQ(mn, -5);
  EXPECT_EQ(mx, 1 << 30);
  // A sum past INT_MAX wraps as 32-bit two's complement, in every partial sum and in
  // the host fold alike.
  dudezoz::dbuff_setall(dev, n, 1 << 28, 4, 64);
  EXPECT_EQ(dudezoz::dbuff_sum(dev, n), static_cast<int>(static_cast<unsigned>(n) << 28));
  cudaFree(dev);
  expect_no_leak();
}

TEST_F(ElementTypes, DoubleArraysMirrorAndFloatRaggedArraysRoundTrip) {
  dudezoz::cuarray<double> a;
  a.resize(3);
  a.data[2] = 1e-300;
  dudezoz::cuarray<double>* mirror = nullptr;
  EXPECT_EQ(a.device_send(&mirror), 1);
  a.data[2] = 0;
  EXPECT_EQ(a.device_receive(mirror), 1);
  EXPECT_EQ(a.data[2], 1e-300);
  a.device_free(&mirror);

  dudezoz::curarray<float>* q = dudezoz::curarray_new<float>(2);
  ASSERT_NE(q, nullptr);
  dudezoz::curarray_resize_array(q, 1, 4);
  q->hostarrays[1][3] = 2.5f;
  dudezoz::curarray_device_new(q);
  q->hostarrays[1][3] = 0.0f;
  EXPECT_EQ(dudezoz::curarray_pull(q), 1);
  EXPECT_EQ(q->hostarrays[1][3], 2.5f);
  delete q;
  expect_no_leak();
}

}  // namespace
