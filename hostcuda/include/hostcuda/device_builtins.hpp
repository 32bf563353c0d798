#pragma once
/// Host backend: what code inside a kernel sees, the built-in indices.

#include <hostcuda/launch.hpp>

// Built-in indices, read-only, valid inside a kernel launched by hostcuda::launch.
#define threadIdx (::hostcuda::detail::current_coords().thread)
#define blockIdx (::hostcuda::detail::current_coords().block)
#define blockDim (::hostcuda::detail::current_coords().block_dim)
#define gridDim (::hostcuda::detail::current_coords().grid_dim)
