// SPDX-License-Identifier: Apache-2.0
// The runtime side of fissioned blocks (fission.hpp): the switch HOSTCUDA_FISSION, the
// report of which kernels run fissioned, and each worker's storage for the values a
// fissioned block keeps across its barriers.

#include <hostcuda/fission.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <hostcuda/control.hpp>

#include "grid_run.hpp"
#include "memcheck.hpp"

namespace hostcuda::detail {
namespace {

enum class fission_mode { off, on, report };

// HOSTCUDA_FISSION: 0 turns fissioned blocks off, report prints the choice made for each
// kernel; unset or any other text leaves them on.
fission_mode mode_from_environment() {
  const char* v = std::getenv("HOSTCUDA_FISSION");
  if (v == nullptr) return fission_mode::on;
  if (std::strcmp(v, "0") == 0) return fission_mode::off;
  if (std::strcmp(v, "report") == 0) return fission_mode::report;
  return fission_mode::on;
}

fission_mode environment_mode() {
  static const fission_mode mode = mode_from_environment();
  return mode;
}

std::atomic<int> setting{-1};  // set_fission's choice; -1: as the environment says

// A worker's storage for fissioned blocks: grown on demand, kept for its later blocks,
// freed when the thread ends.
class fission_scratch {
 public:
  fission_scratch() = default;
  fission_scratch(const fission_scratch&) = delete;
  fission_scratch& operator=(const fission_scratch&) = delete;
  ~fission_scratch() { std::free(bytes_); }

  void* at_least(std::size_t n) {
    if (n <= size_ && bytes_ != nullptr) return bytes_;
    constexpr std::size_t alignment = 64;
    if (n > SIZE_MAX - (alignment - 1)) throw launch_out_of_resources{};
    const std::size_t rounded = (n + alignment - 1) / alignment * alignment;
    std::free(bytes_);  // nothing in it outlives the block that asked
    size_ = 0;
    bytes_ = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (bytes_ == nullptr) throw launch_out_of_resources{};
    size_ = rounded;
    return bytes_;
  }

 private:
  void* bytes_ = nullptr;
  std::size_t size_ = 0;
};

thread_local fission_scratch scratch;

}  // namespace

bool fission_on() {
  const int s = setting.load(std::memory_order_relaxed);
  return s >= 0 ? s != 0 : environment_mode() != fission_mode::off;
}

void reset_fission() { setting.store(-1); }

bool fission_tracks_threads() { return memcheck_on(); }

const char* fission_probed(const void* kernel, const char* why) {
  if (environment_mode() != fission_mode::report) return why;
  static std::mutex lock;
  static std::set<const void*> reported;
  std::lock_guard<std::mutex> g(lock);
  // A kernel launched through several launch forms is probed once for each of them.
  if (kernel != nullptr && !reported.insert(kernel).second) return why;
  const std::string name = kernel != nullptr ? kernel_name(kernel) : "(a template whose arguments the launch deduces)";
  const std::string line = "hostcuda fission: kernel " + name +
                           (why == nullptr ? ": fissioned\n" : ": not fissioned: " + std::string(why) + "\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return why;
}

}  // namespace hostcuda::detail

bool hostcuda_fission_marker() { return false; }

void* hostcuda_fission_scratch(std::size_t bytes) { return hostcuda::detail::scratch.at_least(bytes); }

void hostcuda::set_fission(bool on) { detail::setting.store(on ? 1 : 0); }
bool hostcuda::fission() { return detail::fission_on(); }
