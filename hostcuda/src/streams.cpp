// Streams: handles, their devices and the order of the work issued on them.

#include "state.hpp"

namespace hostcuda::detail {

cudaError_t check_stream(cudaStream_t) { return cudaSuccess; }

}  // namespace hostcuda::detail
