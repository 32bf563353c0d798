/* SPDX-License-Identifier: Apache-2.0 */
/* y = a x + y on device memory, callable from C and C++. */
#pragma once

#include <cuda_runtime_api.h>

#ifdef __cplusplus
extern "C" {
#endif
cudaError_t launchSaxpy(float a, const float* x, float* y, int n);
#ifdef __cplusplus
}
#endif
