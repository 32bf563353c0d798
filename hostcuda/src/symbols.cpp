// SPDX-License-Identifier: Apache-2.0
// Copies to and from device and constant variables: checked against the variable's
// size, the other side against the allocation table when it is device memory. The table
// of symbols by address gives the size to the calls that name a symbol by its address.

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

struct symbol_table {
  std::mutex lock;
  std::unordered_map<const void*, std::size_t> size_at;
};

// Made on first use: units enter their symbols while static objects are initialised.
symbol_table& symbols() {
  static symbol_table t;
  return t;
}

// The size of the symbol that starts at `address`, or 0 for an address that starts none.
std::size_t symbol_at(const void* address) {
  symbol_table& t = symbols();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.size_at.find(address);
  return it != t.size_at.end() ? it->second : 0;
}

// cudaSuccess when [offset, offset + count) lies within a symbol of `size` bytes.
cudaError_t check_range(std::size_t size, std::size_t count, std::size_t offset) {
  if (offset > size || count > size - offset) return cudaErrorInvalidValue;
  return cudaSuccess;
}

}  // namespace

bool add_symbol(const volatile void* address, std::size_t size) noexcept {
  symbol_table& t = symbols();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    t.size_at.emplace(const_cast<const void*>(address), size);
  } catch (const std::bad_alloc&) {
    // Out of memory before main(): the symbol stays unknown to the calls by address.
  }
  return true;
}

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

namespace hd = hostcuda::detail;

namespace {
// The symbol's size, or 0 after recording cudaErrorInvalidSymbol (the context comes first).
std::size_t known_symbol(const void* symbol, cudaError_t* e) {
  *e = hd::context_status();
  const std::size_t size = *e == cudaSuccess ? hd::symbol_at(symbol) : 0;
  if (*e == cudaSuccess && size == 0) *e = cudaErrorInvalidSymbol;
  if (*e != cudaSuccess) hd::fail(*e);
  return size;
}
}  // namespace

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                               cudaMemcpyKind kind) {
  cudaError_t e;
  const std::size_t size = known_symbol(symbol, &e);
  if (size == 0) return e;
  return hd::copy_to_symbol(const_cast<void*>(symbol), size, src, count, offset, kind);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
  cudaError_t e;
  const std::size_t size = known_symbol(symbol, &e);
  if (size == 0) return e;
  return hd::copy_from_symbol(dst, symbol, size, count, offset, kind);
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
  if (cudaError_t e = hd::check_symbol_stream(stream)) return e;
  return cudaMemcpyToSymbol(symbol, src, count, offset, kind);
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
  if (cudaError_t e = hd::check_symbol_stream(stream)) return e;
  return cudaMemcpyFromSymbol(dst, symbol, count, offset, kind);
}

cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) {
  cudaError_t e;
  const std::size_t size = known_symbol(symbol, &e);
  if (size == 0) return e;
  return hd::symbol_address(devPtr, const_cast<void*>(symbol), size);
}

cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) {
  cudaError_t e;
  const std::size_t bytes = known_symbol(symbol, &e);
  if (bytes == 0) return e;
  return hd::symbol_size(size, bytes);
}
