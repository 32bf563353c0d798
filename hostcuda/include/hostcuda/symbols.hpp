// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: copies to and from `__constant__` and `__device__` variables, which are
/// ordinary variables of the program here. The symbol's type gives its size, so every
/// copy is range-checked like a copy into an allocation. The C forms, which name a symbol
/// by its address (`const void*`), find its size in a table of symbols by address: in a
/// unit compiled through hostcuda_translate, each `__device__`, `__constant__` and
/// `__managed__` variable defined at namespace scope enters it before main(). Any other
/// address is cudaErrorInvalidSymbol, as on a GPU.

#include <cstddef>
#include <memory>

#include <hostcuda/errors.hpp>
#include <hostcuda/memory.hpp>

namespace hostcuda::detail {

/// Enters the symbol at `address` of `size` bytes in the table of symbols by address;
/// returns true, so that its value can initialise a static flag.
bool add_symbol(const volatile void* address, std::size_t size) noexcept;

/// Copies `count` bytes into (or out of) the symbol at `address` of `size` bytes,
/// starting `offset` bytes into it. The other side is host memory, or an allocation for
/// cudaMemcpyDeviceToDevice.
cudaError_t copy_to_symbol(void* address, std::size_t size, const void* src, std::size_t count, std::size_t offset,
                           cudaMemcpyKind kind);
cudaError_t copy_from_symbol(void* dst, const void* address, std::size_t size, std::size_t count, std::size_t offset,
                             cudaMemcpyKind kind);

/// The address of the symbol at `address` of `size` bytes, recorded so that copies take
/// it as device memory.
cudaError_t symbol_address(void** devPtr, void* address, std::size_t size);
/// Writes a symbol's size, `size`, to `out`.
cudaError_t symbol_size(std::size_t* out, std::size_t size);
/// Checks an Async form's stream and the context before its copy.
cudaError_t check_symbol_stream(cudaStream_t stream);

}  // namespace hostcuda::detail

/// Writes `count` bytes from `src` into `symbol`, `offset` bytes into it.
template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  return hostcuda::detail::copy_to_symbol(const_cast<void*>(static_cast<const void*>(std::addressof(symbol))),
                                          sizeof(T), src, count, offset, kind);
}

/// Reads `count` bytes of `symbol`, from `offset` bytes into it, to `dst`.
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  return hostcuda::detail::copy_from_symbol(dst, std::addressof(symbol), sizeof(T), count, offset, kind);
}

/// The same two copies, issued on `stream` (complete when they return, as all work here).
template <class T>
cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                    cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0) {
  if (cudaError_t e = hostcuda::detail::check_symbol_stream(stream)) return e;
  return cudaMemcpyToSymbol(symbol, src, count, offset, kind);
}
template <class T>
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0) {
  if (cudaError_t e = hostcuda::detail::check_symbol_stream(stream)) return e;
  return cudaMemcpyFromSymbol(dst, symbol, count, offset, kind);
}

/// The address kernels and copies use for `symbol`: the variable's own.
template <class T>
cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
  return hostcuda::detail::symbol_address(devPtr, const_cast<void*>(static_cast<const void*>(std::addressof(symbol))),
                                          sizeof(T));
}
/// The size of `symbol` in bytes.
template <class T>
cudaError_t cudaGetSymbolSize(std::size_t* size, const T&) {
  return hostcuda::detail::symbol_size(size, sizeof(T));
}

extern "C" {
/// The C forms: `symbol` is the variable's address, which must be the start of a symbol
/// in the table of symbols (else cudaErrorInvalidSymbol); otherwise as the forms above.
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice);
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost);
cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                    cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0);
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0);
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol);
cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol);
}
