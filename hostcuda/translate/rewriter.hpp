// SPDX-License-Identifier: Apache-2.0
#pragma once
/// The rewrites that turn a preprocessed CUDA translation unit into host C++: kernel
/// launches `k<<<grid, block, shmem, stream>>>(args)`, `__shared__` declarations, and the
/// `__global__`, `__device__`, `__constant__` and `__managed__` words, which go, the kernels
/// and variables they define entering the tables of kernels and symbols by address. Every
/// rewrite stays on the lines of the text it replaces, so that the unit's line markers
/// still hold and diagnostics name the user's own file and line.

#include <stdexcept>
#include <string>
#include <string_view>

namespace hostcuda::translate {

/// Input the translator cannot rewrite; what() is a `file:line: error: ...` line.
struct translate_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The host C++ for the preprocessed unit `source`; `name` is the file named in
/// diagnostics before the first line marker. Throws translate_error.
std::string rewrite(std::string_view source, std::string_view name);

}  // namespace hostcuda::translate
