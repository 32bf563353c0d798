# SPDX-License-Identifier: Apache-2.0
# Checks the PTX of the sample kernels (run by CTest on the CUDA backend):
# VALUE_TYPES_PTX must call no function of the library (every one inlines; calls into the
# CUDA math library's own slow paths are listed, not counted); each of HASHES_PTX (the
# hashes compiled with different caller flags) must hold no call and no local memory, and
# all must be the same instructions once the permission to contract (the .rn of a plain
# mul/add/sub, which only matters where the compiler may fuse) is set aside.

function(read_ptx path out)
  file(READ "${path}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_ptx("${VALUE_TYPES_PTX}" ptx)
string(REGEX MATCHALL "call[.a-z]*[ \t]+(\\([^)]*\\),[ \t\n]*)?[A-Za-z_$][A-Za-z0-9_$]*" calls "${ptx}")
set(library_calls 0)
foreach(call IN LISTS calls)
  string(REGEX REPLACE ".*[ \t\n,]([A-Za-z_$][A-Za-z0-9_$]*)$" "\\1" callee "${call}")
  if(callee MATCHES "7dudezoz")
    math(EXPR library_calls "${library_calls} + 1")
    message(STATUS "call into the library: ${callee}")
  else()
    message(STATUS "call into the CUDA math library: ${callee}")
  endif()
endforeach()
list(LENGTH calls all_calls)
message(STATUS "value types: ${library_calls} calls into the library (${all_calls} calls in all)")
if(NOT library_calls EQUAL 0)
  message(FATAL_ERROR "library functions called from a user kernel are not inlined")
endif()

set(reference "")
string(REPLACE "|" ";" HASHES_PTX "${HASHES_PTX}")
foreach(path IN LISTS HASHES_PTX)
  read_ptx("${path}" ptx)
  if(ptx MATCHES "[ \t]call[. \t]")
    message(FATAL_ERROR "${path}: the hashes call a function")
  endif()
  if(ptx MATCHES "__local_depot")
    message(FATAL_ERROR "${path}: the hashes use local memory")
  endif()
  string(REGEX REPLACE "(mul|add|sub)\\.rn\\.f32" "\\1.f32" ptx "${ptx}")
  # Everything from the first kernel entry on: the header names the compilation's flags.
  string(FIND "${ptx}" ".entry" start)
  string(SUBSTRING "${ptx}" ${start} -1 ptx)
  if(reference STREQUAL "")
    set(reference "${ptx}")
    set(reference_path "${path}")
  elseif(NOT ptx STREQUAL reference)
    message(FATAL_ERROR "the hashes compile differently in ${path} and ${reference_path}")
  endif()
endforeach()
list(LENGTH HASHES_PTX variants)
message(STATUS "hashes: no call, no local memory, the same instructions under ${variants} sets of flags")
