// SPDX-License-Identifier: Apache-2.0
// 3-D vectors and matrices.
#include <ruduravu3/cuvec3f.hpp>

namespace dudezoz {

static_assert(vecfamily::float_count<cuvec3f> == 3 && vecfamily::float_count<cumat3f> == 9,
              "the element loops rely on the types holding nothing but their floats");

void test_cudavectf_logic1() {}

}  // namespace dudezoz
