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
#include <unordered_map>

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
template <class Record>
class handle_registry {
 public:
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
  std::optional<Record> find(std::uintptr_t h) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(h);
    if (it == live_.end()) return std::nullopt;
    return it->second;
  }

  /// Runs `change(record)` on a live handle's record; false when the handle is not live.
  template <class F>
  bool modify(std::uintptr_t h, F&& change) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(h);
    if (it == live_.end()) return false;
    change(it->second);
    return true;
  }

  /// Forgets a handle; false when it was not live.
  bool remove(std::uintptr_t h) {
    std::lock_guard<std::mutex> g(lock_);
    return live_.erase(h) == 1;
  }

  /// Forgets every handle of the devices in `r`.
  void remove_devices(device_range r) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = live_.begin(); it != live_.end();)
      it = r.contains(it->second.device) ? live_.erase(it) : std::next(it);
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::uintptr_t, Record> live_;
};

}  // namespace hostcuda::detail
