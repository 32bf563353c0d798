// SPDX-License-Identifier: Apache-2.0
// Memcheck mode: the switch, one report line per finding on standard error, the leak
// report, and the exit status of a process that found anything.

#include "memcheck.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <hostcuda/control.hpp>

#include "device_pages.hpp"
#include "shared_pages.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

std::atomic<int> mode{-1};  // -1: not yet read from the environment
std::atomic<std::size_t> findings{0};

// Memcheck needs the fault trap; under AddressSanitizer it steps aside and says so.
bool mode_from_environment() {
  const char* v = std::getenv("HOSTCUDA_MEMCHECK");
  if (v == nullptr || std::strcmp(v, "1") != 0) return false;
  if (fault_trap_available()) return true;
  std::fputs("hostcuda memcheck: HOSTCUDA_MEMCHECK=1 ignored: this build uses AddressSanitizer, which checks "
             "memory accesses itself\n",
             stderr);
  return false;
}

// Writes one report line at once, so that lines from several threads do not mix.
void emit(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  const std::string text = "hostcuda memcheck: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string hex(std::uintptr_t a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(a));
  return buf;
}


std::string coordinates(uint3 v) {
  return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
}

// How `address` relates to device memory: "12 bytes past the end of the 1000-byte
// allocation at 0x... on device 0 (offset 1012)".
std::string relation(std::uintptr_t address) {
  const page_lookup hit = lookup_address(address);
  if (hit.where == page_lookup::outside)
    return in_device_range(address) ? "in device memory, near no allocation" : "not in device memory";
  std::string where;
  switch (hit.where) {
    case page_lookup::inside:
      where = "inside";
      break;
    case page_lookup::past_end:
      where = std::to_string(hit.offset - static_cast<long long>(hit.size)) + " bytes past the end of";
      break;
    default:
      where = std::to_string(-hit.offset) + " bytes before the start of";
  }
  return where + " the " + (hit.freed ? "freed " : "") + std::to_string(hit.size) + "-byte allocation at " +
         hex(hit.base) + " on device " + std::to_string(hit.device) + " (offset " + std::to_string(hit.offset) + ")";
}

const char* access_word(fault_record::access_kind a) {
  return a == fault_record::read ? "read" : a == fault_record::write ? "write" : "access";
}

// At exit: the leaks, and the exit status when anything was found. Registered before
// main, so that it runs after the program's own exit handlers and static destructors.
void at_exit() {
  if (forked_child() || !memcheck_on()) return;  // the parent's allocations are the parent's to report
  report_leaks(-1);
  const std::size_t n = findings.load();
  if (n == 0) return;
  emit(std::to_string(n) + " error" + (n == 1 ? "" : "s") + " found; exit status " +
       std::to_string(memcheck_exit_status));
  std::fflush(nullptr);
  _exit(memcheck_exit_status);
}
const bool exit_report_registered = std::atexit(at_exit) == 0;

}  // namespace

std::string kernel_name(const void* kernel) {
  Dl_info info{};
  if (kernel == nullptr || dladdr(kernel, &info) == 0) return "at " + hex(reinterpret_cast<std::uintptr_t>(kernel));
  if (info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 ? demangled : info.dli_sname;
    std::free(demangled);
    return name;
  }
  const auto offset = reinterpret_cast<std::uintptr_t>(kernel) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return std::string("at ") + (info.dli_fname != nullptr ? info.dli_fname : "?") + "+" + hex(offset);
}

bool memcheck_on() {
  int m = mode.load(std::memory_order_relaxed);
  if (m < 0) {
    int unset = -1;
    mode.compare_exchange_strong(unset, mode_from_environment() ? 1 : 0);
    m = mode.load(std::memory_order_relaxed);
  }
  return m == 1;
}

void report_kernel_fault(const fault_site& site, const fault_record& fault) {
  if (!memcheck_on()) return;
  ++findings;
  const std::string where = fault.address_known ? " at " + hex(fault.address) : " at an address the processor did not report";
  std::string shared_relation;
  const bool shared = fault.address_known && describe_shared_address(fault.address, shared_relation);
  emit(std::string("invalid ") + (shared ? "__shared__ " : "") + access_word(fault.access) + where + " in kernel " +
       kernel_name(site.kernel) + " block " + coordinates(site.block) + " thread " + coordinates(site.thread) + ": " +
       (shared ? shared_relation : fault.address_known ? relation(fault.address) : "a non-canonical pointer"));
}

void report_shared_write(const void* kernel, const uint3* block, std::uintptr_t address, const std::string& relation) {
  if (!memcheck_on()) return;
  ++findings;
  const std::string when = block != nullptr ? " block " + coordinates(*block) + ", found when the block ended (thread unknown)"
                                            : ", found when the launch ended (block and thread unknown)";
  emit("invalid __shared__ write at " + hex(address) + " in kernel " + kernel_name(kernel) + when + ": " + relation);
}

bool check_launch_canaries(const void* kernel) {
  if (!memcheck_on()) return false;
  const std::vector<smashed_canary> smashed = check_canaries();
  for (const smashed_canary& c : smashed) {
    ++findings;
    emit("invalid write at " + hex(c.address) + " in kernel " + kernel_name(kernel) +
         ", found when the launch ended (block and thread unknown): " + relation(c.address));
  }
  return !smashed.empty();
}

void report_api_misuse(const char* call, cudaError_t code, const std::string& why) {
  if (!memcheck_on()) return;
  emit(std::string(call) + " returned " + cudaGetErrorName(code) + ": " + why);
}

std::string hex_address(std::uintptr_t a) { return hex(a); }

void report_leaks(int device) {
  if (!memcheck_on()) return;
  for (const live_allocation& a : live_memcheck_allocations(device)) {
    if (sticky_error(a.device) != cudaSuccess) continue;  // a fault left it: cudaFree could not free it
    ++findings;
    emit("leak of " + std::to_string(a.size) + " bytes at " + hex(a.base) + " on device " +
         std::to_string(a.device) + ": never freed");
  }
}

}  // namespace hostcuda::detail

void hostcuda::set_memcheck(bool on) {
  if (on && !detail::fault_trap_available()) return;
  detail::mode.store(on ? 1 : 0);
}

bool hostcuda::memcheck() { return detail::memcheck_on(); }

std::size_t hostcuda::take_memcheck_findings() { return detail::findings.exchange(0); }
