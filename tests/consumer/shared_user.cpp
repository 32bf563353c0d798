// SPDX-License-Identifier: Apache-2.0
// Calls into the shared library that carries the static library.
#include <cstdio>

extern "C" double consumer_shared_arg(double y, double x);
extern "C" float consumer_shared_sum(int n);

int main() {
  const double a = consumer_shared_arg(-1.0, 0.0);
  const float sum = consumer_shared_sum(400);
  std::printf("consumer_shared_user: arg %.16f, sum %g\n", a, sum);
  return a == 4.712388980384691 && sum == 100.0f ? 0 : 1;
}
