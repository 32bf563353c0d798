// SPDX-License-Identifier: Apache-2.0
// Copies to and from device and constant variables: checked against the variable's
// size, the other side against the allocation table when it is device memory.

#include <cstring>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// cudaSuccess when [offset, offset + count) lies within a symbol of `size` bytes.
cudaError_t check_range(std::size_t size, std::size_t count, std::size_t offset) {
  if (offset > size || count > size - offset) return cudaErrorInvalidValue;
  return cudaSuccess;
}

}  // namespace

cudaError_t copy_to_symbol(void* address, std::size_t size, const void* src, std::size_t count, std::size_t offset,
                           cudaMemcpyKind kind) {
  if (cudaError_t s = context_status()) return fail(s);
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
    return fail(cudaErrorInvalidMemcpyDirection);
  if (cudaError_t e = check_range(size, count, offset)) return fail(e);
  if (count == 0) return cudaSuccess;
  if (src == nullptr) return fail(cudaErrorInvalidValue);
  void* dst = static_cast<char*>(address) + offset;
  // The symbol is host memory to the copy: a device source is read, and checked, as a
  // device-to-host copy.
  if (kind == cudaMemcpyDeviceToDevice) return cudaMemcpy(dst, src, count, cudaMemcpyDeviceToHost);
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t copy_from_symbol(void* dst, const void* address, std::size_t size, std::size_t count, std::size_t offset,
                             cudaMemcpyKind kind) {
  if (cudaError_t s = context_status()) return fail(s);
  if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
    return fail(cudaErrorInvalidMemcpyDirection);
  if (cudaError_t e = check_range(size, count, offset)) return fail(e);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr) return fail(cudaErrorInvalidValue);
  const void* src = static_cast<const char*>(address) + offset;
  if (kind == cudaMemcpyDeviceToDevice) return cudaMemcpy(dst, src, count, cudaMemcpyHostToDevice);
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t symbol_address(void** devPtr, void* address, std::size_t size) {
  if (cudaError_t s = context_status()) return fail(s);
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  if (cudaError_t e = record_symbol(address, size)) return fail(e);
  *devPtr = address;
  return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* out, std::size_t size) {
  if (cudaError_t s = context_status()) return fail(s);
  if (out == nullptr) return fail(cudaErrorInvalidValue);
  *out = size;
  return cudaSuccess;
}

cudaError_t check_symbol_stream(cudaStream_t stream) {
  if (cudaError_t s = context_status()) return fail(s);
  return fail(check_stream_handle(stream));
}

}  // namespace hostcuda::detail
