// SPDX-License-Identifier: Apache-2.0
// Interprocess handles: nothing of one process's emulated devices can be shared with another.

#include <hostcuda/ipc.hpp>

#include "state.hpp"

namespace hd = hostcuda::detail;

cudaError_t cudaIpcGetEventHandle(cudaIpcEventHandle_t*, cudaEvent_t) { return hd::fail(cudaErrorNotSupported); }
cudaError_t cudaIpcOpenEventHandle(cudaEvent_t*, cudaIpcEventHandle_t) { return hd::fail(cudaErrorNotSupported); }
cudaError_t cudaIpcGetMemHandle(cudaIpcMemHandle_t*, void*) { return hd::fail(cudaErrorNotSupported); }
cudaError_t cudaIpcOpenMemHandle(void**, cudaIpcMemHandle_t, unsigned int) { return hd::fail(cudaErrorNotSupported); }
cudaError_t cudaIpcCloseMemHandle(void*) { return hd::fail(cudaErrorNotSupported); }
