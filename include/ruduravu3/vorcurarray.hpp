// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// curarray<T>: a ragged array (a fixed number of sub-arrays of individual sizes) kept
/// in host buffers and in device buffers on one device, with explicit push and pull.

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcuarray.hpp>

namespace dudezoz {

template <class T>
struct curarray;

/// Releases the device side of *q and keeps the host side (defined below).
template <class T>
int curarray_device_delete(curarray<T>* q);

/// A ragged array of T; its operations are provided for int, float and double.
///
/// Kernels receive `devptr`, the device header: a byte image of a curarray<T> whose
/// `sizes` and `devarrays` are device arrays (the device side's sizes and buffer
/// addresses) and whose `devptr` and `hostarrays` are null. The addresses of those two
/// device arrays live only in the header.
///
/// Copying and assignment are deleted: the object owns its host arrays and its device
/// side, so a copy would lead to a double release.
///
/// \code
/// dudezoz::curarray<int>* rows = dudezoz::curarray_new<int>(3);  // three empty sub-arrays
/// dudezoz::curarray_resize_array(rows, 1, 10);                  // sub-array 1: ten zeros
/// rows->hostarrays[1][0] = 42;
/// dudezoz::curarray_device_new(rows);                           // the device side
/// dudezoz::curarray_push(rows);                                 // host elements to the device
/// // a kernel takes rows->devptr and reads devptr->sizes[r] and devptr->devarrays[r][j]
/// dudezoz::vorcu_launch(rows_kf, 1, 32, rows->devptr);
/// dudezoz::curarray_pull(rows);                                 // device elements back
/// delete rows;                                                  // both sides released
/// \endcode
template <class T>
struct curarray {
  static_assert(vorcu_array_element<T>, "curarray<T> is provided for int, float and double elements");

  /// Ordinal of the device that holds the device side; -1 when there is none.
  int device;
  /// Device address of the device header; null when there is no device side.
  curarray<T>* devptr;
  /// Number of sub-arrays; fixed while a device side exists.
  int Narrays;
  /// Host array of Narrays element counts.
  int* sizes;
  /// Host array of Narrays host buffer addresses (null: no host buffer).
  T** hostarrays;
  /// Host array of Narrays device buffer addresses (null: no device buffer).
  T** devarrays;
  /// Host array of Narrays flags: true where the last push could not bring the host's
  /// elements to the device, whose copy is then older; a pull leaves those on the host.
  bool* unsent;

  /// An empty object without a device side.
  VORCU_HD curarray()
      : device(-1), devptr(nullptr), Narrays(0), sizes(nullptr), hostarrays(nullptr), devarrays(nullptr), unsent(nullptr) {}

  /// On the host: releases the device side, then every host buffer and the three
  /// arrays. In device code (a header image) it releases nothing: it only resets the
  /// fields, since a device header owns none of the memory it points to.
  VORCU_HD ~curarray() {
#if VORCU_DEVICE_PASS
    reset_fields();
#else
    // A device side whose header could not be read is kept by the delete; the object is
    // about to go, so one more attempt covers a passing failure.
    if (curarray_device_delete(this) < 0) curarray_device_delete(this);
    for (int i = 0; sizes != nullptr && hostarrays != nullptr && devarrays != nullptr && i < Narrays; ++i) {
      delete[] hostarrays[i];
      hostarrays[i] = nullptr;
      devarrays[i] = nullptr;
      sizes[i] = 0;
    }
    delete[] sizes;
    delete[] hostarrays;
    delete[] devarrays;
    delete[] unsent;
    reset_fields();
#endif
  }

  curarray(const curarray&) = delete;
  curarray& operator=(const curarray&) = delete;

  /// Back to the default-constructed field values, releasing nothing.
  VORCU_HD void reset_fields() {
    device = -1;
    devptr = nullptr;
    Narrays = 0;
    sizes = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    unsent = nullptr;
  }
};

/// A new host object with n empty sub-arrays on the current device, without a device
/// side; null when n is negative or the memory cannot be allocated.
template <class T>
curarray<T>* curarray_new(int n);

/// Builds the device side from the host side on the current device, replacing any
/// existing one. Every step is checked: when one fails, everything allocated is
/// released and the object is left without a device side (`device` -1, `devptr` and
/// every `devarrays` entry null) with the runtime's error pending for the caller; an
/// existing device side whose header cannot be read is kept as it is.
template <class T>
void curarray_device_new(curarray<T>* q);

/// Resizes the host buffer of sub-array `index` to `size` elements, keeping the
/// leading elements and zero-filling the rest; size 0 removes the host buffer. An
/// index outside the array, a negative size, an unchanged size or a failed allocation
/// changes nothing. The device side follows at the next push.
template <class T>
void curarray_resize_array(curarray<T>* q, int index, int size);

/// Makes the device side equal to the host side, reallocating only the sub-arrays
/// whose size or recorded device address changed (and those whose earlier allocation
/// failed), on the object's device (the caller's current device is restored). Reports a
/// pending runtime error with "curarray_push cuda error:". Returns 1 on success; 0 when
/// there is nothing to do (null object, or no device side: nothing is called, build one
/// with curarray_device_new); -1 when a runtime error was reported, the host scratch
/// arrays could not be allocated, or the device side holds another number of
/// sub-arrays than the object (the device arrays are then left alone). A sub-array
/// whose new buffer fits on the device only without its old one gets it once the old
/// one is freed. After -1 the device side is still whole: every size it records has a
/// buffer of that size (a sub-array that could not be given a new buffer keeps its old
/// one and its old size), no buffer is lost, the host side is unchanged, the sub-arrays
/// whose elements did not reach the device are marked in `unsent`, and the next push
/// completes the work.
template <class T>
int curarray_push(curarray<T>* q);

/// Makes the host side equal to the device side on the object's device (the caller's
/// current device is restored), reporting runtime errors at each stage with "dbg1",
/// "dbg2", "dbg3" and "<index> dbg <size>". Writes nothing to the device. Returns as
/// curarray_push. When the device's tables cannot be read the host side is left as it
/// is; a sub-array whose elements cannot be brought over keeps its host size and
/// elements, and so does one that the last push could not send (marked in `unsent`),
/// whose host elements are newer than the device's; either makes the result -1.
template <class T>
int curarray_pull(curarray<T>* q);

/// Releases the device side (buffers, device arrays, header) on the object's device
/// (the caller's current device is restored) and keeps the host side; afterwards
/// `device` is -1, `devptr` and every `devarrays` entry null. Returns 1; 0 when there
/// is no device side (nothing is called); -1 when the header could not be read: the
/// addresses of the two device arrays are only there, so the device side is then kept
/// whole for a later call to release.
template <class T>
int curarray_device_delete(curarray<T>* q);

/// Test kernel: thread-strided over the sub-arrays, sets element j of each to j.
/// \ingroup self_tests
VORCU_KERNEL void test_vorcurarray1_kf1(curarray<int>* header);

/// Self-test: 100 sub-arrays resized, pushed, pulled, filled by test_vorcurarray1_kf1
/// and pulled again, printing the first five sizes twice and every pending error.
/// \ingroup self_tests
void test_vorcurarray1();

}  // namespace dudezoz
