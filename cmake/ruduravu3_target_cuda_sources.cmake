# SPDX-License-Identifier: Apache-2.0
# ruduravu3_target_cuda_sources(<target> <file.cu>...): adds CUDA sources to a target so
# that they build unchanged on the backend the library was built for. Host backend: each
# file is preprocessed with the target's flags as nvcc's host pass sees a .cu file,
# translated into host C++ (kernel launches, shared memory) and compiled by the host
# compiler; hostcuda-cc does this as the target's compiler launcher, and the preprocessing
# writes the dependencies on included headers. CUDA backend: they are CUDA for nvcc, in
# C++17, with the shared CUDA runtime the library links; the library's device functions are
# inline in its headers, so no separable compilation is needed. Installed with the package
# and used by the library's own build.

define_property(GLOBAL PROPERTY RUDURAVU3_BACKEND
  BRIEF_DOCS "Backend the ruduravu3 library was built for: host or cuda")
define_property(GLOBAL PROPERTY RUDURAVU3_HOSTCUDA_CC
  BRIEF_DOCS "The host backend's hostcuda-cc, which compiles CUDA sources for the host compiler")

function(ruduravu3_target_cuda_sources target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ruduravu3_target_cuda_sources: ${target} is not a target")
  endif()
  get_property(backend GLOBAL PROPERTY RUDURAVU3_BACKEND)
  if(backend STREQUAL "host")
    # The launcher compiles the sources marked HOSTCUDA_CUDA_SOURCE through the CUDA
    # pipeline and the target's other sources unchanged; a launcher already set runs inside.
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS HOSTCUDA_CUDA_SOURCE)
    get_property(hostcuda_cc GLOBAL PROPERTY RUDURAVU3_HOSTCUDA_CC)
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(NOT launcher)
      set(launcher "")
    endif()
    list(REMOVE_ITEM launcher ${hostcuda_cc} --launch)
    set(launcher ${hostcuda_cc} --launch ${launcher})
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    # In the tree that builds the pipeline's tools, they are built first, and a changed
    # driver, translator or pass (each touches the stamp when built) recompiles what they made.
    get_property(tools_stamp GLOBAL PROPERTY RUDURAVU3_PIPELINE_TOOLS_STAMP)
    if(tools_stamp)
      add_dependencies(${target} hostcuda_translate)
      get_property(fission GLOBAL PROPERTY RUDURAVU3_FISSION_FOUND)
      if(fission)
        add_dependencies(${target} hostcuda_fission)
      endif()
      set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${hostcuda_cc} ${tools_stamp})
    endif()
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
