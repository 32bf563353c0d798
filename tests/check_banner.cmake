# SPDX-License-Identifier: Apache-2.0
# Runs the test program and checks that it prints exactly its banner and exits 0.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}")
endif()
if(NOT out STREQUAL "RUDURAVU3: Cuda Library Tests.\n")
  message(FATAL_ERROR "unexpected output: [${out}]")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected error output: [${err}]")
endif()
