// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the make_* constructors of the built-in vector types, one per type,
/// taking the components in order x, y, z, w.

#include <hostcuda/vector_types.hpp>

// The deprecated four-wide types are named here only to construct them; the warning
// belongs to the user code that names them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

/// Vectors of signed chars.
constexpr char1 make_char1(signed char x) { return char1{x}; }
// The braces fill the aggregate in the order it declares its members, so x lands in the first byte
// and y in the second. The result is 2 bytes aligned to 2.
constexpr char2 make_char2(signed char x, signed char y) { return char2{x, y}; }
// Three chars take 3 bytes with alignment 1, so an array of them has a stride of 3 and no padding.
constexpr char3 make_char3(signed char x, signed char y, signed char z) { return char3{x, y, z}; }
// Four chars are aligned to 4 as one unit, unlike char3, which may start at any byte.
constexpr char4 make_char4(signed char x, signed char y, signed char z, signed char w) { return char4{x, y, z, w}; }

/// Vectors of unsigned chars.
constexpr uchar1 make_uchar1(unsigned char x) { return uchar1{x}; }
// Arguments are converted to the component type at the call, before the braces see them: passing
// 300 stores 44, since unsigned char keeps the value modulo 256.
constexpr uchar2 make_uchar2(unsigned char x, unsigned char y) { return uchar2{x, y}; }
constexpr uchar3 make_uchar3(unsigned char x, unsigned char y, unsigned char z) { return uchar3{x, y, z}; }
// Same 4-byte size and alignment as char4, but a separate type with no conversion between the two.
constexpr uchar4 make_uchar4(unsigned char x, unsigned char y, unsigned char z, unsigned char w) {
  return uchar4{x, y, z, w};
}

/// Vectors of shorts.
constexpr short1 make_short1(short x) { return short1{x}; }
constexpr short2 make_short2(short x, short y) { return short2{x, y}; }
// The three-wide types carry no alignas, so this one is 6 bytes aligned to 2, while short4 is 8
// bytes aligned to 8.
constexpr short3 make_short3(short x, short y, short z) { return short3{x, y, z}; }
constexpr short4 make_short4(short x, short y, short z, short w) { return short4{x, y, z, w}; }

/// Vectors of unsigned shorts.
constexpr ushort1 make_ushort1(unsigned short x) { return ushort1{x}; }
constexpr ushort2 make_ushort2(unsigned short x, unsigned short y) { return ushort2{x, y}; }
constexpr ushort3 make_ushort3(unsigned short x, unsigned short y, unsigned short z) { return ushort3{x, y, z}; }
constexpr ushort4 make_ushort4(unsigned short x, unsigned short y, unsigned short z, unsigned short w) {
  return ushort4{x, y, z, w};
}

/// Vectors of ints.
constexpr int1 make_int1(int x) { return int1{x}; }
constexpr int2 make_int2(int x, int y) { return int2{x, y}; }
// 12 bytes aligned to 4: the elements of an int3 array are 12 bytes apart, not 16 as with int4.
constexpr int3 make_int3(int x, int y, int z) { return int3{x, y, z}; }
constexpr int4 make_int4(int x, int y, int z, int w) { return int4{x, y, z, w}; }

/// Vectors of unsigned ints.
constexpr uint1 make_uint1(unsigned int x) { return uint1{x}; }
constexpr uint2 make_uint2(unsigned int x, unsigned int y) { return uint2{x, y}; }
// All three components must be given here, unlike dim3, whose missing extents become 1. The result
// converts implicitly to dim3, so it can be used where a launch shape is expected.
constexpr uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) { return uint3{x, y, z}; }
// A negative argument wraps at the call: -1 is stored as 4294967295 with a 32-bit unsigned int.
constexpr uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) { return uint4{x, y, z, w}; }

/// Vectors of longs.
constexpr long1 make_long1(long x) { return long1{x}; }
// The alignment is twice sizeof(long), so it follows the platform: 16 bytes where a long has 8.
constexpr long2 make_long2(long x, long y) { return long2{x, y}; }
constexpr long3 make_long3(long x, long y, long z) { return long3{x, y, z}; }
// long4 is one of the deprecated names, so this definition has to stay between the diagnostic push
// and pop; outside them this header itself would raise the warning.
constexpr long4 make_long4(long x, long y, long z, long w) { return long4{x, y, z, w}; }
// Same members and 16-byte alignment as long4, but a distinct type, so the result cannot be
// assigned to a long4 variable.
constexpr long4_16a make_long4_16a(long x, long y, long z, long w) { return long4_16a{x, y, z, w}; }
// The 32-byte alignment equals the size with 8-byte longs, so storage for these must start on a
// 32-byte boundary, which 16-byte aligned memory need not do.
constexpr long4_32a make_long4_32a(long x, long y, long z, long w) { return long4_32a{x, y, z, w}; }

/// Vectors of unsigned longs.
constexpr ulong1 make_ulong1(unsigned long x) { return ulong1{x}; }
constexpr ulong2 make_ulong2(unsigned long x, unsigned long y) { return ulong2{x, y}; }
constexpr ulong3 make_ulong3(unsigned long x, unsigned long y, unsigned long z) { return ulong3{x, y, z}; }
// Returns a deprecated type as make_long4 does, and needs the same suppression around it.
constexpr ulong4 make_ulong4(unsigned long x, unsigned long y, unsigned long z, unsigned long w) {
  return ulong4{x, y, z, w};
}
constexpr ulong4_16a make_ulong4_16a(unsigned long x, unsigned long y, unsigned long z, unsigned long w) {
  return ulong4_16a{x, y, z, w};
}
constexpr ulong4_32a make_ulong4_32a(unsigned long x, unsigned long y, unsigned long z, unsigned long w) {
  return ulong4_32a{x, y, z, w};
}

/// Vectors of long longs.
constexpr longlong1 make_longlong1(long long x) { return longlong1{x}; }
constexpr longlong2 make_longlong2(long long x, long long y) { return longlong2{x, y}; }
constexpr longlong3 make_longlong3(long long x, long long y, long long z) { return longlong3{x, y, z}; }
// Also deprecated by name. It is aligned to 16 although it holds 32 bytes, so an element may start
// halfway through a 32-byte block.
constexpr longlong4 make_longlong4(long long x, long long y, long long z, long long w) { return longlong4{x, y, z, w}; }
constexpr longlong4_16a make_longlong4_16a(long long x, long long y, long long z, long long w) {
  return longlong4_16a{x, y, z, w};
}
constexpr longlong4_32a make_longlong4_32a(long long x, long long y, long long z, long long w) {
  return longlong4_32a{x, y, z, w};
}

/// Vectors of unsigned long longs.
constexpr ulonglong1 make_ulonglong1(unsigned long long x) { return ulonglong1{x}; }
constexpr ulonglong2 make_ulonglong2(unsigned long long x, unsigned long long y) { return ulonglong2{x, y}; }
// 24 bytes with the alignment of a single component, so no padding follows z.
constexpr ulonglong3 make_ulonglong3(unsigned long long x, unsigned long long y, unsigned long long z) {
  return ulonglong3{x, y, z};
}
constexpr ulonglong4 make_ulonglong4(unsigned long long x, unsigned long long y, unsigned long long z,
                                     unsigned long long w) {
  return ulonglong4{x, y, z, w};
}
constexpr ulonglong4_16a make_ulonglong4_16a(unsigned long long x, unsigned long long y, unsigned long long z,
                                             unsigned long long w) {
  return ulonglong4_16a{x, y, z, w};
}
// Differs from the _16a form only in the type returned and its alignment of 32; the values and
// their order are the same.
constexpr ulonglong4_32a make_ulonglong4_32a(unsigned long long x, unsigned long long y, unsigned long long z,
                                             unsigned long long w) {
  return ulonglong4_32a{x, y, z, w};
}

/// Vectors of floats.
constexpr float1 make_float1(float x) { return float1{x}; }
constexpr float2 make_float2(float x, float y) { return float2{x, y}; }
// A float3 is 12 bytes aligned to 4, so it cannot stand in for a float4 in a buffer: the second
// element would start at byte 12 instead of 16.
constexpr float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
// Integer arguments become floats at the call and may be rounded: 16777217 is stored as 16777216.
constexpr float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }

/// Vectors of doubles.
constexpr double1 make_double1(double x) { return double1{x}; }
constexpr double2 make_double2(double x, double y) { return double2{x, y}; }
constexpr double3 make_double3(double x, double y, double z) { return double3{x, y, z}; }
// double4 is deprecated by name too, so this line relies on the suppression above.
constexpr double4 make_double4(double x, double y, double z, double w) { return double4{x, y, z, w}; }
constexpr double4_16a make_double4_16a(double x, double y, double z, double w) { return double4_16a{x, y, z, w}; }
constexpr double4_32a make_double4_32a(double x, double y, double z, double w) { return double4_32a{x, y, z, w}; }

#pragma GCC diagnostic pop
