// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// Operations on plain device buffers (a device pointer and a signed 32-bit count,
/// owned by the caller): fill, sum, minimum and maximum, uniform and normal random
/// fills; and fwrite_ndarray, a writer for a minimal binary array format.
///
/// Each buffer operation launches one grid-stride kernel over the whole buffer, waits
/// for the device and prints "vorcu::<operation> error: <runtime text>" on a runtime
/// error. Element i is handled by thread i mod T of the T launched threads.

#include <cstdio>
#include <type_traits>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcuarray.hpp>

namespace dudezoz {

/// The result type R of a buffer operation on elements of type T; any T but int, float
/// and double stops the compilation with a clear message.
template <class T, class R>
struct dbuff_result {
  static_assert(vorcu_array_element<T>,
                "the dbuff_* buffer operations are provided for int, float and double elements");
  using type = R;
};

/// Sets every element of buffer to value with nblocks blocks of nthreads threads, as
/// passed; a null buffer or n <= 0 does nothing. For int, float and double.
template <class T>
typename dbuff_result<T, void>::type dbuff_setall(T* buffer, int n, T value, int nblocks = vorcu_defnblocks, int nthreads = vorcu_defnthreads);

/// Sum of the n elements: each of T threads sums elements k, k + T, ... in order and
/// the host adds the T partial sums onto 0 in thread order. T = 1 for n <= 100, else
/// 10 blocks of clamp((int)sqrtf(n / 10), 1, 512) threads. A null buffer or n <= 0
/// gives 0, as does a failure to set up or read back the partial sums (reported with
/// the error line). For int, float and double.
template <class T>
typename dbuff_result<T, T>::type dbuff_sum(T* buffer, int n);

/// Smallest and largest element, stored through min and max (each when not null).
/// Per thread and in the host fold, only a strictly smaller or larger value replaces
/// the current one, so NaN never replaces a value and a first NaN is kept. T = 1 for
/// n <= 25, else 25 blocks of clamp((int)sqrtf(n / 25), 1, 512) threads. A null buffer
/// or n <= 0 gives 0 for both, as does a failure to set up or read back the per-thread
/// results (reported with the error line). For int, float and double.
template <class T>
typename dbuff_result<T, void>::type dbuff_minmax(T* buffer, int n, T* min, T* max);

// The kernels, launched by the host functions above with their launch shapes (and by
// a caller with any shape): thread g of T visits the elements g, g + T, ... below n in
// increasing order. The host functions run the same per-thread code through
// vorcu_launch_grid_stride, so a kernel launched with a function's shape and scratch
// arrays gives that function's per-thread results.

/// Kernel of dbuff_setall: sets every element it visits to value. Instantiated for int, float and double.
template <class T>
VORCU_KERNEL void dbuff_setall_kf(T* buffer, int n, T value);
/// Kernel of dbuff_sum: thread g stores the sum of its elements, added in order onto 0,
/// in sums[g] (0 if it has none). Instantiated for int, float and double.
template <class T>
VORCU_KERNEL void dbuff_sum_kf(T* buffer, int n, T* sums);
/// Kernel of dbuff_minmax: thread g with g < n stores the extremes of its elements in
/// maxima[g] and minima[g] (a value replaces one only if strictly larger or smaller);
/// threads with g >= n write nothing. Instantiated for int, float and double.
template <class T>
VORCU_KERNEL void dbuff_minmax_kf(T* buffer, int n, T* maxima, T* minima);

/// Fills buffer with uniform variates in [0, 1] from dpr32_randf. The host derives one
/// state per launched thread (T = nblocks * nthreads): starting from *seed (1 for a
/// null seed), entry j = dpr32 step of (entry j-1 + j + 1), and stores entry T - 1 back
/// into *seed before the launch; element i is then the (i / T + 1)-th draw from entry
/// i mod T. Only the threads below n draw, so only their entries are built and copied
/// to the device; entry T - 1 is reached from there by a jump. A null buffer or n <= 0
/// does nothing. A thread count that is negative or
/// above 2^31 - 1 (as a true product) throws std::bad_array_new_length before any
/// device work. A shape the runtime refuses (nblocks < 1, or nthreads outside
/// 1 .. 1024) builds no table and allocates nothing: the seed still becomes entry T - 1
/// (computed directly), and the launch error is printed. If the seed table cannot be
/// allocated, the error line is printed, nothing is launched and the seed is not
/// advanced; if it cannot be copied to the device, the seed has been advanced already
/// and nothing is launched.
void dbuff_rand_dpr32(float* buffer, int n, int* seed, int nblocks, int nthreads);

/// As dbuff_rand_dpr32 with standard normal variates from dpr32_randnf's two draws and
/// formula (two steps per element); the seed advances exactly as for the uniform fill.
/// The host backend evaluates the formula with a vectorisable logarithm and cosine and
/// the exact square root: its values are within 5 ulps of dpr32_randnf's (every
/// generator state checked), and equal to them for a first draw of 0 (+infinity) or 1
/// (a zero).
void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int nblocks, int nthreads);

/// The dpr64 counterpart of dbuff_rand_dpr32: a table of 64-bit states derived from
/// *seed (0 for a null seed) with entry j = dpr64 step of (entry j-1 + j + 1), in
/// wrapping 64-bit arithmetic, the last entry stored back before the launch, and
/// dpr64_randf draws. Same launch, errors and exceptions as dbuff_rand_dpr32.
void dbuff_rand_dpr64(float* buffer, int n, long* seed, int nblocks, int nthreads);

/// Kernel of dbuff_rand_dpr32: thread g draws its elements with dpr32_randf from a copy
/// of seeds[g] (one entry per thread below n); seeds is not written.
VORCU_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds);
/// Kernel of dbuff_rand_dpr32n: as dbuff_rand_dpr32_kf with the normal fill's draws.
VORCU_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds);
/// Kernel of dbuff_rand_dpr64: as dbuff_rand_dpr32_kf with dpr64_randf draws.
VORCU_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds);

/// Appends one record to fp: ndim (the shape's length) as a 32-bit int, then, when
/// ndim > 0, the ndim dims and the data's elements (none when a dim is <= 0). The
/// record is written only when data's length equals the shape's element count N (the
/// product of the dims; 1 for an empty shape; 0 if any dim is <= 0). A null shape or
/// data pointer counts as an empty array. Returns 1 when the record was written; -1
/// for a null fp ("fwrite_ndarray: fp=NULL"); -4 for an array that claims elements but
/// has no buffer ("fwrite_ndarray: shape->data=NULL" or "... data->data=NULL", nothing
/// written); -2 for a size mismatch (message with both sizes, nothing written); -3 when
/// a write came up short (the record may be incomplete). Instantiated for float.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

/// Benchmark: times both random fills of a 5000 x 5000 buffer (256 x 512 threads,
/// seed 15) and their copies to the host, printing the elapsed times (a monotonic
/// clock), and writes both arrays to ./test_scripts/test_dbuff_rand_dpr32.bin. Every
/// step is checked: the first failure prints one line naming it
/// ("vorcu::test_dbuff_rand_dpr32 error: ..." or the fill's own line) and ends the run,
/// so the file holds only the records of completed rounds; it is closed on every path,
/// and a failed flush or close is reported the same way.
/// \ingroup self_tests
void test_dbuff_rand_dpr32();

}  // namespace dudezoz
