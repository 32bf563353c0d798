# SPDX-License-Identifier: Apache-2.0
# Editing a header that a CUDA source includes rebuilds the source: writes a new value into
# HEADER, builds TARGET in the build tree BUILD and expects PROGRAM to print it.
# Run as: cmake -DHEADER=<file> -DBUILD=<dir> -DTARGET=<target> -DPROGRAM=<file> -P
string(RANDOM LENGTH 6 ALPHABET 123456789 value)
file(WRITE "${HEADER}" "#define PROBE_VALUE ${value}\n")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD}" --target ${TARGET} RESULT_VARIABLE status OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the rebuild failed:\n${log}")
endif()
execute_process(COMMAND "${PROGRAM}" OUTPUT_VARIABLE out)
if(NOT out MATCHES "probe ${value}\n")
  message(FATAL_ERROR "after the header changed to ${value} the program printed: ${out}")
endif()
