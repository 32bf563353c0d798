// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the CUDA qualifiers. Host code is the only side here, so the function
/// and variable qualifiers are documented stand-ins: __host__, __device__, __global__,
/// __constant__ and the hints expand to nothing or to the host compiler's equivalent.

// libstdc++ spells the attribute __noinline__: include its users before the macro exists.
#include <memory>

#define __host__
/// A `.cu` file preprocessed for hostcuda_translate keeps these words: the translator
/// enters each kernel it defines in the table of kernels by address (kernel_table.hpp), and
/// each device, constant and managed variable in the table of symbols (symbols.hpp).
/// Variables of the device and constant memory are ordinary variables of the program.
#ifndef __HOSTCUDA_TRANSLATE__
#define __device__
#define __global__
#define __constant__
#define __managed__
#endif
/// A block's shared variables: each block runs wholly on one CPU worker, one block at a
/// time, and its fibers never leave that worker, so a variable of the worker thread is
/// private to the running block and shared by all its threads. As on a GPU, its contents
/// are undefined when a block starts.
///
/// A `.cu` file preprocessed for hostcuda_translate (__HOSTCUDA_TRANSLATE__) keeps the word,
/// and the translator turns each declaration into the block's storage (shared_memory.hpp).
#ifndef __HOSTCUDA_TRANSLATE__
#define __shared__ static thread_local
#endif
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __launch_bounds__(...)
#define __grid_constant__
#define __align__(n) __attribute__((aligned(n)))
