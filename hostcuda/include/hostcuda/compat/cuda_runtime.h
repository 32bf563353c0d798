#pragma once
/// Host backend: the CUDA runtime's own header name, so that a program written for the
/// runtime (`#include <cuda_runtime.h>`) compiles unchanged with the host compiler. Only
/// users of the host-backend package have this directory on their include path.

#include <hostcuda/runtime.hpp>
