# Per-target build settings shared by the library, the programs and the tests.

# Library sources are .cu files: nvcc compiles them as CUDA in the cuda backend,
# g++ as C++ in the host backend. Host code always rounds every operation separately.
function(ruduravu3_cuda_sources target)
  if(RUDURAVU3_BACKEND STREQUAL "host")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off,-Wall,-Wextra>)
endfunction()
