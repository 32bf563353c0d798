// SPDX-License-Identifier: Apache-2.0
// The library's root module holds nothing but the library constants.
#include <ruduravu3/vorcu_constants.hpp>
