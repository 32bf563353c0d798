// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the registry of live stream or event handles.
//
// A handle is a number that is never given out twice, not an address: a destroyed or
// never-created handle is recognised by its absence from the registry, and nothing
// behind a handle is ever dereferenced.

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "memcheck.hpp"
#include "state.hpp"

namespace hostcuda::detail {

/// A handle value never given out before. One counter serves every registry, so that a
/// stream handle never equals an event handle; values start above the default-stream
/// handles 0, 1 and 2.
inline std::uintptr_t new_handle() {
  static std::atomic<std::uintptr_t> next{0x1000};
  return next.fetch_add(0x10, std::memory_order_relaxed);
}

/// Live handles of one kind and their records; `Record` has the member `int device`.
/// A call given a handle that is not live gets one memcheck line naming the call (the
/// caller's function, by default) and saying whether the handle was destroyed.
template <class Record>
class handle_registry {
 public:
  /// `kind` names the handles in memcheck's lines ("stream", "event").
  explicit handle_registry(const char* kind) : kind_(kind) {}

  /// Registers `r` under a new handle, or returns 0 when memory runs out.
  std::uintptr_t add(const Record& r) {
    std::lock_guard<std::mutex> g(lock_);
    const std::uintptr_t h = new_handle();
    try {
      live_.emplace(h, r);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return h;
  }

  /// The record of a live handle.
  std::optional<Record> find(std::uintptr_t h, const char* call = __builtin_FUNCTION()) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(h);
    if (it == live_.end()) return misused(h, call), std::nullopt;
    return it->second;
  }

  /// Runs `change(record)` on a live handle's record; false when the handle is not live.
  template <class F>
  bool modify(std::uintptr_t h, F&& change, const char* call = __builtin_FUNCTION()) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(h);
    if (it == live_.end()) return misused(h, call), false;
    change(it->second);
    return true;
  }

  /// Forgets a handle; false when it was not live.
  bool remove(std::uintptr_t h, const char* call = __builtin_FUNCTION()) {
    std::lock_guard<std::mutex> g(lock_);
    if (live_.erase(h) == 1) return remembered(h), true;
    return misused(h, call), false;
  }

  /// Forgets every handle of the devices in `r`.
  void remove_devices(device_range r) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (!r.contains(it->second.device)) {
        ++it;
        continue;
      }
      remembered(it->first);
      it = live_.erase(it);
    }
  }

 private:
  // In memcheck mode destroyed handles are kept, so that a later use can say so.
  void remembered(std::uintptr_t h) {
    if (!memcheck_on()) return;
    try {
      destroyed_.insert(h);
    } catch (const std::bad_alloc&) {
      // Out of memory: a later use is reported as of a handle never created.
    }
  }
  void misused(std::uintptr_t h, const char* call) const {
    if (!memcheck_on()) return;
    const std::string what = std::string("the ") + kind_ + " " + hex_address(h) +
                             (destroyed_.count(h) != 0 ? " was destroyed" : " is not a live " + std::string(kind_));
    report_api_misuse(call, cudaErrorInvalidResourceHandle, what);
  }

  const char* kind_;
  std::mutex lock_;
  std::unordered_map<std::uintptr_t, Record> live_;
  std::unordered_set<std::uintptr_t> destroyed_;
};

}  // namespace hostcuda::detail
