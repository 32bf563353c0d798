// SPDX-License-Identifier: Apache-2.0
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
  // Writes the header of q's device side to `header`: q's device and count, the device
  // arrays already recorded in this image, no host addresses.
  bool write_for(const curarray<T>* q, curarray<T>* header) {
    image.device = q->device;
    image.devptr = nullptr;
    image.Narrays = q->Narrays;
    image.hostarrays = nullptr;
    image.unsent = nullptr;
    return cudaMemcpy(header, &image, sizeof image, cudaMemcpyHostToDevice) == cudaSuccess;
  }
};

template <class E>
std::size_t bytes_of(int count) {
  return static_cast<std::size_t>(count) * sizeof(E);
}

template <class E>
bool copy(E* to, const E* from, int count, cudaMemcpyKind kind) {
  return cudaMemcpy(to, from, bytes_of<E>(count), kind) == cudaSuccess;
}

// A zero-initialised host scratch array from the non-throwing array new.
template <class E>
struct scratch {
  E* at;
  explicit scratch(int n) : at(new (std::nothrow) E[n]()) {}
  ~scratch() { delete[] at; }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
};

// Host copies of the device side's buffer addresses and sizes.
template <class T>
struct device_tables {
  scratch<T*> addresses;
  scratch<int> sizes;

  explicit device_tables(int n) : addresses(n), sizes(n) {}
  bool allocated() const { return addresses.at != nullptr && sizes.at != nullptr; }
  bool read(const curarray<T>& header, int n) {
    return copy(addresses.at, header.devarrays, n, cudaMemcpyDeviceToHost) &&
           copy(sizes.at, header.sizes, n, cudaMemcpyDeviceToHost);
  }
};

// Sets every unsent flag of q.
template <class T>
void mark_unsent(curarray<T>* q, bool unsent) {
  std::fill_n(q->unsent, std::max(q->Narrays, 0), unsent);
}

// Builds q's device side on the current device. Every step is checked: on a failure
// everything allocated so far is released and q is left without a device side, since
// a header or table that was never written must not be used or released later.
template <class T>
bool build_device_side(curarray<T>* q) {
  const int n = q->Narrays;
  header_image<T> h;
  curarray<T>* header = nullptr;
  bool built = cudaMalloc(&header, sizeof(curarray<T>)) == cudaSuccess &&
               cudaMalloc(&h.image.sizes, bytes_of<int>(n)) == cudaSuccess &&
               cudaMalloc(&h.image.devarrays, bytes_of<T*>(n)) == cudaSuccess;
  for (int i = 0; i < n; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
    if (built && q->sizes[i] > 0) {
      built = cudaMalloc(&q->devarrays[i], bytes_of<T>(q->sizes[i])) == cudaSuccess &&
              copy(q->devarrays[i], q->hostarrays[i], q->sizes[i], cudaMemcpyHostToDevice);
    }
  }
  built = built && copy(h.image.sizes, q->sizes, n, cudaMemcpyHostToDevice) &&
          copy(h.image.devarrays, q->devarrays, n, cudaMemcpyHostToDevice) && h.write_for(q, header);
  mark_unsent(q, false);  // the device side matches the host's, or there is none
  if (built) {
    q->devptr = header;
    return true;
  }
  for (int i = 0; i < n; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
  }
  cudaFree(h.image.devarrays);
  cudaFree(h.image.sizes);
  cudaFree(header);
  q->device = -1;
  return false;
}

// True when a buffer of `wanted` bytes does not fit on the current device beside one of
// `held` bytes, but would once that one is freed.
bool fits_only_after_freeing(std::size_t held, std::size_t wanted) {
  std::size_t free = 0, total = 0;
  if (cudaMemGetInfo(&free, &total) != cudaSuccess) return false;
  return free < wanted && wanted - free <= held;
}

// What a push does with one sub-array's device buffer.
enum class push_plan : unsigned char {
  keep,     // same size and address: only the elements are copied
  replace,  // a new buffer (or none, for size 0) replaces the old one
  retain,   // no new buffer could be had: the old one stays, with its old size
  later,    // the new buffer fits only once the old one is freed
};

// The work of curarray_push on the object's device; false when a step failed. New
// buffers are allocated before the old ones are released, and the device tables are
// rewritten in steps (replaced sub-arrays at size 0, then the new addresses, then the
// new sizes), so that whichever step fails, every size and address the device holds is
// safe to use and every live buffer is recorded there for the next push. A sub-array
// whose new buffer fits only without the old one gets it once the old one is freed; one
// that cannot be given a buffer keeps its old one. Every sub-array whose host elements
// did not reach the device stays marked unsent, so that a pull keeps the host's elements.
template <class T>
bool push_device_side(curarray<T>* q) {
  const int n = q->Narrays;
  mark_unsent(q, true);  // until its elements reach the device
  header_image<T> h;
  // A device side of another count has arrays of another length: leave them alone.
  if (!h.read(q->devptr) || h.image.Narrays != n) return false;
  device_tables<T> dev(n);
  scratch<int> published(n);
  scratch<push_plan> plan(n);
  if (!dev.allocated() || published.at == nullptr || plan.at == nullptr || !dev.read(h.image, n)) return false;

  bool replacing = false;
  bool later = false;
  for (int i = 0; i < n; ++i) {
    const int size = std::max(q->sizes[i], 0);
    T* const old = dev.addresses.at[i];
    // A sub-array whose allocation failed in an earlier push differs here and is tried again.
    if (size == dev.sizes.at[i] && q->devarrays[i] == old) {
      plan.at[i] = push_plan::keep;
      published.at[i] = size;
      continue;
    }
    replacing = true;
    plan.at[i] = push_plan::replace;
    published.at[i] = 0;
    q->devarrays[i] = nullptr;
    if (size == 0) continue;
    const cudaError_t pending = cudaPeekAtLastError();
    if (cudaMalloc(&q->devarrays[i], bytes_of<T>(size)) == cudaSuccess) continue;
    q->devarrays[i] = nullptr;
    if (old != nullptr && fits_only_after_freeing(bytes_of<T>(dev.sizes.at[i]), bytes_of<T>(size))) {
      plan.at[i] = push_plan::later;  // not a failure yet
      later = true;
      if (pending == cudaSuccess) cudaGetLastError();
    } else {
      plan.at[i] = push_plan::retain;  // nothing fits: the device keeps what it had
      q->devarrays[i] = old;
      published.at[i] = dev.sizes.at[i];
    }
  }

  const bool addresses_written = (!replacing || copy(h.image.sizes, published.at, n, cudaMemcpyHostToDevice)) &&
                                 copy(h.image.devarrays, q->devarrays, n, cudaMemcpyHostToDevice);
  for (int i = 0; i < n; ++i) {
    if (plan.at[i] != push_plan::replace && plan.at[i] != push_plan::later) continue;
    if (addresses_written) {
      cudaFree(dev.addresses.at[i]);
    } else {  // the device still records the old buffers: drop the new ones
      cudaFree(q->devarrays[i]);
      q->devarrays[i] = dev.addresses.at[i];
    }
  }
  if (!addresses_written) {
    if (replacing) copy(h.image.sizes, dev.sizes.at, n, cudaMemcpyHostToDevice);  // the old sizes, where it can
    return false;
  }

  if (later) {
    bool allocated = false;
    for (int i = 0; i < n; ++i) {
      if (plan.at[i] != push_plan::later) continue;
      const bool got = cudaMalloc(&q->devarrays[i], bytes_of<T>(q->sizes[i])) == cudaSuccess;
      if (!got) q->devarrays[i] = nullptr;  // recorded as size 0 until a later push succeeds
      allocated |= got;
    }
    if (allocated && !copy(h.image.devarrays, q->devarrays, n, cudaMemcpyHostToDevice)) {
      for (int i = 0; i < n; ++i) {
        if (plan.at[i] != push_plan::later) continue;
        cudaFree(q->devarrays[i]);  // the device records none of them
        q->devarrays[i] = nullptr;
      }
    }
  }

  for (int i = 0; i < n; ++i) {
    if (plan.at[i] != push_plan::retain) published.at[i] = q->devarrays[i] != nullptr ? q->sizes[i] : 0;
  }
  if (!copy(h.image.sizes, published.at, n, cudaMemcpyHostToDevice)) return false;
  bool pushed = true;
  for (int i = 0; i < n; ++i) {
    const int size = std::max(q->sizes[i], 0);
    if (published.at[i] == size) {
      q->unsent[i] = size > 0 && !copy(q->devarrays[i], q->hostarrays[i], size, cudaMemcpyHostToDevice);
    }
    pushed &= !q->unsent[i];
  }
  pushed &= h.write_for(q, q->devptr);
  return pushed;
}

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
  q->unsent = new (std::nothrow) bool[n]();
  if (q->sizes == nullptr || q->hostarrays == nullptr || q->devarrays == nullptr || q->unsent == nullptr) {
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
  // A device side that cannot be released is kept, not replaced and lost (see delete).
  if (q->devptr != nullptr && curarray_device_delete(q) < 0) return;
  q->device = current_device();
  build_device_side(q);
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
  const bool pushed = push_device_side(q);
  const bool reported = cuda_errortrap("curarray_push cuda error:") != 0;
  return pushed && !reported ? 1 : -1;
}

template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  device_switch on(q->device);
  bool reported = cuda_errortrap("dbg1") != 0;
  header_image<T> h;
  const bool header_read = h.read(q->devptr);
  device_tables<T> dev(q->Narrays);
  reported |= cuda_errortrap("dbg2") != 0;
  if (!header_read || !dev.allocated() || h.image.Narrays != q->Narrays) return -1;
  const bool tables_read = dev.read(h.image, q->Narrays);
  reported |= cuda_errortrap("dbg3") != 0;
  // Tables that were not read hold null addresses and zero sizes, not the device's.
  if (!tables_read) return -1;

  bool pulled = true;
  for (int i = 0; i < q->Narrays; ++i) {
    const int size = dev.sizes.at[i];
    q->devarrays[i] = dev.addresses.at[i];
    // Elements a failed push did not send are newer on the host than on the device.
    if (q->unsent[i]) {
      pulled = false;
      continue;
    }
    if (size <= 0) {
      delete[] q->hostarrays[i];
      q->hostarrays[i] = nullptr;
      q->sizes[i] = 0;
      continue;
    }
    // A buffer of a new size replaces the old one only once it holds the device's
    // elements, so that a failure keeps the host's elements and size.
    const bool resized = q->sizes[i] != size || q->hostarrays[i] == nullptr;
    T* const target = resized ? new (std::nothrow) T[size] : q->hostarrays[i];
    if (target == nullptr) {
      pulled = false;
      continue;
    }
    const bool copied = copy(target, dev.addresses.at[i], size, cudaMemcpyDeviceToHost);
    pulled &= copied;
    if (resized && copied) {
      delete[] q->hostarrays[i];
      q->hostarrays[i] = target;
      q->sizes[i] = size;
    } else if (resized) {
      delete[] target;
    }
    char label[50];
    std::snprintf(label, sizeof label, "%d dbg %d", i, size);
    reported |= cuda_errortrap(label) != 0;
  }
  return pulled && !reported ? 1 : -1;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  device_switch on(q->device);
  header_image<T> h;
  // The two device arrays are known only to the header: without it the device side is
  // kept whole, so that a later call can still release all of it.
  if (!h.read(q->devptr)) return -1;
  for (int i = 0; i < q->Narrays; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
  }
  cudaFree(h.image.devarrays);
  cudaFree(h.image.sizes);
  cudaFree(q->devptr);
  mark_unsent(q, false);
  q->device = -1;
  q->devptr = nullptr;
  return 1;
}

template curarray<int>* curarray_new<int>(int);
template void curarray_device_new<int>(curarray<int>*);
template void curarray_resize_array<int>(curarray<int>*, int, int);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template curarray<float>* curarray_new<float>(int);
template void curarray_device_new<float>(curarray<float>*);
template void curarray_resize_array<float>(curarray<float>*, int, int);
template int curarray_push<float>(curarray<float>*);
template int curarray_pull<float>(curarray<float>*);
template int curarray_device_delete<float>(curarray<float>*);
template curarray<double>* curarray_new<double>(int);
template void curarray_device_new<double>(curarray<double>*);
template void curarray_resize_array<double>(curarray<double>*, int, int);
template int curarray_push<double>(curarray<double>*);
template int curarray_pull<double>(curarray<double>*);
template int curarray_device_delete<double>(curarray<double>*);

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
