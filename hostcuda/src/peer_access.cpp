// SPDX-License-Identifier: Apache-2.0
// Peer access between emulated devices: which device's context has enabled access to
// which peer, and copies between devices. All devices share the host's memory, so
// access is always possible; the record gives the runtime's answers to misuse.

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

struct peer_state {
  std::mutex lock;
  std::set<std::pair<int, int>> enabled;  // {device, peer}: kernels of device may use peer's memory
};

peer_state& peers() {
  static peer_state s;
  return s;
}

cudaError_t check_ordinal(int device) {
  if (cudaError_t s = process_status()) return s;
  if (device_count() == 0) return cudaErrorNoDevice;
  return device >= 0 && device < device_count() ? cudaSuccess : cudaErrorInvalidDevice;
}

// The checks of enabling and disabling: the context, then a peer other than the current device.
cudaError_t check_peer(int peer) {
  if (cudaError_t s = context_status()) return s;
  if (cudaError_t e = check_ordinal(peer)) return e;
  return peer == current_device() ? cudaErrorInvalidDevice : cudaSuccess;
}

cudaError_t copy_peer(void* dst, int dst_device, const void* src, int src_device, std::size_t count,
                      cudaStream_t stream, const char* call) {
  if (cudaError_t s = context_status()) return s;
  if (cudaError_t e = check_ordinal(dst_device)) return e;
  if (cudaError_t e = check_ordinal(src_device)) return e;
  if (cudaError_t e = check_stream_handle(stream)) return e;
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  if (cudaError_t e = check_copy(dst, src, count, cudaMemcpyDeviceToDevice, call)) return e;
  std::memmove(dst, src, count);
  return cudaSuccess;
}

}  // namespace

void release_peer_access(device_range r) {
  peer_state& s = peers();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.enabled.begin(); it != s.enabled.end();)
    it = r.contains(it->first) || r.contains(it->second) ? s.enabled.erase(it) : std::next(it);
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  if (cudaError_t e = hd::check_ordinal(device)) return hd::fail(e);
  if (cudaError_t e = hd::check_ordinal(peerDevice)) return hd::fail(e);
  if (canAccessPeer == nullptr) return hd::fail(cudaErrorInvalidValue);
  *canAccessPeer = device != peerDevice ? 1 : 0;  // a device is not its own peer
  return cudaSuccess;
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  if (cudaError_t e = hd::check_peer(peerDevice)) return hd::fail(e);
  if (flags != 0) return hd::fail(cudaErrorInvalidValue);
  hd::peer_state& s = hd::peers();
  std::lock_guard<std::mutex> g(s.lock);
  try {
    if (!s.enabled.emplace(hd::current_device(), peerDevice).second)
      return hd::fail(cudaErrorPeerAccessAlreadyEnabled);
  } catch (const std::bad_alloc&) {
    return hd::fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  if (cudaError_t e = hd::check_peer(peerDevice)) return hd::fail(e);
  hd::peer_state& s = hd::peers();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.enabled.erase({hd::current_device(), peerDevice}) == 0) return hd::fail(cudaErrorPeerAccessNotEnabled);
  return cudaSuccess;
}

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count) {
  return hd::fail(hd::copy_peer(dst, dstDevice, src, srcDevice, count, nullptr, __func__));
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream) {
  return hd::fail(hd::copy_peer(dst, dstDevice, src, srcDevice, count, stream, __func__));
}
