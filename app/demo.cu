// SPDX-License-Identifier: Apache-2.0
// Demonstration program: runs every self-test of the library and shows what each prints.
// The random-fill benchmark writes its file into ./test_scripts, created here first.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <ruduravu3/ruduravu3.hpp>

int main() {
  std::error_code ignored;  // an existing directory is fine; a missing one the benchmark reports
  std::filesystem::create_directories("./test_scripts", ignored);

  struct self_test {
    const char* name;
    void (*run)();
  };
  const self_test self_tests[] = {
      {"test_cuarray", dudezoz::test_cuarray},
      {"test_vorcurarray1", dudezoz::test_vorcurarray1},
      {"test_vorcumath1", dudezoz::test_vorcumath1},
      {"test_cucomp128_1", dudezoz::cmp::test_cucomp128_1},
      {"test_cucomp64_1", dudezoz::cmp::test_cucomp64_1},
      {"test_dbuff_rand_dpr32", dudezoz::test_dbuff_rand_dpr32},
      {"test_dprg32", dudezoz::test_dprg32},
      {"test_dprg64", dudezoz::test_dprg64},
      {"test_cuvec2f_1", dudezoz::test_cuvec2f_1},
      {"test_cudavectf_logic1", dudezoz::test_cudavectf_logic1},
  };
  std::printf("RUDURAVU3: Cuda Library Tests.\n");
  for (const self_test& t : self_tests) {
    std::printf("\n== %s\n", t.name);
    t.run();
  }
  return 0;
}
