// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: which sanitizer a build runs under, as g++ and clang say it.
// HOSTCUDA_ASAN is defined (as 1) under AddressSanitizer, with the interfaces to poison
// memory and to tell it of stack switches; HOSTCUDA_TSAN likewise under ThreadSanitizer.
// Both are left undefined otherwise, so `#if HOSTCUDA_ASAN` and `#if defined(HOSTCUDA_ASAN)`
// read the same.

#if defined(__SANITIZE_ADDRESS__)
#define HOSTCUDA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTCUDA_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define HOSTCUDA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOSTCUDA_TSAN 1
#endif
#endif

#if defined(HOSTCUDA_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
