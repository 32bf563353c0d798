#include <climits>
#include <cstddef>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <type_traits>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_random.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcuarray.hpp>
#include <ruduravu3/vorcuarray_dops.hpp>

namespace dudezoz {
namespace {

// Prints an operation's error line for a runtime error, at most once per call, so that
// a fault seen after the launch is not reported again by the copies that follow it.
class error_line {
 public:
  explicit error_line(const char* operation) : operation_(operation) {}

  // Takes the pending runtime error and reports it, if there is one.
  void check() {
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) print(err);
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
  vorcu_launch(dbuff_sum_kf<T>, shape.nblocks, shape.nthreads, buffer, n, device_sums.get());
  cudaDeviceSynchronize();
  errors.check();
  if (!device_sums.copy_to_host(sums.get())) {
    errors.check();
    return T(0);
  }
  T s = T(0);
  for (int k = 0; k < count; ++k) s = s + sums[k];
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
  vorcu_launch(dbuff_minmax_kf<T>, shape.nblocks, shape.nthreads, buffer, n, device_maxima.get(),
               device_minima.get());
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

// Thread g's slice of a random fill: elements g, g + stride, ... drawn in order from
// a private copy of its state.
template <class S, float (*draw)(S*)>
VORCU_HD void draw_slice(float* buffer, int n, S state, long long g, long long stride) {
  for (long long i = g; i < n; i += stride) buffer[i] = draw(&state);
}

// The host side shared by the random fills: derives one state per launched thread
// from the caller's seed, stores the last one back and launches the fill's kernel.
template <class S>
void rand_fill(const char* operation, void (*kernel)(float*, int, S*), void (*step)(S*), S null_seed_start,
               float* buffer, int n, S* seed, int nblocks, int nthreads) {
  if (buffer == nullptr || n <= 0) return;
  // The true product decides: a count that is negative, or that would wrap in 32 bits,
  // cannot be a table length that matches the launch.
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (threads < 0 || threads > INT_MAX) throw std::bad_array_new_length();
  const int count = static_cast<int>(threads);

  error_line errors(operation);
  std::unique_ptr<S[]> table(new (std::nothrow) S[count]);
  if (table == nullptr) {
    errors.print(cudaErrorMemoryAllocation);
    return;
  }
  device_array<S> device_table(count);
  if (!device_table.allocated()) {
    errors.check();
    return;
  }
  using U = std::make_unsigned_t<S>;
  S s = seed != nullptr ? *seed : null_seed_start;
  for (int j = 0; j < count; ++j) {
    s = static_cast<S>(static_cast<U>(s) + static_cast<U>(j) + U(1));
    step(&s);
    table[j] = s;
  }
  // Without its table on the device the kernel would draw from garbage: no launch.
  if (!device_table.copy_from_host(table.get())) {
    errors.check();
    return;
  }
  if (seed != nullptr) *seed = s;
  vorcu_launch(kernel, nblocks, nthreads, buffer, n, device_table.get());
  cudaDeviceSynchronize();
  errors.check();
}

double milliseconds(std::clock_t ticks) { return static_cast<double>(ticks) / CLOCKS_PER_SEC * 1000; }

}  // namespace

template <class T>
VORCU_KERNEL void dbuff_setall_kf(T* buffer, int n, T value) {
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride)
    buffer[i] = value;
}

template <class T>
VORCU_KERNEL void dbuff_sum_kf(T* buffer, int n, T* sums) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  T acc = T(0);
  for (long long i = g; i < n; i += stride) acc += buffer[i];
  sums[g] = acc;
}

template <class T>
VORCU_KERNEL void dbuff_minmax_kf(T* buffer, int n, T* maxima, T* minima) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  if (g >= n) return;
  T mx = buffer[g];
  T mn = mx;
  for (long long i = g + stride; i < n; i += stride) {
    const T v = buffer[i];
    if (v > mx) mx = v;
    if (v < mn) mn = v;
  }
  maxima[g] = mx;
  minima[g] = mn;
}

template <class T>
void dbuff_setall(T* buffer, int n, T value, int nblocks, int nthreads) {
  if (buffer == nullptr || n <= 0) return;
  vorcu_launch(dbuff_setall_kf<T>, nblocks, nthreads, buffer, n, value);
  cudaDeviceSynchronize();
  error_line("dbuff_setall").check();
}

template <class T>
T dbuff_sum(T* buffer, int n) {
  return buffer != nullptr && n > 0 ? sum_of(buffer, n) : T(0);
}

template <class T>
void dbuff_minmax(T* buffer, int n, T* min, T* max) {
  T mn = T(0);
  T mx = T(0);
  if (buffer != nullptr && n > 0) minmax_of(buffer, n, mn, mx);
  if (min != nullptr) *min = mn;
  if (max != nullptr) *max = mx;
}

template VORCU_KERNEL void dbuff_setall_kf<float>(float*, int, float);
template VORCU_KERNEL void dbuff_sum_kf<float>(float*, int, float*);
template VORCU_KERNEL void dbuff_minmax_kf<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);

VORCU_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  draw_slice<int, dpr32_randf>(buffer, n, seeds[g], g, static_cast<long long>(blockDim.x) * gridDim.x);
}

VORCU_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  draw_slice<int, dpr32_randnf>(buffer, n, seeds[g], g, static_cast<long long>(blockDim.x) * gridDim.x);
}

VORCU_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  draw_slice<long, dpr64_randf>(buffer, n, seeds[g], g, static_cast<long long>(blockDim.x) * gridDim.x);
}

void dbuff_rand_dpr32(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  rand_fill<int>("dbuff_rand_dpr32", dbuff_rand_dpr32_kf, dpr32_nextseed, 1, buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  rand_fill<int>("dbuff_rand_dpr32n", dbuff_rand_dpr32n_kf, dpr32_nextseed, 1, buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* buffer, int n, long* seed, int nblocks, int nthreads) {
  rand_fill<long>("dbuff_rand_dpr64", dbuff_rand_dpr64_kf, dpr64_nextseed, 0, buffer, n, seed, nblocks, nthreads);
}

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return -1;
  }
  const int ndim = shape != nullptr ? shape->length : 0;
  const long length = data != nullptr ? data->length : 0;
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

void test_dbuff_rand_dpr32() {
  int seed = 15;
  std::printf("Tests of dbuff_rand_dpr32...\n");
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  constexpr int side = 5000;
  constexpr int count = side * side;
  constexpr std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  cuarray<float> values;
  values.resize(count);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  float* device_values = nullptr;
  cudaMalloc(&device_values, bytes);

  // The uniform record first, then the normal one drawn with the seed the first left.
  struct timed_fill {
    void (*fill)(float*, int, int*, int, int);
    const char* name;
  };
  for (const timed_fill& f : {timed_fill{dbuff_rand_dpr32, "dbuff_rand_dpr32"},
                              timed_fill{dbuff_rand_dpr32n, "dbuff_rand_dpr32n"}}) {
    const std::clock_t t0 = std::clock();
    f.fill(device_values, count, &seed, vorcu_defnblocks, vorcu_defnthreads);
    const std::clock_t t1 = std::clock();
    cudaMemcpy(values.data, device_values, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t2 = std::clock();
    std::printf("%s exec time: %1.3f msec\n", f.name, milliseconds(t1 - t0));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds(t2 - t1));
    fwrite_ndarray(fp, &shape, &values);
  }
  std::fclose(fp);
  cudaFree(device_values);
}

}  // namespace dudezoz
