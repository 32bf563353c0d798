# SPDX-License-Identifier: Apache-2.0
# Fails when a public header on disk is missing from the library's header sets, which
# decide what is installed and what is compiled on its own.
#   cmake -DSOURCE_DIR=<tree> -DBACKEND=<host|cuda> -DHEADER_SETS=<file, one path a line> -P check_header_sets.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${HEADER_SETS}" listed)
set(patterns "${SOURCE_DIR}/include/ruduravu3/*.hpp")
if(BACKEND STREQUAL "host")
  list(APPEND patterns "${SOURCE_DIR}/hostcuda/include/hostcuda/*.hpp" "${SOURCE_DIR}/hostcuda/include/hostcuda/compat/*.h")
endif()
file(GLOB on_disk ${patterns})
set(missing "")
foreach(header IN LISTS on_disk)
  if(NOT header IN_LIST listed)
    list(APPEND missing "${header}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "headers in no header set of ruduravu3 (add them to CMakeLists.txt):\n  ${missing}")
endif()
list(LENGTH on_disk count)
message(STATUS "all ${count} public headers are in a header set")
