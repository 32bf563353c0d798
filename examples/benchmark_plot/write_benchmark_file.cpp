// SPDX-License-Identifier: Apache-2.0
// Runs the library's random-fill benchmark, which writes its two 5000 x 5000 records
// (uniform, then normal variates) to ./test_scripts/test_dbuff_rand_dpr32.bin.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <ruduravu3/ruduravu3.hpp>

int main() {
  std::error_code error;
  std::filesystem::create_directories("test_scripts", error);  // the benchmark needs the directory
  dudezoz::test_dbuff_rand_dpr32();
  const auto bytes = std::filesystem::file_size("test_scripts/test_dbuff_rand_dpr32.bin", error);
  // Two records of the integers 2, 5000, 5000 and 25,000,000 floats.
  return !error && bytes == 2 * (3 * 4 + 25000000ull * 4) ? 0 : 1;
}
