// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the runtime's built-in vector types, with the GPU's sizes and alignments
/// (a float4 is 16 bytes aligned to 16, a float3 12 bytes aligned to 4), so that arrays
/// of them have the same layout as on a GPU. They are plain aggregates without
/// operators, as CUDA declares them: a program's own vector-math header adds those.

// The four-wide vectors of 8-byte elements are deprecated by the runtime in favour of
// the spellings that state their alignment; defining __NV_NO_VECTOR_DEPRECATION_DIAG
// silences that, as it does with nvcc.
#if defined(__NV_NO_VECTOR_DEPRECATION_DIAG)
#define HOSTCUDA_VECTOR_DEPRECATED(replacement)
#else
#define HOSTCUDA_VECTOR_DEPRECATED(replacement) [[deprecated("use " replacement)]]
#endif

/// Vectors of 1 to 4 signed and unsigned chars.
struct char1 { signed char x; };
struct alignas(2) char2 { signed char x, y; };
struct char3 { signed char x, y, z; };
struct alignas(4) char4 { signed char x, y, z, w; };
struct uchar1 { unsigned char x; };
struct alignas(2) uchar2 { unsigned char x, y; };
struct uchar3 { unsigned char x, y, z; };
struct alignas(4) uchar4 { unsigned char x, y, z, w; };

/// Vectors of shorts.
struct short1 { short x; };
struct alignas(4) short2 { short x, y; };
struct short3 { short x, y, z; };
struct alignas(8) short4 { short x, y, z, w; };
struct ushort1 { unsigned short x; };
struct alignas(4) ushort2 { unsigned short x, y; };
struct ushort3 { unsigned short x, y, z; };
struct alignas(8) ushort4 { unsigned short x, y, z, w; };

/// Vectors of ints; uint3 is also the type of the built-in indices.
struct int1 { int x; };
struct alignas(8) int2 { int x, y; };
struct int3 { int x, y, z; };
struct alignas(16) int4 { int x, y, z, w; };
struct uint1 { unsigned int x; };
struct alignas(8) uint2 { unsigned int x, y; };
struct uint3 { unsigned int x, y, z; };
struct alignas(16) uint4 { unsigned int x, y, z, w; };

/// Vectors of longs (8 bytes here); the _16a and _32a forms state their alignment.
struct long1 { long x; };
struct alignas(2 * sizeof(long)) long2 { long x, y; };
struct long3 { long x, y, z; };
struct HOSTCUDA_VECTOR_DEPRECATED("long4_16a or long4_32a") alignas(16) long4 { long x, y, z, w; };
struct alignas(16) long4_16a { long x, y, z, w; };
struct alignas(32) long4_32a { long x, y, z, w; };
struct ulong1 { unsigned long x; };
struct alignas(2 * sizeof(unsigned long)) ulong2 { unsigned long x, y; };
struct ulong3 { unsigned long x, y, z; };
struct HOSTCUDA_VECTOR_DEPRECATED("ulong4_16a or ulong4_32a") alignas(16) ulong4 { unsigned long x, y, z, w; };
struct alignas(16) ulong4_16a { unsigned long x, y, z, w; };
struct alignas(32) ulong4_32a { unsigned long x, y, z, w; };

/// Vectors of long longs.
struct longlong1 { long long x; };
struct alignas(16) longlong2 { long long x, y; };
struct longlong3 { long long x, y, z; };
struct HOSTCUDA_VECTOR_DEPRECATED("longlong4_16a or longlong4_32a") alignas(16) longlong4 { long long x, y, z, w; };
struct alignas(16) longlong4_16a { long long x, y, z, w; };
struct alignas(32) longlong4_32a { long long x, y, z, w; };
struct ulonglong1 { unsigned long long x; };
struct alignas(16) ulonglong2 { unsigned long long x, y; };
struct ulonglong3 { unsigned long long x, y, z; };
struct HOSTCUDA_VECTOR_DEPRECATED("ulonglong4_16a or ulonglong4_32a") alignas(16) ulonglong4 {
  unsigned long long x, y, z, w;
};
struct alignas(16) ulonglong4_16a { unsigned long long x, y, z, w; };
struct alignas(32) ulonglong4_32a { unsigned long long x, y, z, w; };

/// Vectors of floats.
struct float1 { float x; };
struct alignas(8) float2 { float x, y; };
struct float3 { float x, y, z; };
struct alignas(16) float4 { float x, y, z, w; };

/// Vectors of doubles.
struct double1 { double x; };
struct alignas(16) double2 { double x, y; };
struct double3 { double x, y, z; };
struct HOSTCUDA_VECTOR_DEPRECATED("double4_16a or double4_32a") alignas(16) double4 { double x, y, z, w; };
struct alignas(16) double4_16a { double x, y, z, w; };
struct alignas(32) double4_32a { double x, y, z, w; };

#undef HOSTCUDA_VECTOR_DEPRECATED

/// A launch shape: the extents of a grid or a block, 1 where not given. It converts
/// from and to the uint3 of the built-in indices, as on a GPU.
struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};
