// SPDX-License-Identifier: Apache-2.0
// ndarray_writer FILE: writes a fixed set of records with fwrite_ndarray, one of which
// (a size mismatch) must leave nothing in the file. The Python tests hold the same list.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>

namespace {

struct record {
  std::vector<int> shape;
  std::vector<float> values;
};

template <class T>
void fill(dudezoz::cuarray<T>& array, const std::vector<T>& values) {
  array.resize(static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) array.data[i] = values[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ndarray_writer FILE\n");
    return 2;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<record> records = {
      {{2, 3}, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f}},
      {{5}, {std::nanf(""), inf, -inf, -0.0f, std::numeric_limits<float>::denorm_min()}},
      {{3, 0}, {}},
      {{2, 3}, {1, 2, 3, 4, 5}},  // 5 elements for 6: refused, nothing written
      {{}, {42.0f}},              // an empty shape: the count 0 alone
      {{1, 1, 2}, {3.25f, -7.5f}},
      {{3, -1}, {}},  // a negative dimension: no elements
  };
  std::FILE* fp = std::fopen(argv[1], "wb");
  if (fp == nullptr) return 1;
  const std::vector<int> expected_results = {1, 1, 1, -2, 1, 1, 1};
  int failures = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    dudezoz::cuarray<int> shape;
    dudezoz::cuarray<float> values;
    fill(shape, records[i].shape);
    fill(values, records[i].values);
    failures += dudezoz::fwrite_ndarray(fp, &shape, &values) != expected_results[i];
  }
  return std::fclose(fp) == 0 && failures == 0 ? 0 : 1;
}
