// SPDX-License-Identifier: Apache-2.0
// 4-D vectors and matrices.
#include <ruduravu3/cuvec4f.hpp>

namespace dudezoz {

static_assert(vecfamily::float_count<cuvec4f> == 4 && vecfamily::float_count<cumat4f> == 16,
              "the element loops rely on the types holding nothing but their floats");

}  // namespace dudezoz
