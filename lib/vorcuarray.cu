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
  if (*mirror == nullptr) return _device_send_overwrite(mirror);
  mirror_header<T> header;
  header.read(*mirror);  // a failed read leaves an empty image, which forces a rebuild
  if (header.image.length == length) return _device_send_copy(*mirror);
  return _device_send_overwrite(mirror);
}

template <class T>
int cuarray<T>::_device_send_copy(cuarray<T>* mirror) const {
  // Only a mirror of exactly this length is refilled: a longer copy would run past
  // the mirror's device buffer.
  if (mirror == nullptr) return -1;
  mirror_header<T> header;
  if (!header.read(mirror) || header.image.length != length) return -1;
  const cudaError_t copied = cudaMemcpy(header.image.data, data, bytes_of<T>(length), cudaMemcpyHostToDevice);
  return copied == cudaSuccess ? 1 : -1;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** mirror) const {
  device_free(mirror);
  mirror_header<T> header;
  const bool has_buffer = length >= 0 && data != nullptr;
  cuarray<T>* object = nullptr;
  if (cudaMalloc(&object, sizeof(cuarray<T>)) != cudaSuccess) return has_buffer ? -1 : -4;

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
  if (*mirror == nullptr) return;
  mirror_header<T> header;
  header.read(*mirror);
  cudaFree(header.image.data);  // null (also after a failed read) is a harmless no-op
  cudaFree(*mirror);
  *mirror = nullptr;
}

template class cuarray<float>;
template class cuarray<int>;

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
  if (launch) cudaMemcpy(&result, device_result, sizeof(float), cudaMemcpyDeviceToHost);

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
