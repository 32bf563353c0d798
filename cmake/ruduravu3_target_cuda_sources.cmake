# SPDX-License-Identifier: Apache-2.0
# ruduravu3_target_cuda_sources(<target> <file.cu>...): adds CUDA sources to a target so
# that they build on the backend the library was built for. Host backend: the files are
# C++ for the host compiler (kernels run on the CPU). CUDA backend: they are CUDA for
# nvcc, in C++17, with the shared CUDA runtime the library links; the library's device
# functions are inline in its headers, so no separable compilation is needed. Installed
# with the package and used by the library's own build.

define_property(GLOBAL PROPERTY RUDURAVU3_BACKEND
  BRIEF_DOCS "Backend the ruduravu3 library was built for: host or cuda")

function(ruduravu3_target_cuda_sources target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ruduravu3_target_cuda_sources: ${target} is not a target")
  endif()
  get_property(backend GLOBAL PROPERTY RUDURAVU3_BACKEND)
  if(backend STREQUAL "host")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  elseif(backend STREQUAL "cuda")
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CUDA" IN_LIST languages)
      message(FATAL_ERROR "ruduravu3 was built for the CUDA backend: enable CUDA in this project "
        "(project(... LANGUAGES CXX CUDA) or enable_language(CUDA)) before calling ruduravu3_target_cuda_sources")
    endif()
    set_target_properties(${target} PROPERTIES CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON CUDA_RUNTIME_LIBRARY Shared)
  else()
    message(FATAL_ERROR "ruduravu3_target_cuda_sources: unknown backend '${backend}'")
  endif()
  target_sources(${target} PRIVATE ${ARGN})
endfunction()
