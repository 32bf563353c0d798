# SPDX-License-Identifier: Apache-2.0
# Per-target build settings shared by the library, the programs and the tests.
include(${CMAKE_CURRENT_LIST_DIR}/ruduravu3_target_cuda_sources.cmake)
set_property(GLOBAL PROPERTY RUDURAVU3_BACKEND ${RUDURAVU3_BACKEND})
set_property(GLOBAL PROPERTY RUDURAVU3_HOSTCUDA_CC ${PROJECT_BINARY_DIR}/bin/hostcuda-cc)

# Library sources are .cu files: nvcc compiles them as CUDA in the cuda backend,
# g++ as C++ in the host backend. Host code always rounds every operation separately.
function(ruduravu3_cuda_sources target)
  ruduravu3_target_cuda_sources(${target} ${ARGN})
  if(RUDURAVU3_BACKEND STREQUAL "host")
    add_dependencies(${target} hostcuda_translate)  # which hostcuda-cc runs on each CUDA source
    if(RUDURAVU3_FISSION_FOUND)
      add_dependencies(${target} hostcuda_fission)  # the pass clang runs on them
    endif()
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off,-Wall,-Wextra>)
endfunction()
