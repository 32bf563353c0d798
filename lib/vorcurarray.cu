#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_cudafunctions.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcurarray.hpp>

namespace dudezoz {
namespace {

int current_device() {
  int device = -1;
  cudaGetDevice(&device);
  return device;
}

// Makes a device current for the lifetime of the scope, then restores the caller's
// (when there was one to read).
class device_switch {
 public:
  explicit device_switch(int device) : saved_(current_device()) { cudaSetDevice(device); }
  ~device_switch() {
    if (saved_ >= 0) cudaSetDevice(saved_);
  }
  device_switch(const device_switch&) = delete;
  device_switch& operator=(const device_switch&) = delete;

 private:
  int saved_;
};

// A host-side image of a device header. Its array fields hold device addresses, so
// they are cleared before the image's destructor runs.
template <class T>
struct header_image {
  curarray<T> image;

  ~header_image() { image.reset_fields(); }

  bool read(const curarray<T>* header) {
    return cudaMemcpy(&image, header, sizeof image, cudaMemcpyDeviceToHost) == cudaSuccess;
  }
  // Writes the header of q's device side: q's device and count, the device arrays
  // already recorded in this image, no host addresses.
  void write_for(const curarray<T>* q) {
    image.device = q->device;
    image.devptr = nullptr;
    image.Narrays = q->Narrays;
    image.hostarrays = nullptr;
    cudaMemcpy(q->devptr, &image, sizeof image, cudaMemcpyHostToDevice);
  }
};

template <class E>
std::size_t bytes_of(int count) {
  return static_cast<std::size_t>(count) * sizeof(E);
}

// Host copies of the device side's buffer addresses and sizes, zero-initialised so
// that a failed read leaves null addresses and zero sizes rather than garbage.
template <class T>
struct device_tables {
  T** addresses;
  int* sizes;

  explicit device_tables(int n)
      : addresses(new (std::nothrow) T*[n]()), sizes(new (std::nothrow) int[n]()) {}
  ~device_tables() {
    delete[] addresses;
    delete[] sizes;
  }
  device_tables(const device_tables&) = delete;
  device_tables& operator=(const device_tables&) = delete;

  bool allocated() const { return addresses != nullptr && sizes != nullptr; }
  void read(const curarray<T>& header, int n) {
    cudaMemcpy(addresses, header.devarrays, bytes_of<T*>(n), cudaMemcpyDeviceToHost);
    cudaMemcpy(sizes, header.sizes, bytes_of<int>(n), cudaMemcpyDeviceToHost);
  }
};

}  // namespace

template <class T>
curarray<T>* curarray_new(int n) {
  if (n < 0) return nullptr;
  const int device = current_device();
  curarray<T>* q = new (std::nothrow) curarray<T>();
  if (q == nullptr) return nullptr;
  q->sizes = new (std::nothrow) int[n]();
  q->hostarrays = new (std::nothrow) T*[n]();
  q->devarrays = new (std::nothrow) T*[n]();
  if (q->sizes == nullptr || q->hostarrays == nullptr || q->devarrays == nullptr) {
    delete q;  // releases whichever arrays were obtained
    return nullptr;
  }
  q->device = device;
  q->Narrays = n;
  return q;
}

template <class T>
void curarray_device_new(curarray<T>* q) {
  if (q == nullptr) return;
  if (q->devptr != nullptr) curarray_device_delete(q);
  q->device = current_device();
  // The header comes first, so that everything allocated afterwards is reachable
  // from devptr and released by curarray_device_delete, whatever fails later.
  curarray<T>* header = nullptr;
  if (cudaMalloc(&header, sizeof(curarray<T>)) != cudaSuccess) return;
  q->devptr = header;

  header_image<T> h;
  cudaMalloc(&h.image.sizes, bytes_of<int>(q->Narrays));
  cudaMemcpy(h.image.sizes, q->sizes, bytes_of<int>(q->Narrays), cudaMemcpyHostToDevice);
  for (int i = 0; i < q->Narrays; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
    if (q->sizes[i] > 0) {
      cudaMalloc(&q->devarrays[i], bytes_of<T>(q->sizes[i]));
      cudaMemcpy(q->devarrays[i], q->hostarrays[i], bytes_of<T>(q->sizes[i]), cudaMemcpyHostToDevice);
    }
  }
  cudaMalloc(&h.image.devarrays, bytes_of<T*>(q->Narrays));
  cudaMemcpy(h.image.devarrays, q->devarrays, bytes_of<T*>(q->Narrays), cudaMemcpyHostToDevice);
  h.write_for(q);
}

template <class T>
void curarray_resize_array(curarray<T>* q, int index, int size) {
  if (q == nullptr || index < 0 || index >= q->Narrays || size < 0 || size == q->sizes[index]) return;
  T*& buffer = q->hostarrays[index];
  if (size == 0) {
    delete[] buffer;
    buffer = nullptr;
    q->sizes[index] = 0;
    return;
  }
  T* fresh = new (std::nothrow) T[size];
  if (fresh == nullptr) return;
  const int kept = buffer != nullptr ? std::min(q->sizes[index], size) : 0;
  std::copy(buffer, buffer + kept, fresh);
  std::fill(fresh + kept, fresh + size, T(0));
  delete[] buffer;
  buffer = fresh;
  q->sizes[index] = size;
}

template <class T>
int curarray_push(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  device_switch on(q->device);
  header_image<T> h;
  h.read(q->devptr);
  device_tables<T> dev(q->Narrays);
  // A device side of another count has arrays of another length: leave them alone.
  const bool usable = dev.allocated() && h.image.Narrays == q->Narrays;
  if (usable) {
    dev.read(h.image, q->Narrays);
    for (int i = 0; i < q->Narrays; ++i) {
      const int size = q->sizes[i];
      if (size != dev.sizes[i] || q->devarrays[i] != dev.addresses[i]) {
        cudaFree(dev.addresses[i]);
        q->devarrays[i] = nullptr;
        if (size > 0) cudaMalloc(&q->devarrays[i], bytes_of<T>(size));
      }
      if (size > 0) cudaMemcpy(q->devarrays[i], q->hostarrays[i], bytes_of<T>(size), cudaMemcpyHostToDevice);
    }
    cudaMemcpy(h.image.sizes, q->sizes, bytes_of<int>(q->Narrays), cudaMemcpyHostToDevice);
    cudaMemcpy(h.image.devarrays, q->devarrays, bytes_of<T*>(q->Narrays), cudaMemcpyHostToDevice);
    h.write_for(q);
  }
  const bool reported = cuda_errortrap("curarray_push cuda error:") != 0;
  return usable && !reported ? 1 : -1;
}

template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  device_switch on(q->device);
  bool reported = cuda_errortrap("dbg1") != 0;
  header_image<T> h;
  h.read(q->devptr);
  device_tables<T> dev(q->Narrays);
  reported |= cuda_errortrap("dbg2") != 0;
  if (!dev.allocated() || h.image.Narrays != q->Narrays) return -1;
  dev.read(h.image, q->Narrays);
  reported |= cuda_errortrap("dbg3") != 0;

  for (int i = 0; i < q->Narrays; ++i) {
    const int size = dev.sizes[i];
    q->devarrays[i] = dev.addresses[i];
    if (q->sizes[i] != size) {
      delete[] q->hostarrays[i];
      q->hostarrays[i] = nullptr;
      if (size <= 0) {
        q->sizes[i] = 0;
        continue;
      }
      // On failure the sub-array keeps the device's size with no host buffer.
      q->hostarrays[i] = new (std::nothrow) T[size];
      q->sizes[i] = size;
    }
    if (q->hostarrays[i] != nullptr && q->devarrays[i] != nullptr) {
      cudaMemcpy(q->hostarrays[i], q->devarrays[i], bytes_of<T>(size), cudaMemcpyDeviceToHost);
      char label[50];
      std::snprintf(label, sizeof label, "%d dbg %d", i, q->sizes[i]);
      reported |= cuda_errortrap(label) != 0;
    }
  }
  return reported ? -1 : 1;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  device_switch on(q->device);
  header_image<T> h;
  const bool read = h.read(q->devptr);
  for (int i = 0; i < q->Narrays; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
  }
  cudaFree(h.image.devarrays);
  cudaFree(h.image.sizes);
  cudaFree(q->devptr);
  q->device = -1;
  q->devptr = nullptr;
  return read ? 1 : -1;
}

template curarray<int>* curarray_new<int>(int);
template void curarray_device_new<int>(curarray<int>*);
template void curarray_resize_array<int>(curarray<int>*, int, int);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);

VORCU_KERNEL void test_vorcurarray1_kf1(curarray<int>* header) {
  const int narrays = header->Narrays;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < narrays; i += stride) {
    int* elements = header->devarrays[i];
    for (int j = 0; j < header->sizes[i]; ++j) elements[j] = j;
  }
}

void test_vorcurarray1() {
  std::printf("test_vorcurarray1:\n");
  curarray<int>* q = curarray_new<int>(100);
  if (q == nullptr) return;  // no host memory for the object: nothing to test
  curarray_device_new(q);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

  for (int i = 0; i < 100; ++i) curarray_resize_array(q, i, 5);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->sizes[i]);

  for (int i = 0; i < 100; ++i) {
    curarray_resize_array(q, i, i % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(q);
  curarray_pull(q);
  if (q->devptr != nullptr) vorcu_launch(test_vorcurarray1_kf1, 128, 1, q->devptr);
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->sizes[i]);

  {
    device_switch on(q->device);
    delete q;
  }
  cuda_errortrap("debug: error trap 3");
}

}  // namespace dudezoz
