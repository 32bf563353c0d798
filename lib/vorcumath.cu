// SPDX-License-Identifier: Apache-2.0
#include <math.h>

#include <cstdio>

#include <ruduravu3/vorcumath.hpp>

namespace dudezoz {

void test_vorcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace dudezoz
