# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND (a list) and passes when it fails with exactly one line of error that
# contains EXPECT: a refusal must say what is wrong once, not bury it under follow-on errors.
# Run as: cmake "-DCOMMAND=<command;args...>" "-DEXPECT=<text>" -P expect_one_error.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
string(REGEX MATCHALL "(^|\n)[^\n]*error[^\n]*" lines "${text}")
# Source excerpts that gcc prints under an error repeat its line: count the reports only.
list(FILTER lines INCLUDE REGEX "error:|error ")
list(FILTER lines EXCLUDE REGEX "^\n? *[0-9]* \\|")
list(LENGTH lines count)
string(FIND "${text}" "${EXPECT}" found)
if(status EQUAL 0 OR NOT count EQUAL 1 OR found EQUAL -1)
  message(FATAL_ERROR "expected one error line with \"${EXPECT}\", got status ${status} and ${count}:\n${text}")
endif()
