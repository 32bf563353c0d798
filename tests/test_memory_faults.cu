// SPDX-License-Identifier: Apache-2.0
// Kernel memory faults on the host backend: an access that leaves device memory ends
// the launch with the sticky cudaErrorIllegalAddress and the process lives; memcheck
// mode also catches accesses just outside an allocation or to a freed one and reports
// each with the kernel, block, thread, access and allocation. Faults outside kernels
// are left to the process's own handling, and leaks are reported at exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <hostcuda/control.hpp>
#include <hostcuda/shared_memory.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "support/capture.hpp"
#include "support/fresh_runtime.hpp"
#include "tail_pages.hpp"

// Kernels have external linkage so that reports can name them (the test exports its
// symbols). The thread (`block`, `thread`) accesses p[index].
VORCU_KERNEL void store_kf(float* p, long long index, int block, int thread) {
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == thread) p[index] = 1.0f;
}
VORCU_KERNEL void load_kf(float* p, long long index, int block, int thread, float* sink) {
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == thread) *sink = p[index];
}
// Thread (block, thread) reads or writes the byte p[offset]; a read lands in *sink.
VORCU_KERNEL void byte_access_kf(unsigned char* p, long long offset, bool write, int block, int thread,
                                 unsigned char* sink) {
  if (static_cast<int>(blockIdx.x) != block || static_cast<int>(threadIdx.x) != thread) return;
  if (write) {
    p[offset] = 0x5a;
  } else {
    *sink = *static_cast<volatile unsigned char*>(p + offset);
  }
}
// Every thread sets its grid-stride share of the bytes p[0, n) to a pattern of their index.
VORCU_KERNEL void byte_fill_kf(unsigned char* p, long long n) {
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride)
    p[i] = static_cast<unsigned char>(i * 7 + 1);
}
// Every thread fills its grid-stride share of p[0, n).
VORCU_KERNEL void fill_kf(float* p, long long n) {
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride) p[i] = 2.0f;
}

// Blocks with barriers run on fibers: thread (block, thread) stores through `bad`
// between two barriers; every thread then writes its neighbour's shared value.
VORCU_KERNEL void barrier_store_kf(float* out, float* bad, int block, int thread) {
  __shared__ float tile[64];
  tile[threadIdx.x] = static_cast<float>(threadIdx.x);
  __syncthreads();
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == thread) bad[0] = 1.0f;
  __syncthreads();
  out[blockIdx.x * 64 + threadIdx.x] = tile[(threadIdx.x + 1) % 64];
}

// Shared memory through the interface the translator rewrites `__shared__` to: every
// thread fills its element of a static array (`dynamic` false) or of the dynamic shared
// memory, thread (block, thread) then accesses element `index` of it, between barriers
// or not; every thread finally stores its neighbour's element.
VORCU_KERNEL void shared_access_kf(bool dynamic, long long index, bool write, bool barriers, int block, int thread,
                                   float* out) {
  float(&tile)[256] = hostcuda::static_shared<float[256]>([] {});
  float* const p = dynamic ? hostcuda::dynamic_shared<float>() : tile;
  p[threadIdx.x] = static_cast<float>(threadIdx.x);
  if (barriers) __syncthreads();
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == thread) {
    if (write) {
      p[index] = 1.0f;
    } else {
      out[0] = *static_cast<volatile float*>(p + index);
    }
  }
  if (barriers) __syncthreads();
  const unsigned neighbour = barriers ? (threadIdx.x + 1) % blockDim.x : threadIdx.x;
  out[blockIdx.x * blockDim.x + threadIdx.x] = p[neighbour];
}

// Two static arrays of `floats` each and the dynamic part; every thread sums its elements.
template <int floats>
VORCU_KERNEL void shared_budget_kf(float* out) {
  float(&a)[floats] = hostcuda::static_shared<float[floats]>([] {});
  float(&b)[floats] = hostcuda::static_shared<float[floats]>([] {});
  a[threadIdx.x] = 1.0f;
  b[threadIdx.x] = 2.0f;
  out[threadIdx.x] = a[threadIdx.x] + b[threadIdx.x];
}

namespace {

std::string hex(std::uintptr_t a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(a));
  return buf;
}

// The process's resident memory in bytes.
std::size_t resident_bytes() {
  unsigned long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
  std::fclose(f);
  return read ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Replaces every "{name}" in `text` by `value`.
std::string fill_in(std::string text, const std::string& name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

enum class access { store, load, fill_twice };
enum class outcome { silent, illegal, not_run };  // not_run: the layout decides, no promise

struct fault_case {
  const char* name;
  std::size_t floats;  // 0: a null pointer; wild: a non-canonical one
  bool freed_first;
  access what;
  long long index;  // element accessed, relative to the buffer
  int blocks, block, thread;
  outcome by_default, in_memcheck;
  // Memcheck's report, {base} for the buffer's address and {at} for the address accessed.
  const char* report;
};

constexpr long long far = 1LL << 30;  // 4 GiB of floats past the start
constexpr std::size_t large = std::size_t(4) << 20;  // 16 MiB of floats: own pages, not recycled when freed
constexpr std::size_t freed_large = std::size_t(10) << 20;
constexpr std::size_t wild = ~std::size_t(0);  // a non-canonical pointer, not an allocation

const fault_case cases[] = {
    {"null store", 0, false, access::store, 0, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid write at 0 in kernel store_kf(float*, long long, int, int) block (2,0,0) thread (17,0,0): not in "
     "device memory"},
    {"null load", 0, false, access::load, 0, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid read at 0 in kernel load_kf(float*, long long, int, int, float*) block (2,0,0) thread (17,0,0): not "
     "in device memory"},
    {"read one past the end of 1024 floats", 1024, false, access::load, 1024, 4, 2, 17, outcome::silent,
     outcome::illegal,
     "invalid read at {at} in kernel load_kf(float*, long long, int, int, float*) block (2,0,0) thread (17,0,0): 0 "
     "bytes past the end of the 4096-byte allocation at {base} on device 0 (offset 4096)"},
    {"write one past the end of 1024 floats", 1024, false, access::store, 1024, 4, 2, 17, outcome::silent,
     outcome::illegal,
     "invalid write at {at} in kernel store_kf(float*, long long, int, int) block (2,0,0) thread (17,0,0): 0 bytes "
     "past the end of the 4096-byte allocation at {base} on device 0 (offset 4096)"},
    {"read before the start", 1024, false, access::load, -1, 4, 2, 17, outcome::not_run, outcome::illegal,
     "invalid read at {at} in kernel load_kf(float*, long long, int, int, float*) block (2,0,0) thread (17,0,0): 4 "
     "bytes before the start of the 4096-byte allocation at {base} on device 0 (offset -4)"},
    {"far past the end", 1024, false, access::store, far, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid write at {at} in kernel store_kf(float*, long long, int, int) block (2,0,0) thread (17,0,0): "},
    {"read after free", freed_large, true, access::load, 5, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid read at {at} in kernel load_kf(float*, long long, int, int, float*) block (2,0,0) thread (17,0,0): "
     "inside the freed 41943040-byte allocation at {base} on device 0 (offset 20)"},
    {"write after free", freed_large, true, access::store, 5, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid write at {at} in kernel store_kf(float*, long long, int, int) block (2,0,0) thread (17,0,0): inside "
     "the freed 41943040-byte allocation at {base} on device 0 (offset 20)"},
    {"read after free of 4 KiB", 1024, true, access::load, 0, 4, 2, 17, outcome::silent, outcome::illegal,
     "invalid read at {base} in kernel load_kf(float*, long long, int, int, float*) block (2,0,0) thread (17,0,0): "
     "inside the freed 4096-byte allocation at {base} on device 0 (offset 0)"},
    {"fill of twice the buffer", large, false, access::fill_twice, 0, 64, 0, 0, outcome::illegal, outcome::illegal,
     "bytes past the end of the 16777216-byte allocation at {base} on device 0"},
    {"wild pointer", wild, false, access::store, 0, 4, 2, 17, outcome::illegal, outcome::illegal,
     "invalid access at an address the processor did not report in kernel store_kf(float*, long long, int, int) "
     "block (2,0,0) thread (17,0,0): a non-canonical pointer"},
    {"fault in one block of many", 0, false, access::store, 0, 300, 237, 5, outcome::illegal, outcome::illegal,
     "invalid write at 0 in kernel store_kf(float*, long long, int, int) block (237,0,0) thread (5,0,0): not in "
     "device memory"},
};

// Parameter: memcheck mode on or off, for the test only.
class KernelFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    REQUIRE_DEVICE();
    if (GetParam() && !hostcuda::traps_kernel_faults()) GTEST_SKIP() << "memcheck steps aside under AddressSanitizer";
    mode_.emplace(GetParam());
  }
  std::optional<test_support::memcheck_mode> mode_;
};

// Skips a test that faults on purpose where AddressSanitizer owns memory faults.
#define REQUIRE_FAULT_TRAP()                                                                              \
  do {                                                                                                    \
    if (!hostcuda::traps_kernel_faults()) GTEST_SKIP() << "AddressSanitizer owns memory faults in this build"; \
  } while (0)

// Launches Kernel on `blocks` blocks of 256 threads: named at compile time when `inlined`
// (its body then inlines into the loop over a block's threads), else through its address.
template <auto Kernel, class... A>
void launch_as(bool inlined, int blocks, A... args) {
  if (inlined) {
    dudezoz::vorcu_launch<Kernel>(blocks, 256, args...);
  } else {
    dudezoz::vorcu_launch(Kernel, blocks, 256, args...);
  }
}

// Runs the case's access; returns the buffer's address (before any free) and the address accessed.
std::pair<std::uintptr_t, std::uintptr_t> run_case(const fault_case& c, bool inlined) {
  float* buffer = c.floats == wild ? reinterpret_cast<float*>(0xdead000000000000ULL) : nullptr;
  if (c.floats > 0 && c.floats != wild) {
    EXPECT_EQ(cudaMalloc(&buffer, c.floats * sizeof(float)), cudaSuccess);
  }
  float* sink = nullptr;
  EXPECT_EQ(cudaMalloc(&sink, 65536), cudaSuccess);  // another size class than any buffer
  if (c.freed_first) {
    EXPECT_EQ(cudaFree(buffer), cudaSuccess);
  }
  switch (c.what) {
    case access::store:
      launch_as<store_kf>(inlined, c.blocks, buffer, c.index, c.block, c.thread);
      break;
    case access::load:
      launch_as<load_kf>(inlined, c.blocks, buffer, c.index, c.block, c.thread, sink);
      break;
    case access::fill_twice:
      launch_as<fill_kf>(inlined, c.blocks, buffer, static_cast<long long>(2 * c.floats));
      break;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(buffer);
  return {base, base + static_cast<std::uintptr_t>(c.index * static_cast<long long>(sizeof(float)))};
}

TEST_P(KernelFaults, EndTheLaunchWithAStickyIllegalAddressAndLeaveHostDataAlone) {
  REQUIRE_FAULT_TRAP();
  const bool memcheck = GetParam();
  for (const fault_case& c : cases) {
    for (bool inlined : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inlined ? ", kernel inlined" : ", kernel called through its address"));
      const outcome expected = memcheck ? c.in_memcheck : c.by_default;
      if (expected == outcome::not_run) continue;
      hostcuda::reset();
      // Host data allocated around the device buffer, which no fault may touch.
      std::vector<unsigned char> before(1 << 16, 0x5a);
      std::pair<std::uintptr_t, std::uintptr_t> where;
      std::vector<unsigned char> after(1 << 16, 0xa5);
      const std::string report = test_support::capture_stderr([&] { where = run_case(c, inlined); });
      EXPECT_EQ(before, std::vector<unsigned char>(1 << 16, 0x5a));
      EXPECT_EQ(after, std::vector<unsigned char>(1 << 16, 0xa5));
      const std::size_t findings = hostcuda::take_memcheck_findings();
      if (expected == outcome::silent) {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(findings, 0u);
        EXPECT_EQ(report, "");
        continue;
      }
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
      void* p = nullptr;
      EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorIllegalAddress) << "the fault is sticky";
      EXPECT_STREQ(cudaGetErrorString(cudaErrorIllegalAddress), "an illegal memory access was encountered");
      if (memcheck) {
        EXPECT_GE(findings, 1u);
        const std::string line =
            fill_in(fill_in(c.report, "{base}", hex(where.first)), "{at}", hex(where.second));
        EXPECT_NE(report.find("hostcuda memcheck: "), std::string::npos) << report;
        EXPECT_NE(report.find(line), std::string::npos) << "expected: " << line << "\nreport:\n" << report;
      } else {
        EXPECT_EQ(report, "") << "only memcheck mode reports";
      }
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess) << "cudaDeviceReset clears the fault";
      cudaFree(p);
      EXPECT_EQ(hostcuda::take_memcheck_findings(), 0u) << "what a fault left behind is no leak";
    }
  }
}

enum class memory { device, managed, pitched };

// Allocates `width` x `rows` bytes of `kind` (rows pitched for cudaMallocPitch); the size
// of the allocation in `size`.
unsigned char* allocate_bytes(memory kind, std::size_t width, std::size_t rows, std::size_t& size) {
  void* p = nullptr;
  std::size_t pitch = width;
  cudaError_t e = kind == memory::device    ? cudaMalloc(&p, width * rows)
                  : kind == memory::managed ? cudaMallocManaged(&p, width * rows)
                                            : cudaMallocPitch(&p, &pitch, width, rows);
  EXPECT_EQ(e, cudaSuccess);
  size = pitch * rows;
  return static_cast<unsigned char*>(p);
}

// In memcheck mode a kernel's access to any byte just outside an allocation, before its
// start or past its end (inside the 256-byte granule the end lies in, or beyond), faults
// where it happens: the launch ends with the sticky cudaErrorIllegalAddress and the one
// line names the kernel, block, thread, access and offset. Bytes inside, the padding of a
// pitched row included, stay reachable, from kernels and from the host.
TEST_P(KernelFaults, AccessesJustOutsideAnAllocationFaultWhereTheyHappen) {
  REQUIRE_FAULT_TRAP();
  if (!GetParam()) GTEST_SKIP() << "the default layout leaves the bytes around an allocation to chance";
  if (!hostcuda::detail::tail_pages_available())
    GTEST_SKIP() << "without protection keys memcheck finds these writes by canaries, and not these reads";
  struct shape {
    const char* name;
    memory kind;
    std::size_t width, rows;
  };
  const shape shapes[] = {
      {"cudaMalloc of 1000 bytes", memory::device, 1000, 1},
      {"cudaMalloc of a page", memory::device, 4096, 1},
      {"cudaMalloc of 5000 bytes", memory::device, 5000, 1},
      {"cudaMallocManaged of 1000 bytes", memory::managed, 1000, 1},
      {"cudaMallocManaged of 70001 bytes", memory::managed, 70001, 1},
      {"cudaMallocPitch of 3 rows of 1000 bytes", memory::pitched, 1000, 3},
  };
  const std::string kernel = "byte_access_kf(unsigned char*, long long, bool, int, int, unsigned char*)";
  for (const shape& sh : shapes) {
    SCOPED_TRACE(sh.name);
    std::size_t size = 0;
    unsigned char* p = allocate_bytes(sh.kind, sh.width, sh.rows, size);
    unsigned char* sink = nullptr;
    ASSERT_EQ(cudaMalloc(&sink, 1), cudaSuccess);
    // Inside: every byte written by many threads at once and read back, the edges and
    // a row's padding accessed alone, without a report.
    dudezoz::vorcu_launch(byte_fill_kf, 8, 128, p, static_cast<long long>(size));
    std::vector<unsigned char> back(size + 2, 0xee);
    ASSERT_EQ(cudaMemcpy(back.data() + 1, p, size, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back.front(), 0xee);
    EXPECT_EQ(back.back(), 0xee);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(back[i + 1], static_cast<unsigned char>(i * 7 + 1)) << i;
    if (sh.kind == memory::managed) {
      EXPECT_EQ(p[size - 1], static_cast<unsigned char>((size - 1) * 7 + 1));
    }
    const std::string quiet = test_support::capture_stderr([&] {
      for (long long offset : {0LL, static_cast<long long>(sh.width), static_cast<long long>(size) - 1}) {
        if (offset >= static_cast<long long>(size)) continue;
        for (bool write : {false, true}) dudezoz::vorcu_launch(byte_access_kf, 4, 64, p, offset, write, 2, 17, sink);
      }
    });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(sink), cudaSuccess);
    // Outside: the first bytes past the end, the rest of the end's granule, the next
    // granule, and the bytes before the start.
    const long long n = static_cast<long long>(size), granule_end = (n + 255) / 256 * 256;
    std::vector<long long> outside = {n, n + 1, granule_end - 1, granule_end, -1, -2, -256};
    outside.erase(std::remove_if(outside.begin(), outside.end(), [n](long long o) { return o >= 0 && o < n; }),
                  outside.end());
    std::sort(outside.begin(), outside.end());
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
    for (long long offset : outside) {
      for (bool write : {false, true}) {
        SCOPED_TRACE((write ? "write at " : "read at ") + std::to_string(offset));
        p = allocate_bytes(sh.kind, sh.width, sh.rows, size);
        ASSERT_EQ(cudaMalloc(&sink, 1), cudaSuccess);
        const std::string report = test_support::capture_stderr(
            [&] { dudezoz::vorcu_launch(byte_access_kf, 4, 64, p, offset, write, 2, 17, sink); });
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "the fault is sticky";
        const std::string relation =
            offset < 0 ? std::to_string(-offset) + " bytes before the start of"
                       : std::to_string(offset - n) + " bytes past the end of";
        EXPECT_EQ(report, "hostcuda memcheck: invalid " + std::string(write ? "write" : "read") + " at " +
                              hex(reinterpret_cast<std::uintptr_t>(p) + offset) + " in kernel " + kernel +
                              " block (2,0,0) thread (17,0,0): " + relation + " the " + std::to_string(n) +
                              "-byte allocation at " + hex(reinterpret_cast<std::uintptr_t>(p)) +
                              " on device 0 (offset " + std::to_string(offset) + ")\n");
        EXPECT_EQ(hostcuda::take_memcheck_findings(), 1u);
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      }
    }
  }
}

TEST_P(KernelFaults, AFaultOnOneDeviceLeavesTheOtherWorking) {
  REQUIRE_FAULT_TRAP();
  hostcuda::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  dudezoz::vorcu_launch(store_kf, 8, 64, static_cast<float*>(nullptr), 0LL, 3, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 256 * sizeof(float)), cudaSuccess);
  dudezoz::vorcu_launch(fill_kf, 4, 64, d, 256LL);
  std::vector<float> h(256);
  EXPECT_EQ(cudaMemcpy(h.data(), d, 256 * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h, std::vector<float>(256, 2.0f));
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d, 8), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d, 8), cudaSuccess);
  cudaFree(d);
}

TEST_P(KernelFaults, AFaultInABlockOnFibersEndsTheLaunchAndLeavesFibersReusable) {
  REQUIRE_FAULT_TRAP();
  constexpr int blocks = 8, n = blocks * 64;
  float* out = nullptr;
  // Thread 0 reaches the first barrier on the worker's own stack; the others run on fibers.
  for (int thread : {17, 0, 63}) {
    SCOPED_TRACE(thread);
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(float)), cudaSuccess);
    const std::string report = test_support::capture_stderr(
        [&] { dudezoz::vorcu_launch(barrier_store_kf, blocks, 64, out, static_cast<float*>(nullptr), 5, thread); });
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    if (GetParam()) {
      EXPECT_NE(report.find("invalid write at 0 in kernel barrier_store_kf(float*, float*, int, int) block (5,0,0) "
                            "thread (" + std::to_string(thread) + ",0,0): not in device memory"),
                std::string::npos)
          << report;
    }
    hostcuda::take_memcheck_findings();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    // The same kernel on fibers again, without a fault: every block's result.
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(float)), cudaSuccess);
    dudezoz::vorcu_launch(barrier_store_kf, blocks, 64, out, out, -1, -1);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), out, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], static_cast<float>((i % 64 + 1) % 64)) << i;
    EXPECT_EQ(cudaFree(out), cudaSuccess);
  }
}

TEST_P(KernelFaults, MemcheckReportsLeaksWhenTheDeviceIsReset) {
  void *kept = nullptr, *freed = nullptr;
  ASSERT_EQ(cudaMalloc(&kept, 1000), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  const std::string report = test_support::capture_stderr([] { EXPECT_EQ(cudaDeviceReset(), cudaSuccess); });
  EXPECT_EQ(hostcuda::live_allocations(), 0u);
  if (!GetParam()) {
    EXPECT_EQ(report, "");
    return;
  }
  EXPECT_EQ(report, "hostcuda memcheck: leak of 1000 bytes at " + hex(reinterpret_cast<std::uintptr_t>(kept)) +
                        " on device 0: never freed\n");
  EXPECT_EQ(hostcuda::take_memcheck_findings(), 1u);
}

TEST_P(KernelFaults, LaunchesFromSeveralHostThreadsAtOnceAllSurvive) {
  REQUIRE_FAULT_TRAP();
  std::vector<std::thread> threads;
  std::vector<cudaError_t> seen(8, cudaSuccess);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, t] {
      float* good = nullptr;
      cudaMalloc(&good, 4096 * sizeof(float));
      dudezoz::vorcu_launch(fill_kf, 16, 256, good, 4096LL);
      dudezoz::vorcu_launch(store_kf, 16, 256, static_cast<float*>(nullptr), 0LL, t, 3);
      seen[t] = cudaGetLastError();
      cudaFree(good);
    });
  }
  for (auto& th : threads) th.join();
  for (cudaError_t e : seen) EXPECT_EQ(e, cudaErrorIllegalAddress);
}

// A freed large buffer keeps its pages for the next allocation of its size: the buffer
// allocated again works, and once freed again a kernel's access to it still faults.
TEST_P(KernelFaults, ALargeBufferAllocatedAgainWorksAndFaultsOnceFreedAgain) {
  REQUIRE_FAULT_TRAP();
  constexpr long long n = freed_large;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
    dudezoz::vorcu_launch(fill_kf, 64, 256, d, n);
    std::vector<float> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::count(h.begin(), h.end(), 2.0f), n);
    ASSERT_EQ(cudaFree(d), cudaSuccess);
    test_support::capture_stderr([&] { dudezoz::vorcu_launch(store_kf, 4, 256, d, n - 1, 3, 255); });
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    hostcuda::take_memcheck_findings();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // keeps what freed buffers hold
  }
}

// Freed large buffers of many sizes, more than the memory freed buffers may keep (at
// most 1 GiB), leave the process's resident memory within that bound.
TEST_P(KernelFaults, FreedLargeBuffersKeepABoundedAmountOfMemory) {
  constexpr std::size_t mib = std::size_t(1) << 20;
  const std::size_t before = resident_bytes();
  std::size_t freed = 0;
  for (std::size_t size = 34 * mib; size <= 104 * mib; size += 2 * mib) {
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
    ASSERT_EQ(cudaMemset(p, 1, size), cudaSuccess);
    ASSERT_EQ(cudaFree(p), cudaSuccess);
    freed += size;
  }
  ASSERT_GT(freed, std::size_t(2) << 30);
  EXPECT_LE(resident_bytes(), before + (std::size_t(1) << 30) + 64 * mib);
}

TEST_P(KernelFaults, AMillionSmallAllocationsSucceedAlignedAndDistinct) {
  std::vector<float*> p(1000000, nullptr);
  for (float*& q : p) ASSERT_EQ(cudaMalloc(&q, 64), cudaSuccess);
  for (float* q : p) ASSERT_EQ(reinterpret_cast<std::uintptr_t>(q) % 256, 0u);
  std::vector<float*> sorted(p);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  dudezoz::vorcu_launch(fill_kf, 1, 16, p.back(), 16LL);  // the last one is usable
  float h[16];
  EXPECT_EQ(cudaMemcpy(h, p.back(), sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::vector<float>(h, h + 16), std::vector<float>(16, 2.0f));
  for (float* q : p) ASSERT_EQ(cudaFree(q), cudaSuccess);
}

struct shared_fault_case {
  const char* name;
  bool dynamic;
  long long index;
  bool write, barriers;
  // Memcheck's report after "invalid __shared__ ", {at} for the address accessed.
  const char* report;
};

constexpr long long tile_floats = 256;  // the static tile, and the dynamic part the launch asks for
const char* const shared_kernel = "shared_access_kf(bool, long long, bool, bool, int, int, float*)";

const shared_fault_case shared_cases[] = {
    {"static: write one past the end", false, tile_floats, true, false,
     "write at {at} in kernel {kernel} block (5,0,0) thread (17,0,0): 0 bytes past the end of the 1024-byte "
     "__shared__ variable at offset 0 of the block's shared memory (offset 1024)"},
    {"static: write one past the end, between barriers", false, tile_floats, true, true,
     "write at {at} in kernel {kernel} block (5,0,0) thread (17,0,0): 0 bytes past the end of the 1024-byte "
     "__shared__ variable at offset 0 of the block's shared memory (offset 1024)"},
    {"static: read past the end, between barriers", false, tile_floats + 100, false, true,
     "read at {at} in kernel {kernel} block (5,0,0) thread (17,0,0): 400 bytes past the end of the 1024-byte "
     "__shared__ variable at offset 0 of the block's shared memory (offset 1424)"},
    {"static: write before the start", false, -1, true, false,
     "write at {at} in kernel {kernel} block (5,0,0), found when the block ended (thread unknown): 4 bytes before the "
     "start of the 1024-byte __shared__ variable at offset 0 of the block's shared memory (offset -4)"},
    {"dynamic: write one past the end", true, tile_floats, true, false,
     "write at {at} in kernel {kernel} block (5,0,0) thread (17,0,0): 0 bytes past the end of the 1024-byte "
     "dynamic shared memory at offset 1024 of the block's shared memory (offset 2048)"},
    {"dynamic: read one past the end, between barriers", true, tile_floats, false, true,
     "read at {at} in kernel {kernel} block (5,0,0) thread (17,0,0): 0 bytes past the end of the 1024-byte "
     "dynamic shared memory at offset 1024 of the block's shared memory (offset 2048)"},
    {"dynamic: write 64 bytes before the start, between barriers", true, -16, true, true,
     "write at {at} in kernel {kernel} block (5,0,0), found when the block ended (thread unknown): 64 bytes before "
     "the start of the 1024-byte dynamic shared memory at offset 1024 of the block's shared memory (offset 960)"},
};

// An access outside a block's shared memory ends the launch with the sticky
// cudaErrorIllegalAddress and leaves the host's data and the other workers alone; memcheck
// names the access, the kernel, the block, the thread when the access faulted, and the
// offset. The same kernel then runs correctly on every worker.
TEST_P(KernelFaults, SharedMemoryAccessesOutsideTheBlocksEndTheLaunch) {
  REQUIRE_FAULT_TRAP();
  const bool memcheck = GetParam();
  hostcuda::set_worker_count(4);
  constexpr int blocks = 8, n = blocks * tile_floats;
  const hostcuda::detail::launch_shape shape{dim3(blocks), dim3(tile_floats), tile_floats * sizeof(float)};
  for (const shared_fault_case& c : shared_cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> before(1 << 16, 0x5a);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(float)), cudaSuccess);
    std::vector<unsigned char> after(1 << 16, 0xa5);
    const std::string report = test_support::capture_stderr([&] {
      EXPECT_EQ(hostcuda::launch(shape, shared_access_kf, c.dynamic, c.index, c.write, c.barriers, 5, 17, out),
                cudaSuccess);
    });
    EXPECT_EQ(before, std::vector<unsigned char>(1 << 16, 0x5a));
    EXPECT_EQ(after, std::vector<unsigned char>(1 << 16, 0xa5));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "the fault is sticky";
    const std::size_t findings = hostcuda::take_memcheck_findings();
    if (memcheck) {
      EXPECT_EQ(findings, 1u);
      const std::string line = fill_in(std::string("hostcuda memcheck: invalid __shared__ ") + c.report, "{kernel}",
                                       shared_kernel);
      // The address is the worker's: the line must match with some address in its place.
      const std::size_t at = line.find("{at}");
      EXPECT_NE(report.find(line.substr(0, at)), std::string::npos) << report;
      EXPECT_NE(report.find(line.substr(at + 4)), std::string::npos) << "expected: " << line << "\nreport:\n" << report;
    } else {
      EXPECT_EQ(report, "");
    }
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    // Every block sees its own shared memory again, on fibers and on the plain path.
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(float)), cudaSuccess);
    EXPECT_EQ(hostcuda::launch(shape, shared_access_kf, c.dynamic, 0LL, true, c.barriers, -1, -1, out), cudaSuccess);
    std::vector<float> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), out, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(h[i], static_cast<float>(c.barriers ? (i + 1) % tile_floats : i % tile_floats)) << i;
    EXPECT_EQ(cudaFree(out), cudaSuccess);
  }
}

// A misused runtime call returns its error in both modes; memcheck adds one line that
// names the call and says what was wrong, and counts no finding (the error tells the program).
TEST_P(KernelFaults, MisusedCallsAreRefusedAndMemcheckSaysWhy) {
  char* d = nullptr;
  char* freed = nullptr;
  char* pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1000), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&freed, 1000), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
  ASSERT_EQ(cudaEventDestroy(event), cudaSuccess);
  std::vector<char> host(2048, 1);
  std::vector<char> registered(256, 2);
  ASSERT_EQ(cudaHostRegister(registered.data(), registered.size(), cudaHostRegisterDefault), cudaSuccess);
  void* mapped = nullptr;
  const auto at = [](const void* p) { return hex(reinterpret_cast<std::uintptr_t>(p)); };
  const std::string device_1000 = "the 1000-byte device allocation at " + at(d);
  struct misuse_case {
    const char* name;
    std::function<cudaError_t()> call;
    cudaError_t code;
    std::string line;  // after "hostcuda memcheck: "
  };
  const hostcuda::detail::launch_shape on_stream{dim3(1), dim3(32), 0, stream};
  const misuse_case cases[] = {
      {"double cudaFree", [&] { return cudaFree(freed); }, cudaErrorInvalidValue,
       "cudaFree returned cudaErrorInvalidValue: " + at(freed) + " was freed already (the 1000-byte allocation at " +
           at(freed) + ")"},
      {"cudaFree inside an allocation", [&] { return cudaFree(d + 16); }, cudaErrorInvalidValue,
       "cudaFree returned cudaErrorInvalidValue: " + at(d + 16) + " lies 16 bytes into " + device_1000 +
           ", not at its start"},
      {"cudaFree of pinned memory", [&] { return cudaFree(pinned); }, cudaErrorInvalidValue,
       "cudaFree returned cudaErrorInvalidValue: " + at(pinned) + " is the start of the 64-byte pinned allocation at " +
           at(pinned) + ", not of a device or managed allocation"},
      {"cudaFreeHost of device memory", [&] { return cudaFreeHost(d); }, cudaErrorInvalidValue,
       "cudaFreeHost returned cudaErrorInvalidValue: " + at(d) + " is the start of " + device_1000 +
           ", not of a pinned allocation"},
      {"copy whose kind says host for device memory",
       [&] { return cudaMemcpy(d, host.data(), 100, cudaMemcpyDeviceToHost); }, cudaErrorInvalidValue,
       "cudaMemcpy returned cudaErrorInvalidValue: the destination " + at(d) + " (100 bytes) is in " + device_1000 +
           ", but cudaMemcpyDeviceToHost says host memory"},
      {"copy whose kind says device for host memory",
       [&] { return cudaMemcpy(host.data(), host.data() + 1024, 10, cudaMemcpyDeviceToHost); }, cudaErrorInvalidValue,
       "cudaMemcpy returned cudaErrorInvalidValue: the source " + at(host.data() + 1024) +
           " (10 bytes) is in no allocation, not device memory"},
      {"copy past the end", [&] { return cudaMemcpy(d, host.data(), 1024, cudaMemcpyHostToDevice); },
       cudaErrorInvalidValue,
       "cudaMemcpy returned cudaErrorInvalidValue: the destination " + at(d) + " (1024 bytes) runs 24 bytes past the "
           "end of " + device_1000},
      {"copy from a freed allocation", [&] { return cudaMemcpy(host.data(), freed, 8, cudaMemcpyDeviceToHost); },
       cudaErrorInvalidValue,
       "cudaMemcpy returned cudaErrorInvalidValue: the source " + at(freed) + " (8 bytes) was freed already (the "
           "1000-byte allocation at " + at(freed) + "), not device memory"},
      {"copy of no kind", [&] { return cudaMemcpy(d, host.data(), 8, static_cast<cudaMemcpyKind>(7)); },
       cudaErrorInvalidMemcpyDirection,
       "cudaMemcpy returned cudaErrorInvalidMemcpyDirection: 7 is not a cudaMemcpyKind"},
      {"register registered memory again",
       [&] { return cudaHostRegister(registered.data() + 64, 64, cudaHostRegisterDefault); },
       cudaErrorHostMemoryAlreadyRegistered,
       "cudaHostRegister returned cudaErrorHostMemoryAlreadyRegistered: the range " + at(registered.data() + 64) +
           " (64 bytes) overlaps the 256-byte registered host allocation at " + at(registered.data())},
      {"unregister memory never registered", [&] { return cudaHostUnregister(host.data()); },
       cudaErrorHostMemoryNotRegistered,
       "cudaHostUnregister returned cudaErrorHostMemoryNotRegistered: " + at(host.data()) + " is in no allocation"},
      {"unregister device memory", [&] { return cudaHostUnregister(d); }, cudaErrorHostMemoryNotRegistered,
       "cudaHostUnregister returned cudaErrorHostMemoryNotRegistered: " + at(d) + " is the start of " + device_1000 +
           ", not of a registered host allocation"},
      {"device pointer of device memory", [&] { return cudaHostGetDevicePointer(&mapped, d + 8, 0); },
       cudaErrorInvalidValue,
       "cudaHostGetDevicePointer returned cudaErrorInvalidValue: " + at(d + 8) + " is in " + device_1000 +
           ", not page-locked host memory"},
      {"memset past the end", [&] { return cudaMemset(d + 900, 0, 200); }, cudaErrorInvalidValue,
       "cudaMemset returned cudaErrorInvalidValue: the destination " + at(d + 900) + " (200 bytes) runs 100 bytes past "
           "the end of " + device_1000},
      {"synchronize a destroyed stream", [&] { return cudaStreamSynchronize(stream); }, cudaErrorInvalidResourceHandle,
       "cudaStreamSynchronize returned cudaErrorInvalidResourceHandle: the stream " + at(stream) + " was destroyed"},
      {"copy on a destroyed stream",
       [&] { return cudaMemcpyAsync(host.data(), d, 8, cudaMemcpyDeviceToHost, stream); },
       cudaErrorInvalidResourceHandle,
       "cudaMemcpyAsync returned cudaErrorInvalidResourceHandle: the stream " + at(stream) + " was destroyed"},
      {"launch on a destroyed stream", [&] { return hostcuda::launch(on_stream, fill_kf, reinterpret_cast<float*>(d), 8LL); },
       cudaErrorInvalidResourceHandle,
       "the kernel launch returned cudaErrorInvalidResourceHandle: the stream " + at(stream) + " was destroyed"},
      {"record a destroyed event", [&] { return cudaEventRecord(event, nullptr); }, cudaErrorInvalidResourceHandle,
       "cudaEventRecord returned cudaErrorInvalidResourceHandle: the event " + at(event) + " was destroyed"},
      {"destroy a destroyed event", [&] { return cudaEventDestroy(event); }, cudaErrorInvalidResourceHandle,
       "cudaEventDestroy returned cudaErrorInvalidResourceHandle: the event " + at(event) + " was destroyed"},
  };
  for (const misuse_case& c : cases) {
    SCOPED_TRACE(c.name);
    cudaError_t returned = cudaSuccess;
    const std::string report = test_support::capture_stderr([&] { returned = c.call(); });
    EXPECT_EQ(returned, c.code);
    EXPECT_EQ(cudaGetLastError(), c.code);
    EXPECT_EQ(report, GetParam() ? "hostcuda memcheck: " + c.line + "\n" : "");
  }
  EXPECT_EQ(hostcuda::take_memcheck_findings(), 0u);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
}

// Static and dynamic shared memory together stay within 48 KiB per block.
TEST_P(KernelFaults, ABlocksSharedMemoryIsLimitedTo48KiB) {
  float* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(float)), cudaSuccess);
  struct budget_case {
    const char* name;
    void (*kernel)(float*);
    std::size_t dynamic_bytes;
    cudaError_t launch, after;
  };
  const budget_case cases[] = {
      {"2 x 16 KiB static and 16 KiB dynamic", shared_budget_kf<4096>, 16384, cudaSuccess, cudaSuccess},
      {"2 x 24 KiB static, the whole of it", shared_budget_kf<6144>, 0, cudaSuccess, cudaSuccess},
      {"2 x 25 KiB static", shared_budget_kf<6400>, 0, cudaSuccess, cudaErrorLaunchOutOfResources},
      {"2 x 16 KiB static and 16 KiB + 4 dynamic", shared_budget_kf<4096>, 16388, cudaSuccess,
       cudaErrorLaunchOutOfResources},
      {"49 KiB dynamic", shared_budget_kf<16>, 49 * 1024, cudaErrorInvalidValue, cudaErrorInvalidValue},
  };
  for (const budget_case& c : cases) {
    SCOPED_TRACE(c.name);
    const hostcuda::detail::launch_shape shape{dim3(4), dim3(64), c.dynamic_bytes};
    EXPECT_EQ(hostcuda::launch(shape, c.kernel, out), c.launch);
    EXPECT_EQ(cudaGetLastError(), c.after);
    if (c.after == cudaSuccess) {
      float h[64];
      ASSERT_EQ(cudaMemcpy(h, out, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
      EXPECT_EQ(std::vector<float>(h, h + 64), std::vector<float>(64, 3.0f));
    }
    if (c.after == cudaErrorLaunchOutOfResources) {
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(float)), cudaSuccess);
    }
  }
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Modes, KernelFaults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memcheck" : "Default"; });

// Each death test runs in a fresh process, started anew, so the trap is not yet
// installed when the test body begins.
class OutsideKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FAULT_TRAP();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

void user_handler(int) {
  static const char text[] = "the program's own handler\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(42);
}

// A host fault after a kernel has run: not the trap's; the handler in place before gets it.
void fault_on_the_host() {
  float* d = nullptr;
  cudaMalloc(&d, 1024);
  dudezoz::vorcu_launch(fill_kf, 2, 64, d, 256LL);
  volatile int* volatile nowhere = nullptr;  // hidden from the compiler, which would trap on a null store
  *nowhere = 1;
}

TEST_F(OutsideKernels, FaultsGoToTheHandlerThatWasThere) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, user_handler);
        fault_on_the_host();
      },
      ::testing::ExitedWithCode(42), "the program's own handler");
  EXPECT_EXIT(fault_on_the_host(), ::testing::KilledBySignal(SIGSEGV), "");
}

// Where AddressSanitizer owns the faults, it reports the accesses memcheck would: one
// past the end of an allocation whose size leaves slack before the next 256-byte
// boundary, and one to a freed allocation.
TEST(UnderAddressSanitizer, AccessesToAnAllocationsSlackOrAFreedOneAreReported) {
  if (hostcuda::traps_kernel_faults()) GTEST_SKIP() << "memcheck mode covers these in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool freed_first : {false, true}) {
    SCOPED_TRACE(freed_first);
    EXPECT_DEATH(
        {
          float* d = nullptr;
          float* sink = nullptr;
          cudaMalloc(&d, 1000 * sizeof(float));
          cudaMalloc(&sink, sizeof(float));
          if (freed_first) cudaFree(d);
          dudezoz::vorcu_launch(load_kf, 4, 256, d, freed_first ? 5LL : 1000LL, 2, 17, sink);
        },
        "use-after-poison");
  }
}

// A host thread made before memcheck closed any page starts with closed pages shut: its
// first access to one opens them on that thread, and host code reads and writes them as
// kernels left them (host code is not checked, as on a GPU).
TEST_F(OutsideKernels, AHostThreadFromBeforeMemcheckReachesClosedPages) {
  EXPECT_EXIT(
      {
        std::atomic<unsigned char*> managed{nullptr};
        std::atomic<bool> done{false};
        unsigned char seen = 0;
        std::thread early([&] {
          unsigned char* p = nullptr;
          while ((p = managed.load()) == nullptr) std::this_thread::yield();
          seen = p[999];
          p[998] = 9;
          done = true;
        });
        if (!hostcuda::detail::tail_pages_available()) {
          managed = reinterpret_cast<unsigned char*>(&seen);
          early.join();
          std::exit(0);  // nothing to close here
        }
        hostcuda::set_memcheck(true);
        unsigned char* p = nullptr;
        unsigned char* sink = nullptr;
        cudaMallocManaged(&p, 1000);
        cudaMalloc(&sink, 1);
        dudezoz::vorcu_launch(byte_fill_kf, 4, 64, p, 1000LL);
        cudaDeviceSynchronize();
        managed = p;
        early.join();
        dudezoz::vorcu_launch(byte_access_kf, 1, 1, p, 998LL, false, 0, 0, sink);
        unsigned char kernel_saw = 0;
        cudaMemcpy(&kernel_saw, sink, 1, cudaMemcpyDeviceToHost);
        const bool right = done && seen == static_cast<unsigned char>(999 * 7 + 1) && kernel_saw == 9 &&
                           cudaGetLastError() == cudaSuccess;
        cudaFree(p);
        cudaFree(sink);
        std::exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(OutsideKernels, MemcheckReportsLeaksAtExitWithItsExitStatus) {
  EXPECT_EXIT(
      {
        hostcuda::set_memcheck(true);
        void* kept = nullptr;
        void* freed = nullptr;
        cudaMalloc(&kept, 123);
        cudaMalloc(&freed, 77);
        cudaFree(freed);
        std::exit(0);
      },
      ::testing::ExitedWithCode(86),
      "hostcuda memcheck: leak of 123 bytes at 0x[0-9a-f]+ on device 0: never freed\n"
      "hostcuda memcheck: 1 error found; exit status 86");
  EXPECT_EXIT(
      {
        hostcuda::set_memcheck(true);
        void* p = nullptr;
        cudaMalloc(&p, 123);
        cudaFree(p);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
