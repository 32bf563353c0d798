// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the live objects of one kind (CUDA arrays, texture objects,
// surface objects). Each belongs to the device current when it was made, and a reset of
// that device deletes it, as a GPU's context reset destroys what the context owned.

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "state.hpp"

namespace hostcuda::detail {

template <class T>
class device_objects {
 public:
  /// Makes a live object from `value`, belonging to `device`; null when there is no memory
  /// for it (the caller reports cudaErrorMemoryAllocation).
  T* add(T value, int device) noexcept {
    std::lock_guard<std::mutex> g(lock_);
    try {
      auto object = std::make_unique<T>(std::move(value));
      live_.emplace(object.get(), device);
      return object.release();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  /// True while `object` is live (made and neither destroyed nor reset away).
  bool contains(const T* object) {
    std::lock_guard<std::mutex> g(lock_);
    return live_.count(object) != 0;
  }

  /// Hands a live object back to its destroyer; null when it is not live.
  std::unique_ptr<T> take(const T* object) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(object);
    if (it == live_.end()) return nullptr;
    live_.erase(it);
    return std::unique_ptr<T>(const_cast<T*>(object));
  }

  /// Deletes the objects of the devices of `r`.
  void release(device_range r) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (!r.contains(it->second)) {
        ++it;
        continue;
      }
      delete it->first;
      it = live_.erase(it);
    }
  }

 private:
  std::mutex lock_;
  std::map<const T*, int> live_;
};

}  // namespace hostcuda::detail
