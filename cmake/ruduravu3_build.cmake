# SPDX-License-Identifier: Apache-2.0
# Per-target build settings shared by the library, the programs and the tests.
include(${CMAKE_CURRENT_LIST_DIR}/ruduravu3_target_cuda_sources.cmake)
set_property(GLOBAL PROPERTY RUDURAVU3_BACKEND ${RUDURAVU3_BACKEND})
set_property(GLOBAL PROPERTY RUDURAVU3_HOSTCUDA_CC ${PROJECT_BINARY_DIR}/bin/hostcuda-cc)
# Touched each time the translator or the pass is built here (ruduravu3_touch_pipeline_stamp).
set(RUDURAVU3_PIPELINE_TOOLS_STAMP ${PROJECT_BINARY_DIR}/hostcuda/pipeline_tools.stamp)
if(NOT EXISTS ${RUDURAVU3_PIPELINE_TOOLS_STAMP})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/hostcuda)
  file(TOUCH ${RUDURAVU3_PIPELINE_TOOLS_STAMP})
endif()
set_property(GLOBAL PROPERTY RUDURAVU3_PIPELINE_TOOLS_STAMP ${RUDURAVU3_PIPELINE_TOOLS_STAMP})
function(ruduravu3_touch_pipeline_stamp tool)
  add_custom_command(TARGET ${tool} POST_BUILD COMMAND ${CMAKE_COMMAND} -E touch ${RUDURAVU3_PIPELINE_TOOLS_STAMP} VERBATIM)
endfunction()

# Library sources are .cu files: nvcc compiles them as CUDA in the cuda backend,
# g++ as C++ in the host backend. Host code always rounds every operation separately.
function(ruduravu3_cuda_sources target)
  ruduravu3_target_cuda_sources(${target} ${ARGN})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off,-Wall,-Wextra>)
endfunction()
