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

// dpr32_randnf's two draws and formula, with the vectorisable math functions: the same
// value as dpr32_randnf on the device, and within a few ulps of it on the host backend.
VORCU_HD float dpr32_normal(int& s) {
  const float u1 = dpr32_uniform(s);
  const float u2 = dpr32_uniform(s);
  return vorcu_simd_cosf(u2 * 6.2831855f) * vorcu_simd_sqrtf(vorcu_simd_logf(u1) * -2.0f);
}

using dpr32_uniform_body = random_slices<int, int, dpr32_uniform>;
using dpr32_normal_body = random_slices<int, int, dpr32_normal>;
using dpr64_uniform_body = random_slices<long, unsigned, dpr64_uniform_reduced>;

// A run of dpr32 steps, s -> (a s + c) mod 2^29, composed in 32-bit words whose
// wrap-around keeps the residue modulo 2^29.
struct dpr32_run {
  std::uint32_t a = 1, c = 0;

  // This run followed by `next`.
  dpr32_run then(const dpr32_run& next) const { return {next.a * a, next.a * c + next.c}; }
  static dpr32_run of_steps(long long steps) {
    dpr32_run power, base{static_cast<std::uint32_t>(dpr32_mult), 1u};
    for (; steps > 0; steps >>= 1) {
      if (steps & 1) power = power.then(base);
      base = base.then(base);
    }
    return power;
  }
  VORCU_HD int apply(int s) const {
    return static_cast<int>((a * static_cast<std::uint32_t>(s) + c) & static_cast<std::uint32_t>(dpr32_mod - 1));
  }
};

// Rows of the normal fill one visit draws.
constexpr int normal_rows_per_visit = 2;

// The normal fill over its first rows_per_visit * span elements (span: a whole number
// of rows), cut into that many parts of `span` elements: visit i draws element i of
// every part, so that the values' long chains of dependent math run side by side. A
// thread's state for part r is its state for part 0 jumped ahead 2 r span / stride
// steps (`part_jumps[r - 1]`: a multiply and an add); it stores its last part's state
// back into its seed-table entry, from which the per-element body draws the rows left.
struct dpr32_normal_parts {
  static constexpr int parts = normal_rows_per_visit;
  static_assert(parts >= 2, "one part is the per-element body");
  float* buffer;
  int* seeds;
  long long span;
  dpr32_run part_jumps[parts - 1];

  VORCU_HD int begin(long long g) const { return seeds[g]; }
  VORCU_HD void visit(int& s, long long i) const {
    float u1[parts], u2[parts];
    for (int r = parts - 1; r >= 0; --r) {  // part 0 last: the others jump from its state
      int part_state = r == 0 ? s : part_jumps[r - 1].apply(s);
      u1[r] = dpr32_uniform(part_state);
      u2[r] = dpr32_uniform(part_state);
      if (r == 0) s = part_state;
    }
    for (int r = 0; r < parts; ++r)
      buffer[i + r * span] = vorcu_simd_cosf(u2[r] * 6.2831855f) * vorcu_simd_sqrtf(vorcu_simd_logf(u1[r]) * -2.0f);
  }
  VORCU_HD void end(int& s, long long g) const { seeds[g] = part_jumps[parts - 2].apply(s); }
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

// Launches a random fill's body over its buffer, the threads drawing from the seed table
// on the device.
template <class Body>
void launch_slices(int nblocks, int nthreads, float* buffer, typename Body::seed_type* seeds, int n) {
  vorcu_launch_grid_stride(nblocks, nthreads, n, Body{buffer, seeds, n});
}

// The normal fill: its parts over the rows that every thread has, then the rows left
// one element at a time, from the states the parts left in the table.
template <>
void launch_slices<dpr32_normal_body>(int nblocks, int nthreads, float* buffer, int* seeds, int n) {
  const long long stride = static_cast<long long>(nblocks) * nthreads;
  const long long part_rows = n / stride / normal_rows_per_visit;
  const long long span = part_rows * stride;
  const long long in_parts = span * normal_rows_per_visit;
  if (span > 0) {
    dpr32_normal_parts parts{buffer, seeds, span, {}};
    for (int r = 1; r < dpr32_normal_parts::parts; ++r) parts.part_jumps[r - 1] = dpr32_run::of_steps(2 * r * part_rows);
    vorcu_launch_grid_stride(nblocks, nthreads, span, parts);
  }
  if (in_parts < n)
    vorcu_launch_grid_stride(nblocks, nthreads, n - in_parts, dpr32_normal_body{buffer + in_parts, seeds, n - in_parts});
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
  launch_slices<Body>(nblocks, nthreads, buffer, device_table.get(), n);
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
