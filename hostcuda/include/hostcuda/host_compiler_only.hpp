// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: its headers are for the host compiler. nvcc compiling a program against
/// the host-backend package would mix two runtimes, so it stops here with one line.
/// __HOSTCUDA_TRANSLATE__ marks the host backend's own CUDA pipeline, which defines
/// __NVCC__ as nvcc's host pass does.

#if defined(__NVCC__) && !defined(__HOSTCUDA_TRANSLATE__)
#error "ruduravu3 was built for the host backend: use ruduravu3_target_cuda_sources (CMake) or hostcuda-cc to build CUDA sources, not nvcc"
#endif
#if !defined(__cplusplus)
#error "the host backend's CUDA headers are C++; a C file has the runtime's C calls from <cuda_runtime_api.h> or <cuda_runtime.h>"
#endif
