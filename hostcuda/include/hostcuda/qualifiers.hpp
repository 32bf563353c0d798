#pragma once
/// Host backend: the CUDA function qualifiers. Host code is the only side here, so they
/// are documented stand-ins that expand to nothing.

#define __host__
#define __device__
#define __global__
