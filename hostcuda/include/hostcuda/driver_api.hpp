#pragma once
/// Host backend: the subset of the CUDA driver API (`cuda.h`) that programs use next to
/// the runtime: its types, error codes and device queries.

#include <hostcuda/errors.hpp>
