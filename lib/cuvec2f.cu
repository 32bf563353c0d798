// SPDX-License-Identifier: Apache-2.0
// 2-D vectors and matrices.
#include <ruduravu3/cuvec2f.hpp>

namespace dudezoz {

static_assert(vecfamily::float_count<cuvec2f> == 2 && vecfamily::float_count<cumat2f> == 4,
              "the element loops rely on the types holding nothing but their floats");

void test_cuvec2f_1() {}

}  // namespace dudezoz
