// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcuarray.hpp>

namespace dudezoz {
namespace {

// A host-side image of a mirror's header. It holds device addresses, so it clears
// them before the image's destructor runs: device memory is never released as host
// memory, whichever way the enclosing function returns.
template <class T>
struct mirror_header {
  cuarray<T> image;

  ~mirror_header() {
    image.data = nullptr;
    image.length = 0;
  }

  bool read(const cuarray<T>* mirror) {
    return cudaMemcpy(&image, mirror, sizeof image, cudaMemcpyDeviceToHost) == cudaSuccess;
  }
  bool write(cuarray<T>* mirror) const {
    return cudaMemcpy(mirror, &image, sizeof image, cudaMemcpyHostToDevice) == cudaSuccess;
  }
};

template <class T>
std::size_t bytes_of(int length) {
  return static_cast<std::size_t>(length) * sizeof(T);
}

// Copies `length` elements between a host buffer and the start of a mirror's buffer, in
// the direction `kind`. Refuses (-1) a missing mirror, an unreadable header and a host
// array longer than the mirror, whose copy would run past the mirror's buffer.
template <class T>
int copy_elements(const cuarray<T>* mirror, T* host, int length, cudaMemcpyKind kind) {
  if (mirror == nullptr || length < 0) return -1;
  mirror_header<T> header;
  if (!header.read(mirror) || length > header.image.length) return -1;
  void* to = kind == cudaMemcpyHostToDevice ? static_cast<void*>(header.image.data) : host;
  const void* from = kind == cudaMemcpyHostToDevice ? static_cast<const void*>(host) : header.image.data;
  return cudaMemcpy(to, from, bytes_of<T>(length), kind) == cudaSuccess ? 1 : -1;
}

// Releases the mirror at *mirror, its buffer first. The buffer's address is held only by
// the mirror's header, so a mirror whose header cannot be read is kept rather than
// released without its buffer. True when *mirror is null afterwards.
template <class T>
bool release_mirror(cuarray<T>** mirror) {
  if (*mirror == nullptr) return true;
  mirror_header<T> header;
  if (!header.read(*mirror)) return false;
  cudaFree(header.image.data);  // null for an empty mirror: a harmless no-op
  cudaFree(*mirror);
  *mirror = nullptr;
  return true;
}

}  // namespace

template <class T>
void cuarray<T>::resize(int n) {
  if (n <= 0) {
    delete[] data;
    data = nullptr;
    length = 0;
    return;
  }
  T* fresh = new T[n];
  const int kept = data != nullptr ? std::min(length, n) : 0;
  std::copy(data, data + kept, fresh);
  std::fill(fresh + kept, fresh + n, T(0));
  delete[] data;
  data = fresh;
  length = n;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** mirror) const {
  if (mirror == nullptr || *mirror == nullptr) return _device_send_overwrite(mirror);
  mirror_header<T> header;
  // A header that cannot be read tells nothing of the mirror's length: rebuild.
  if (!header.read(*mirror)) return _device_send_overwrite(mirror);
  if (header.image.length == length) return _device_send_copy(*mirror);
  // Another length: the new mirror is built beside the old one, which is released only
  // once the new one is complete, so that a failure leaves the old mirror whole.
  cuarray<T>* fresh = nullptr;
  const int status = _device_send_overwrite(&fresh);
  if (status != 1) {
    device_free(&fresh);
    return status;
  }
  cudaFree(header.image.data);
  cudaFree(*mirror);
  *mirror = fresh;
  return 1;
}

template <class T>
int cuarray<T>::_device_send_copy(cuarray<T>* mirror) const {
  return copy_elements(mirror, data, length, cudaMemcpyHostToDevice);
}

template <class T>
int cuarray<T>::device_receive(const cuarray<T>* mirror) {
  return copy_elements(mirror, data, length, cudaMemcpyDeviceToHost);
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** mirror) const {
  const bool has_buffer = length >= 0 && data != nullptr;
  const int no_mirror = has_buffer ? -1 : -4;
  if (mirror == nullptr || !release_mirror(mirror)) return no_mirror;
  mirror_header<T> header;
  cuarray<T>* object = nullptr;
  if (cudaMalloc(&object, sizeof(cuarray<T>)) != cudaSuccess) return no_mirror;

  // Until its header is written the object holds no valid addresses, so every failure
  // before that releases it and leaves no mirror behind.
  if (!has_buffer) {
    if (!header.write(object)) {
      cudaFree(object);
      return -4;
    }
    *mirror = object;
    return 1;
  }
  if (cudaMalloc(&header.image.data, bytes_of<T>(length)) != cudaSuccess) {
    cudaFree(object);
    return -2;
  }
  header.image.length = length;
  if (!header.write(object)) {
    cudaFree(header.image.data);
    cudaFree(object);
    return -2;
  }
  *mirror = object;
  if (cudaMemcpy(header.image.data, data, bytes_of<T>(length), cudaMemcpyHostToDevice) != cudaSuccess) return -3;
  return 1;
}

template <class T>
void cuarray<T>::device_free(cuarray<T>** mirror) const {
  if (mirror != nullptr) release_mirror(mirror);
}

template class cuarray<float>;
template class cuarray<int>;
template class cuarray<double>;

VORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* mirror, float* result) {
  *result = 0.0f;
  for (int i = 0; i < mirror->length; ++i) *result += mirror->data[i];
}

float test_cuarray_sum(const cuarray<float>& array) {
  float result = 0.0f;
  cuarray<float>* mirror = nullptr;
  float* device_result = nullptr;
  const bool have_result = cudaMalloc(&device_result, sizeof(float)) == cudaSuccess;

  const int status = array.device_send(&mirror);
  std::printf("error: res=%d\n", status);
  // Without a complete mirror (or a place for the result) the kernel is not launched.
  const bool launch = status == 1 && have_result;
  if (launch) vorcu_launch(test_cuarray_sum_kf, 1, 1, mirror, device_result);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
  if (launch) {
    const cudaError_t copied = cudaMemcpy(&result, device_result, sizeof(float), cudaMemcpyDeviceToHost);
    if (copied != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(copied));
  }

  // device_free keeps a mirror whose header it could not read; this function holds the
  // only pointer to it, so it tries once more before the pointer goes out of scope.
  array.device_free(&mirror);
  array.device_free(&mirror);
  cudaFree(device_result);
  return result;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < q1.length; ++i) q1.data[i] = static_cast<float>(i);
  std::printf("q1.length=%d\n", q1.length);
  std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(q1)));
}

}  // namespace dudezoz
