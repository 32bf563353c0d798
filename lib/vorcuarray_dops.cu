// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_random.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcuarray.hpp>
#include <ruduravu3/vorcuarray_dops.hpp>

#include "vorcu_seed_table.hpp"
#include "vorcu_simd_math.hpp"

namespace dudezoz {
namespace {

// Prints an operation's error line for a runtime error, at most once per call, so that
// a fault seen after the launch is not reported again by the copies that follow it.
class error_line {
 public:
  explicit error_line(const char* operation) : operation_(operation) {}

  // Takes the pending runtime error and reports it, if there is one; true if there was.
  bool check() {
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) print(err);
    return err != cudaSuccess;
  }
  void print(cudaError_t err) {
    if (printed_) return;
    std::printf("vorcu::%s error: %s\n", operation_, cudaGetErrorString(err));
    printed_ = true;
  }

 private:
  const char* operation_;
  bool printed_ = false;
};

// A per-call device array, released when the call returns.
template <class E>
class device_array {
 public:
  explicit device_array(int count) : count_(count) {
    allocated_ = cudaMalloc(&data_, bytes()) == cudaSuccess;
  }
  ~device_array() { cudaFree(data_); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;

  bool allocated() const { return allocated_; }
  E* get() const { return data_; }
  bool copy_to_host(E* host) const { return cudaMemcpy(host, data_, bytes(), cudaMemcpyDeviceToHost) == cudaSuccess; }
  bool copy_from_host(const E* host) const {
    return cudaMemcpy(data_, host, bytes(), cudaMemcpyHostToDevice) == cudaSuccess;
  }

 private:
  std::size_t bytes() const { return static_cast<std::size_t>(count_) * sizeof(E); }
  int count_;
  E* data_ = nullptr;
  bool allocated_ = false;
};

// The per-thread bodies of the kernels, shared by the kernels and by the fast path
// vorcu_launch_grid_stride, so that the two run the same code.

template <class T>
struct setall_body {
  T* buffer;
  T value;

  VORCU_HD vorcu_no_state begin(long long) const { return {}; }
  VORCU_HD void visit(vorcu_no_state&, long long i) const { buffer[i] = value; }
  VORCU_HD void end(vorcu_no_state&, long long) const {}
};

// a + b; integer sums wrap around as the device's adders do, formed in unsigned
// arithmetic so that no signed overflow occurs.
template <class T>
VORCU_HD T sum_step(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
  } else {
    return a + b;
  }
}

template <class T>
struct sum_body {
  const T* buffer;
  T* sums;

  VORCU_HD T begin(long long) const { return T(0); }
  VORCU_HD void visit(T& acc, long long i) const { acc = sum_step(acc, buffer[i]); }
  VORCU_HD void end(T& acc, long long g) const { sums[g] = acc; }
};

template <class T>
struct minmax_body {
  const T* buffer;
  int n;
  T* maxima;
  T* minima;

  struct extremes {
    T max, min;
  };
  // A thread starts from its first element; only a strictly larger or smaller value
  // replaces an extreme later (so NaN never does, and revisiting the first changes
  // nothing), written as selects so that the host loop vectorises. Threads without
  // elements write nothing.
  VORCU_HD extremes begin(long long g) const {
    const T first = g < n ? buffer[g] : T(0);
    return {first, first};
  }
  VORCU_HD void visit(extremes& e, long long i) const {
    const T v = buffer[i];
    e.max = v > e.max ? v : e.max;
    e.min = v < e.min ? v : e.min;
  }
  VORCU_HD void end(extremes& e, long long g) const {
    if (g >= n) return;
    maxima[g] = e.max;
    minima[g] = e.min;
  }
};

// A random fill's threads: thread g draws its elements in order from a private copy of
// seed-table entry g, held as a `State`. Only the threads below n have elements, and
// only they have entries.
template <class S, class State, float (*draw)(State&)>
struct random_slices {
  using seed_type = S;
  float* buffer;
  const S* seeds;
  long long n;

  VORCU_HD State begin(long long g) const { return g < n ? static_cast<State>(seeds[g]) : State(0); }
  VORCU_HD void visit(State& state, long long i) const { buffer[i] = draw(state); }
  VORCU_HD void end(State&, long long) const {}
};

// dpr64_uniform of a state below 2^32 - 1, as every seed-table entry and every state
// stepped from one is, held in 32 bits: the product then fits in 53 bits and is never
// negative, so its residue is the sum of its halves, with the carry out of 32 bits
// worth 1 and 2^32 - 1 itself worth 0. The same bits in 32-bit lanes, twice as many per
// vector.
VORCU_HD float dpr64_uniform_reduced(unsigned& s) {
  const unsigned long v = static_cast<unsigned long>(s) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;
  const unsigned low = static_cast<unsigned>(v);
  unsigned r = low + static_cast<unsigned>(v >> 32);
  r += static_cast<unsigned>(r < low);
  r -= (r == 0xFFFFFFFFu) * 0xFFFFFFFFu;  // arithmetic, not a select: the loop stays vectorised
  s = r;
  return static_cast<float>(r) * 0x1p-32f;
}

// dpr32_randnf's formula from its two draws, with the vectorisable math functions: the
// same value as dpr32_randnf on the device, and within a few ulps of it on the host
// backend. A draw is k 2^-29 for some k < 2^29, so 0 or a normal float up to 1, and its
// angle at most 6.2831855: the narrow forms of the logarithm and cosine hold.
VORCU_HD float normal_radius(float u1) { return vorcu_simd_sqrtf(vorcu_simd_logf_zero_or_normal(u1) * -2.0f); }
VORCU_HD float normal_cosine(float u2) { return vorcu_simd_cosf_turn(u2 * 6.2831855f); }

VORCU_HD float dpr32_normal(int& s) {
  const float u1 = dpr32_uniform(s);
  const float u2 = dpr32_uniform(s);
  return normal_cosine(u2) * normal_radius(u1);
}

using dpr32_uniform_body = random_slices<int, int, dpr32_uniform>;
using dpr64_uniform_body = random_slices<long, unsigned, dpr64_uniform_reduced>;

// The normal fill's threads, which on the host backend also visit a row's run of threads
// in tiles of a few vectors, one pass over the tile per step of the formula: the draws,
// the radius, the cosine and product. Each pass's loop then keeps few values live and the
// CPU overlaps the long dependent chains of its iterations' math; the formula in one
// loop keeps too many in flight, and spills them.
struct dpr32_normal_body : random_slices<int, int, dpr32_normal> {
#if defined(RUDURAVU3_HOST_BACKEND)
  static constexpr int tile = 64;

  void visit_run(int* states, long long first, long long count) const {
    float u1[tile], u2[tile], radius[tile];
    long long k0 = 0;
    for (; k0 + tile <= count; k0 += tile) {  // whole tiles: loops of a fixed length
      int* s = states + k0;
      float* values = buffer + first + k0;
      for (int k = 0; k < tile; ++k) {
        u1[k] = dpr32_uniform(s[k]);
        u2[k] = dpr32_uniform(s[k]);
      }
      for (int k = 0; k < tile; ++k) radius[k] = normal_radius(u1[k]);
      for (int k = 0; k < tile; ++k) values[k] = normal_cosine(u2[k]) * radius[k];
    }
    for (; k0 < count; ++k0) visit(states[k0], first + k0);
  }
#endif
};

// Threads per block beyond which the reductions stop widening their launch.
constexpr int reduction_max_threads = 512;

struct launch_shape {
  int nblocks;
  int nthreads;
  int threads() const { return nblocks * nthreads; }
};

// One thread up to `single_thread_limit` elements; otherwise `nblocks` blocks of about
// sqrt(n / nblocks) threads, so that the work per thread and the host fold both grow
// like sqrt(n). Every thread then owns at least one element.
launch_shape reduction_shape(int n, int single_thread_limit, int nblocks) {
  if (n <= single_thread_limit) return {1, 1};
  int nthreads = static_cast<int>(std::sqrt(static_cast<float>(n / nblocks)));
  if (nthreads > reduction_max_threads) nthreads = reduction_max_threads;
  if (nthreads <= 0) nthreads = 1;
  return {nblocks, nthreads};
}

// Sum of buffer via per-thread partial sums; 0 when they cannot be set up or read back.
template <class T>
T sum_of(T* buffer, int n) {
  error_line errors("dbuff_sum");
  const launch_shape shape = reduction_shape(n, 100, 10);
  const int count = shape.threads();
  std::unique_ptr<T[]> sums(new T[count]);
  device_array<T> device_sums(count);
  if (!device_sums.allocated()) {
    errors.check();
    return T(0);
  }
  vorcu_launch_grid_stride(shape.nblocks, shape.nthreads, n, sum_body<T>{buffer, device_sums.get()});
  cudaDeviceSynchronize();
  errors.check();
  if (!device_sums.copy_to_host(sums.get())) {
    errors.check();
    return T(0);
  }
  T s = T(0);
  for (int k = 0; k < count; ++k) s = sum_step(s, sums[k]);
  return s;
}

// Extremes of buffer via per-thread extremes; false (results untouched) when they
// cannot be set up or read back.
template <class T>
bool minmax_of(T* buffer, int n, T& min, T& max) {
  error_line errors("dbuff_minmax");
  const launch_shape shape = reduction_shape(n, 25, 25);
  const int count = shape.threads();
  std::unique_ptr<T[]> maxima(new T[count]);
  std::unique_ptr<T[]> minima(new T[count]);
  device_array<T> device_maxima(count);
  device_array<T> device_minima(count);
  if (!device_maxima.allocated() || !device_minima.allocated()) {
    errors.check();
    return false;
  }
  vorcu_launch_grid_stride(shape.nblocks, shape.nthreads, n,
                           minmax_body<T>{buffer, n, device_maxima.get(), device_minima.get()});
  cudaDeviceSynchronize();
  errors.check();
  if (!device_maxima.copy_to_host(maxima.get()) || !device_minima.copy_to_host(minima.get())) {
    errors.check();
    return false;
  }
  T mx = maxima[0];
  T mn = minima[0];
  for (int k = 1; k < count; ++k) {
    mx = maxima[k] > mx ? maxima[k] : mx;
    mn = minima[k] < mn ? minima[k] : mn;
  }
  min = mn;
  max = mx;
  return true;
}

// Every CUDA device's limit on the threads of a block; the block count may be up to 2^31 - 1.
constexpr int max_block_threads = 1024;

// The host side shared by the random fills: derives one state per launched thread
// from the caller's seed, stores the last one back and launches the fill's kernel.
// True when the buffer was filled.
template <class G, class Body>
bool rand_fill(const char* operation, float* buffer, int n, typename G::state* seed, int nblocks, int nthreads) {
  using S = typename G::state;
  if (buffer == nullptr || n <= 0) return true;
  // The true product decides: a count that is negative, or that would wrap in 32 bits,
  // cannot be a table length that matches the launch.
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (threads < 0 || threads > INT_MAX) throw std::bad_array_new_length();
  const int count = static_cast<int>(threads);
  const S start = seed != nullptr ? *seed : G::null_start;

  error_line errors(operation);
  if (nblocks < 1 || nthreads < 1 || nthreads > max_block_threads) {
    // A shape the runtime refuses needs no table: the seed it leaves is computed
    // directly, and the refused launch reports its error.
    if (seed != nullptr) *seed = seed_table_jump<G>(start, -1, count - 1);
    vorcu_launch_grid_stride(nblocks, nthreads, n, Body{buffer, nullptr, n});
    cudaDeviceSynchronize();
    errors.check();
    return false;
  }
  // Threads at or past n draw nothing, so the table stops at the last thread that has
  // elements; the seed left is still entry count - 1, reached from there by a jump.
  const int drawing = count < n ? count : n;
  std::unique_ptr<S[]> table(new (std::nothrow) S[drawing]);
  if (table == nullptr) {
    errors.print(cudaErrorMemoryAllocation);
    return false;
  }
  device_array<S> device_table(drawing);
  if (!device_table.allocated()) {
    errors.check();
    return false;
  }
  const S last_drawing = derive_seed_table<G>(start, table.get(), drawing);
  if (seed != nullptr) *seed = seed_table_jump<G>(last_drawing, drawing - 1, count - 1);  // kept if the copy fails
  // Without its table on the device the kernel would draw from garbage: no launch.
  if (!device_table.copy_from_host(table.get())) {
    errors.check();
    return false;
  }
  vorcu_launch_grid_stride(nblocks, nthreads, n, Body{buffer, device_table.get(), n});
  cudaDeviceSynchronize();
  return !errors.check();
}

double milliseconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

template <class T>
VORCU_KERNEL void dbuff_setall_kf(T* buffer, int n, T value) {
  vorcu_grid_stride_thread(setall_body<T>{buffer, value}, n);
}

template <class T>
VORCU_KERNEL void dbuff_sum_kf(T* buffer, int n, T* sums) {
  vorcu_grid_stride_thread(sum_body<T>{buffer, sums}, n);
}

template <class T>
VORCU_KERNEL void dbuff_minmax_kf(T* buffer, int n, T* maxima, T* minima) {
  vorcu_grid_stride_thread(minmax_body<T>{buffer, n, maxima, minima}, n);
}

VORCU_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds) {
  vorcu_grid_stride_thread(dpr32_uniform_body{buffer, seeds, n}, n);
}

VORCU_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds) {
  vorcu_grid_stride_thread(dpr32_normal_body{buffer, seeds, n}, n);
}

VORCU_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds) {
  vorcu_grid_stride_thread(dpr64_uniform_body{buffer, seeds, n}, n);
}

template VORCU_KERNEL void dbuff_setall_kf<int>(int*, int, int);
template VORCU_KERNEL void dbuff_sum_kf<int>(int*, int, int*);
template VORCU_KERNEL void dbuff_minmax_kf<int>(int*, int, int*, int*);
template VORCU_KERNEL void dbuff_setall_kf<float>(float*, int, float);
template VORCU_KERNEL void dbuff_sum_kf<float>(float*, int, float*);
template VORCU_KERNEL void dbuff_minmax_kf<float>(float*, int, float*, float*);
template VORCU_KERNEL void dbuff_setall_kf<double>(double*, int, double);
template VORCU_KERNEL void dbuff_sum_kf<double>(double*, int, double*);
template VORCU_KERNEL void dbuff_minmax_kf<double>(double*, int, double*, double*);

template <class T>
typename dbuff_result<T, void>::type dbuff_setall(T* buffer, int n, T value, int nblocks, int nthreads) {
  if (buffer == nullptr || n <= 0) return;
  vorcu_launch_grid_stride(nblocks, nthreads, n, setall_body<T>{buffer, value});
  cudaDeviceSynchronize();
  error_line("dbuff_setall").check();
}

template <class T>
typename dbuff_result<T, T>::type dbuff_sum(T* buffer, int n) {
  return buffer != nullptr && n > 0 ? sum_of(buffer, n) : T(0);
}

template <class T>
typename dbuff_result<T, void>::type dbuff_minmax(T* buffer, int n, T* min, T* max) {
  T mn = T(0);
  T mx = T(0);
  if (buffer != nullptr && n > 0) minmax_of(buffer, n, mn, mx);
  if (min != nullptr) *min = mn;
  if (max != nullptr) *max = mx;
}

template void dbuff_setall<int>(int*, int, int, int, int);
template int dbuff_sum<int>(int*, int);
template void dbuff_minmax<int>(int*, int, int*, int*);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<double>(double*, int, double, int, int);
template double dbuff_sum<double>(double*, int);
template void dbuff_minmax<double>(double*, int, double*, double*);

namespace {

// The two dpr32 fills, true when the buffer was filled.
bool rand_dpr32(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  return rand_fill<dpr32_seeding, dpr32_uniform_body>("dbuff_rand_dpr32", buffer, n, seed, nblocks, nthreads);
}
bool rand_dpr32n(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  return rand_fill<dpr32_seeding, dpr32_normal_body>("dbuff_rand_dpr32n", buffer, n, seed, nblocks, nthreads);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  rand_dpr32(buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  rand_dpr32n(buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* buffer, int n, long* seed, int nblocks, int nthreads) {
  rand_fill<dpr64_seeding, dpr64_uniform_body>("dbuff_rand_dpr64", buffer, n, seed, nblocks, nthreads);
}

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return -1;
  }
  const int ndim = shape != nullptr ? shape->length : 0;
  const long length = data != nullptr ? data->length : 0;
  // An array that claims elements must hold them.
  if (ndim > 0 && shape->data == nullptr) {
    std::printf("fwrite_ndarray: shape->data=NULL\n");
    return -4;
  }
  if (length > 0 && data->data == nullptr) {
    std::printf("fwrite_ndarray: data->data=NULL\n");
    return -4;
  }
  // The element count saturates rather than overflows: a product beyond any array
  // length can never match one, and a later dim <= 0 still makes it 0.
  long count = 1;
  for (int d = 0; d < ndim; ++d) {
    const long dim = shape->data[d];
    count = dim <= 0 ? 0 : (count > LONG_MAX / dim ? LONG_MAX : count * dim);
  }
  if (length != count) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", length, count);
    return -2;
  }
  bool written = std::fwrite(&ndim, sizeof ndim, 1, fp) == 1;
  if (ndim > 0) {
    written = written && std::fwrite(shape->data, sizeof(int), ndim, fp) == static_cast<std::size_t>(ndim);
    if (count != 0)
      written = written && std::fwrite(data->data, sizeof(T), length, fp) == static_cast<std::size_t>(length);
  }
  return written ? 1 : -3;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);

namespace {

// The benchmark's steps after its file is open. Each step is checked; the first failure
// prints one line naming it (a fill prints its own) and ends the run, so that no record
// holds values that were not produced. False after a failure.
bool run_benchmark(FILE* fp, const char* path, int& seed) {
  auto failed = [](const char* what, const char* reason) {
    std::printf("vorcu::test_dbuff_rand_dpr32 error: %s: %s\n", what, reason);
    return false;
  };
  auto write_failed = [path](int err) {
    std::printf("vorcu::test_dbuff_rand_dpr32 error: writing %s: %s\n", path, std::strerror(err));
    return false;
  };
  constexpr int side = 5000;
  constexpr int count = side * side;
  cuarray<float> values;
  values.resize(count);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  // A failed runtime call leaves its error pending: taking it names the reason.
  const device_array<float> device_values(count);
  if (!device_values.allocated()) return failed("device buffer allocation", cudaGetErrorString(cudaGetLastError()));

  // The uniform record first, then the normal one drawn with the seed the first left.
  struct timed_fill {
    bool (*fill)(float*, int, int*, int, int);
    const char* name;
  };
  for (const timed_fill& f : {timed_fill{rand_dpr32, "dbuff_rand_dpr32"}, timed_fill{rand_dpr32n, "dbuff_rand_dpr32n"}}) {
    // Elapsed time on a monotonic clock: processor time would add up every CPU worker.
    const auto t0 = std::chrono::steady_clock::now();
    if (!f.fill(device_values.get(), count, &seed, vorcu_defnblocks, vorcu_defnthreads)) return false;
    const auto t1 = std::chrono::steady_clock::now();
    if (!device_values.copy_to_host(values.data)) return failed("copy to host", cudaGetErrorString(cudaGetLastError()));
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%s exec time: %1.3f msec\n", f.name, milliseconds(t1 - t0));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds(t2 - t1));
    errno = 0;
    if (fwrite_ndarray(fp, &shape, &values) != 1) return write_failed(errno);
  }
  errno = 0;
  return std::fflush(fp) == 0 || write_failed(errno);
}

}  // namespace

void test_dbuff_rand_dpr32() {
  int seed = 15;
  std::printf("Tests of dbuff_rand_dpr32...\n");
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  const bool completed = run_benchmark(fp, path, seed);
  errno = 0;
  if (std::fclose(fp) != 0 && completed)
    std::printf("vorcu::test_dbuff_rand_dpr32 error: closing %s: %s\n", path, std::strerror(errno));
}

}  // namespace dudezoz
