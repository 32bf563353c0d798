// SPDX-License-Identifier: Apache-2.0
// Ragged per-row data with curarray: rows of different lengths are filled on the host,
// pushed to the device, turned into running sums there by a user kernel (one thread per
// row, reading the device header), pulled back and checked; then some rows change
// length and the round trip runs again, reallocating only those rows on the device.
#include <cstdio>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>

using dudezoz::curarray;

// Row r becomes its running sums: row[j] = row[0] + ... + row[j].
VORCU_KERNEL void running_sums_kf(curarray<int>* header) {
  const int r = blockIdx.x * blockDim.x + threadIdx.x;
  if (r >= header->Narrays) return;
  int* row = header->devarrays[r];
  for (int j = 1; j < header->sizes[r]; ++j) row[j] += row[j - 1];
}

namespace {

int row_length(int r, int round) { return (r * 7 + round * 3) % 13; }  // 0 to 12 elements

void fill_rows(curarray<int>* rows, int round) {
  for (int r = 0; r < rows->Narrays; ++r) {
    dudezoz::curarray_resize_array(rows, r, row_length(r, round));
    for (int j = 0; j < rows->sizes[r]; ++j) rows->hostarrays[r][j] = r + j;
  }
}

// Whether every row holds the running sums of r, r + 1, ...
bool rows_hold_running_sums(const curarray<int>* rows, int round) {
  for (int r = 0; r < rows->Narrays; ++r) {
    if (rows->sizes[r] != row_length(r, round)) return false;
    int sum = 0;
    for (int j = 0; j < rows->sizes[r]; ++j)
      if (rows->hostarrays[r][j] != (sum += r + j)) return false;
  }
  return true;
}

}  // namespace

int main() {
  const int row_count = 1000, threads = 128;
  curarray<int>* rows = dudezoz::curarray_new<int>(row_count);
  if (rows == nullptr) return 1;
  dudezoz::curarray_device_new(rows);
  bool ok = rows->devptr != nullptr;
  for (int round = 0; ok && round < 2; ++round) {
    fill_rows(rows, round);
    const int pushed = dudezoz::curarray_push(rows);
    dudezoz::vorcu_launch(running_sums_kf, (row_count + threads - 1) / threads, threads, rows->devptr);
    const int pulled = dudezoz::curarray_pull(rows);
    ok = pushed == 1 && pulled == 1 && rows_hold_running_sums(rows, round);
    long elements = 0;
    for (int r = 0; r < row_count; ++r) elements += rows->sizes[r];
    std::printf("round %d: %d rows, %ld elements, push %d, pull %d, row 5 ends with %d: %s\n", round, row_count,
                elements, pushed, pulled, rows->sizes[5] > 0 ? rows->hostarrays[5][rows->sizes[5] - 1] : 0,
                ok ? "running sums" : "WRONG");
  }
  delete rows;  // releases the device side too
  return ok && !dudezoz::cuda_errortrap("ragged_rows") ? 0 : 1;
}
