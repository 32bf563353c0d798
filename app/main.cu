// SPDX-License-Identifier: Apache-2.0
// The test program: prints its banner. It calls no self-test.
#include <cstdio>

#include <ruduravu3/ruduravu3.hpp>

int main() {
  std::printf("RUDURAVU3: Cuda Library Tests.\n");
  return 0;
}
