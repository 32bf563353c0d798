#pragma once
/// Host backend: streams. Work is issued in order on a stream; the host backend
/// completes it before the issuing call returns.

/// A stream handle; 0 is the default stream.
typedef struct hostcuda_stream* cudaStream_t;

/// The legacy default stream and the per-thread default stream, as the runtime names them.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)
