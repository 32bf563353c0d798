// SPDX-License-Identifier: Apache-2.0
// The geometry module holds nothing but the library constants.
#include <ruduravu3/vorcugeom.hpp>
