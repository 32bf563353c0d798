// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the OpenGL interoperability calls, from the host backend's runtime.

#define __CUDA_GL_INTEROP_H__

#include "cuda_runtime_api.h"
#include <hostcuda/gl_interop.hpp>
