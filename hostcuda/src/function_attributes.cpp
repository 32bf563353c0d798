// SPDX-License-Identifier: Apache-2.0
// Kernels' attributes and preferences: a record per kernel that a program set anything
// on; every other kernel has the defaults.

#include <hostcuda/function_attributes.hpp>

#include <map>
#include <mutex>
#include <new>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// Answers queries about a kernel and stores its settings in one mutex-guarded map keyed by the
// kernel's address. A setter checks the context and kernel, then the value, and only then writes
// through change. The query takes a copy through settings_of and joins it with the current
// device's properties. Reading a kernel without a record gives a default function_settings.
constexpr int max_dynamic_shared = 48 * 1024;  // what a launch admits

struct function_settings {
  int max_dynamic_shared = detail::max_dynamic_shared;
  int carveout = -1;  // no preference
  cudaFuncCache cache = cudaFuncCachePreferNone;
};

struct function_state {
  std::mutex lock;
  std::map<const void*, function_settings> by_function;
};

// Built on the first call, which the language makes thread-safe for a local static, so a call
// during static initialisation finds it ready.
function_state& functions() {
  static function_state s;
  return s;
}

// Returns a copy, so the caller holds nothing of the map once the lock is released; find, unlike
// operator[], adds no record for a mere query.
function_settings settings_of(const void* func) {
  function_state& s = functions();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.by_function.find(func);
  return it != s.by_function.end() ? it->second : function_settings{};
}

// Runs f on the record with the lock held, so f must not call settings_of or change: the mutex is
// not recursive.
template <class F>
cudaError_t change(const void* func, F&& f) {
  function_state& s = functions();
  std::lock_guard<std::mutex> g(s.lock);
  try {
    // The first change creates the record with its defaults, so setting only the carveout leaves
    // the shared-memory limit at 49152.
    f(s.by_function[func]);
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  return cudaSuccess;
}

// The checks every call here starts with: the context, then a kernel in the table.
cudaError_t check_function(const void* func) {
  if (cudaError_t s = context_status()) return s;
  // find_kernel gives empty invokers for an address it does not know, hence the test of on_shape.
  return func != nullptr && find_kernel(func).on_shape != nullptr ? cudaSuccess : cudaErrorInvalidDeviceFunction;
}

}  // namespace
}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  if (cudaError_t e = hd::check_function(func)) return hd::fail(e);
  if (attr == nullptr) return hd::fail(cudaErrorInvalidValue);
  cudaDeviceProp p{};
  if (cudaError_t e = cudaGetDeviceProperties(&p, hd::current_device())) return e;
  const hd::function_settings s = hd::settings_of(func);
  cudaFuncAttributes a{};
  a.maxThreadsPerBlock = p.maxThreadsPerBlock;
  // Major 8 and minor 6 give 86.
  a.ptxVersion = a.binaryVersion = p.major * 10 + p.minor;
  a.maxDynamicSharedSizeBytes = s.max_dynamic_shared;
  a.preferredShmemCarveout = s.carveout;
  *attr = a;
  return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  if (cudaError_t e = hd::check_function(func)) return hd::fail(e);
  switch (attr) {
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      // Both ends are allowed: 0 and 49152 pass, 49153 is refused.
      if (value < 0 || value > hd::max_dynamic_shared) return hd::fail(cudaErrorInvalidValue);
      return hd::fail(hd::change(func, [&](hd::function_settings& s) { s.max_dynamic_shared = value; }));
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      // Besides the percentages 0 to 100, -1 is accepted and brings back the default of no
      // preference.
      if (value < -1 || value > 100) return hd::fail(cudaErrorInvalidValue);
      return hd::fail(hd::change(func, [&](hd::function_settings& s) { s.carveout = value; }));
    // Known attributes, refused whatever the value; an unknown one gets cudaErrorInvalidValue
    // instead.
    case cudaFuncAttributeClusterDimMustBeSet:
    case cudaFuncAttributeRequiredClusterWidth:
    case cudaFuncAttributeRequiredClusterHeight:
    case cudaFuncAttributeRequiredClusterDepth:
    case cudaFuncAttributeNonPortableClusterSizeAllowed:
    case cudaFuncAttributeClusterSchedulingPolicyPreference: return hd::fail(cudaErrorNotSupported);
    default: return hd::fail(cudaErrorInvalidValue);
  }
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  if (cudaError_t e = hd::check_function(func)) return hd::fail(e);
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
    return hd::fail(cudaErrorInvalidValue);
  return hd::fail(hd::change(func, [&](hd::function_settings& s) { s.cache = cacheConfig; }));
}
