// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// cuarray<T>: a host array of T that can be mirrored into device memory as a
/// device-resident cuarray<T> whose buffer is a device copy of the elements.

#include <type_traits>

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace dudezoz {

/// The element types the library builds its arrays for: int, float and double.
template <class T>
constexpr bool vorcu_array_element = std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, double>;

/// A host array with an optional device mirror; provided for int, float and double.
///
/// The mirror is a cuarray<T> object in device memory (a byte image of a host-side
/// value) whose `data` is a device buffer of `length` elements. It belongs to whoever
/// holds its device address, the "mirror pointer"; the send and free operations take
/// that pointer's address so that they can replace or clear it.
///
/// Copying and assignment are deleted: the array owns its buffer, and so does every
/// mirror-header image, so a copy would lead to a double release.
///
/// \code
/// dudezoz::cuarray<float> a;
/// a.resize(100);  // 100 zeros
/// for (int i = 0; i < a.length; ++i) a.data[i] = i;
/// dudezoz::cuarray<float>* mirror = nullptr;  // the device copy's address
/// if (a.device_send(&mirror) == 1) {
///   // a kernel takes the mirror: scale_kf(cuarray<float>* m) reads m->length and m->data
///   dudezoz::vorcu_launch(scale_kf, 1, 128, mirror);
///   a.device_receive(mirror);  // the kernel's results back into a
/// }
/// a.device_free(&mirror);
/// \endcode
template <class T>
class cuarray {
  static_assert(vorcu_array_element<T>, "cuarray<T> is provided for int, float and double elements");

 public:
  /// Number of elements; never negative.
  int length;
  /// Element buffer (host memory for a host array, device memory in a mirror), or null.
  T* data;

  /// An empty array: length 0, no buffer.
  VORCU_HD cuarray() : length(0), data(nullptr) {}
  /// Releases the buffer to the heap of the side it runs on.
  VORCU_HD ~cuarray() {
    delete[] data;
    data = nullptr;
    length = 0;
  }
  cuarray(const cuarray&) = delete;
  cuarray& operator=(const cuarray&) = delete;

  /// Resizes to n elements, keeping the leading ones and zero-filling the rest. A
  /// length of 0 or less releases the buffer and leaves an empty array. A failed
  /// allocation throws std::bad_alloc and leaves the array unchanged.
  void resize(int n);

  /// Brings the mirror at *mirror up to date: refills it in place when its length
  /// matches, otherwise (or when its header cannot be read) rebuilds it. Returns the
  /// status of the operation used; a null `mirror` is refused as
  /// _device_send_overwrite refuses it. A mirror of another length is replaced only once
  /// its successor is complete: when a step of building that fails, the old mirror is
  /// kept whole at *mirror and the step's status is returned.
  int device_send(cuarray<T>** mirror) const;

  /// Refills an existing mirror in place: copies this array's `length` elements to the
  /// start of the mirror's buffer; its header and device addresses stay the same.
  /// Returns 1, or -1 when there is no mirror, its header cannot be read, this array is
  /// longer than the mirror (the copy would run past its buffer), or the copy failed
  /// (the mirror is then unchanged in size and address).
  int _device_send_copy(cuarray<T>* mirror) const;

  /// Releases any mirror at *mirror and builds a new one. Returns 1 on success;
  /// -1 the mirror object could not be allocated; -2 the device buffer could not be
  /// allocated or the header could not be written (what was allocated is released);
  /// -3 the elements could not be copied (the header is valid, the contents are not
  /// the array's). For an array without a buffer the mirror has length 0 and no data;
  /// -4 means that mirror could not be allocated or written. Except for 1 and -3,
  /// *mirror is null afterwards, with one exception: when the old mirror's header
  /// cannot be read the old mirror is kept untouched (see device_free) and the result
  /// is -1 (-4 without a buffer). A null `mirror` gives the same result.
  int _device_send_overwrite(cuarray<T>** mirror) const;

  /// Copies the first `length` elements of the mirror's buffer into this array (a
  /// kernel's results, say); the mirror is not changed. Returns 1, or -1 when there is
  /// no mirror, its header cannot be read, this array is longer than the mirror (the
  /// copy would read past its buffer), or the copy failed; on -1 this array keeps its
  /// length and buffer.
  int device_receive(const cuarray<T>* mirror);

  /// Releases the mirror at *mirror (its buffer, then the object) and sets *mirror to
  /// null; does nothing when `mirror` or *mirror is null. When the mirror's header
  /// cannot be read nothing is released and *mirror is kept, so that a later call can
  /// still release the buffer whose address only that header holds.
  void device_free(cuarray<T>** mirror) const;
};

/// Test kernel: sums the mirror's elements in ascending order into *result. Uses no
/// thread index; launched with one block of one thread.
/// \ingroup self_tests
VORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* mirror, float* result);

/// Self-test: mirrors `array` with device_send, prints "error: res=<status>", sums it
/// with test_cuarray_sum_kf (only when the mirror was built) and returns the sum
/// (0 when it could not be computed).
/// \ingroup self_tests
float test_cuarray_sum(const cuarray<float>& array);

/// Self-test: prints the length of a 100-element array 0 .. 99 and its device sum.
/// \ingroup self_tests
void test_cuarray();

}  // namespace dudezoz
