// SPDX-License-Identifier: Apache-2.0
// Kernel launches written as CUDA programs write them, `kernel<<<grid, block, shmem,
// stream>>>(args)`, with every kind of callee, and `extern __shared__` arrays. Each
// buffer is filled with a sentinel first, so that a write outside the launch shows.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

namespace {

constexpr int sentinel = -7;

/// A managed buffer of n ints, each set to the sentinel.
struct buffer {
  explicit buffer(int n) : n(n) {
    EXPECT_EQ(cudaMallocManaged(&p, n * sizeof(int)), cudaSuccess);
    for (int k = 0; k < n; ++k) p[k] = sentinel;
  }
  ~buffer() { cudaFree(p); }
  std::vector<int> host() {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return std::vector<int>(p, p + n);
  }
  int n;
  int* p = nullptr;
};

/// What a launch of `threads` threads writing `value(k)` at k leaves in a buffer of n.
template <class F>
std::vector<int> expected(int n, int threads, F value) {
  std::vector<int> v(n, sentinel);
  for (int k = 0; k < threads; ++k) v[k] = value(k);
  return v;
}

__global__ void fill_index(int* out, int base) { out[blockIdx.x * blockDim.x + threadIdx.x] = base + blockIdx.x * blockDim.x + threadIdx.x; }

namespace kernels {
__global__ void fill_2d(int* out) {
  const unsigned x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  out[y * gridDim.x * blockDim.x + x] = static_cast<int>(10 * y + x);
}
}  // namespace kernels

template <class T, int N>
__global__ void fill_constant(T* out) { out[threadIdx.x] = N; }

template <class T>
__global__ void doubled(const T* in, T* out) { out[threadIdx.x] = 2 * in[threadIdx.x]; }

template <class F>
__global__ void apply(int* out, F f) { out[threadIdx.x] = f(threadIdx.x); }

struct square {
  __host__ __device__ int operator()(unsigned k) const { return static_cast<int>(k * k); }
};

// Each thread gets its own copy of a by-value parameter.
__global__ void own_copy(int v, int* out) {
  v += threadIdx.x;
  out[threadIdx.x] = v;
}

// Two extern declarations name the same bytes, sized by the launch.
__global__ void dynamic_alias(int* out) {
  extern __shared__ int words[];
  extern __shared__ __align__(16) unsigned char bytes[];
  words[threadIdx.x] = threadIdx.x * 3;
  __syncthreads();
  out[threadIdx.x] = reinterpret_cast<int*>(bytes)[blockDim.x - 1 - threadIdx.x];
}

// An extern array at namespace scope names the running launch's bytes too.
extern __shared__ int block_words[];
__global__ void namespace_alias(int* out) {
  int* words = block_words;
  words[threadIdx.x] = threadIdx.x + 1;
  __syncthreads();
  const int2* pairs = (const int2*)block_words;
  out[threadIdx.x] = block_words[blockDim.x - 1 - threadIdx.x] + (threadIdx.x < blockDim.x / 2 ? pairs[threadIdx.x].y : 0);
}

// Static shared variables: several declarators in one declaration, volatile, aligned.
__global__ void static_shared_forms(int* out) {
  __shared__ int left[8], right[8], total;
  volatile __shared__ int flag;
  __shared__ __align__(64) unsigned char aligned[3];
  left[threadIdx.x] = threadIdx.x;
  right[threadIdx.x] = 10 * threadIdx.x;
  if (threadIdx.x == 0) {
    total = 0;
    flag = 1;
  }
  __syncthreads();
  atomicAdd(&total, 1);
  __syncthreads();
  out[threadIdx.x] = left[7 - threadIdx.x] + right[threadIdx.x] + 100 * total + 1000 * flag +
                     (reinterpret_cast<unsigned long long>(aligned) % 64 == 0 ? 10000 : 0);
}

#define LAUNCH_ONE_BLOCK(kernel, n, ...) kernel<<<1, n>>>(__VA_ARGS__)

void launch_in_void_function(int* out) { return fill_index<<<1, 4>>>(out, 100); }

TEST(TripleChevron, LaunchesEveryFormOfCallee) {
  buffer a(12), b(12), c(12), d(12), e(12), f(12);
  fill_index<<<2, 4>>>(a.p, 0);
  EXPECT_EQ(a.host(), expected(12, 8, [](int k) { return k; }));
  ::fill_index << < 3, 4 >> > (b.p, 1);  // the chevrons written with spaces
  EXPECT_EQ(b.host(), expected(12, 12, [](int k) { return k + 1; }));
  fill_constant<int, 4><<<dim3(1), {5, 1, 1}>>>(c.p);
  EXPECT_EQ(c.host(), expected(12, 5, [](int) { return 4; }));
  doubled<<<1, 8, 0, 0>>>(a.p, d.p);  // T deduced from a const T* parameter
  EXPECT_EQ(d.host(), expected(12, 8, [](int k) { return 2 * k; }));
  void (*pointer)(int*, int) = fill_index;
  (pointer)<<<1, 2>>>(e.p, 50);
  void (*table[])(int*, int) = {nullptr, fill_index};
  table[1]<<<1, 3>>>(e.p + 2, 60);
  EXPECT_EQ(e.host(), expected(12, 5, [](int k) { return k < 2 ? 50 + k : 60 + k - 2; }));
  LAUNCH_ONE_BLOCK(apply, 6, f.p, square{});
  EXPECT_EQ(f.host(), expected(12, 6, [](int k) { return k * k; }));
  launch_in_void_function(f.p + 6);
  EXPECT_EQ(f.host(), expected(12, 10, [](int k) { return k < 6 ? k * k : 100 + k - 6; }));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(TripleChevron, TakesGridsAndBlocksAsDim3AndBracedLists) {
  buffer out(4 * 3 + 2);
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  kernels::fill_2d<<<{2, 3}, dim3(2, 1), 0, stream>>>(out.p);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(out.host(), expected(14, 12, [](int k) { return 10 * (k / 4) + k % 4; }));
  cudaStreamDestroy(stream);
}

TEST(TripleChevron, GivesEachThreadItsOwnArguments) {
  buffer out(10);
  own_copy<<<1, 8>>>(5, out.p);
  EXPECT_EQ(out.host(), expected(10, 8, [](int k) { return 5 + k; }));
}

TEST(TripleChevron, EvaluatesTheConfigurationBeforeTheArguments) {
  buffer out(4);
  int order = 0, config_at = 0, argument_at = 0;
  auto next = [&order] { return ++order; };
  fill_index<<<(config_at = next(), 1), 2>>>(out.p, (argument_at = next(), 0));
  EXPECT_EQ(config_at, 1);
  EXPECT_EQ(argument_at, 2);
  EXPECT_EQ(out.host(), expected(4, 2, [](int k) { return k; }));
}

TEST(TripleChevron, AliasesEveryExternSharedArray) {
  buffer out(10);
  dynamic_alias<<<1, 8, 8 * sizeof(int)>>>(out.p);
  EXPECT_EQ(out.host(), expected(10, 8, [](int k) { return (7 - k) * 3; }));
  namespace_alias<<<1, 8, 8 * sizeof(int)>>>(out.p);
  EXPECT_EQ(out.host(), expected(10, 8, [](int k) { return 8 - k + (k < 4 ? 2 * k + 2 : 0); }));
}

TEST(TripleChevron, GivesEachStaticSharedDeclaratorItsOwnStorage) {
  buffer out(10);
  static_shared_forms<<<2, 8>>>(out.p);
  EXPECT_EQ(out.host(), expected(10, 8, [](int k) { return 7 - k + 10 * k + 800 + 1000 + 10000; }));
}

TEST(TripleChevron, LeavesTheLaunchErrorPending) {
  buffer out(4);
  fill_index<<<1, 2048>>>(out.p, 0);  // more threads than a block holds
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  void (*none)(int*, int) = nullptr;
  none<<<1, 1>>>(out.p, 0);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(out.host(), std::vector<int>(4, sentinel));
}

}  // namespace
