// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// The error trap: reports the CUDA runtime's pending error as one labelled line.

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// Takes (and so clears) the runtime's pending error. With none, prints nothing and
/// returns 0; otherwise prints "<label> :<error text>" and a newline, and returns 1.
int cuda_errortrap(const char* label);

}  // namespace dudezoz
