// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include <ruduravu3/vorcu_comp64.hpp>

namespace dudezoz {
namespace cmp {

void test_cucomp64_1() {
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));
  cucomp64 a(1, 1);
  cucomp64 b(1, -1);
  std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[0]), static_cast<double>(a[1]));
  std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[0]), static_cast<double>(b[1]));
  cucomp64 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
  std::printf("arg(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace dudezoz
