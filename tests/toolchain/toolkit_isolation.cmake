# SPDX-License-Identifier: Apache-2.0
# Every header name of the CUDA toolkit found in TOOLKIT_DIR (a directory on the compiler's
# default include path, such as /usr/local/include here) either comes from the host
# backend, taking in no file of TOOLKIT_DIR, or stops the compile with one line that names
# it. Run as: cmake -DCXX=<compiler> -DFLAGS=<flags;...> -DTOOLKIT_DIR=<dir> -DWORK=<dir> -P
if(NOT IS_DIRECTORY "${TOOLKIT_DIR}")
  message("no CUDA toolkit headers in ${TOOLKIT_DIR}: nothing to check")
  return()
endif()
file(GLOB_RECURSE headers FOLLOW_SYMLINKS RELATIVE "${TOOLKIT_DIR}" "${TOOLKIT_DIR}/*")
list(FILTER headers EXCLUDE REGEX "^cccl/")  # reached only through an -I of its own
file(MAKE_DIRECTORY "${WORK}")
set(failures "")
set(checked 0)
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${header}" id)
  file(WRITE "${WORK}/${id}.cpp" "#include <${header}>\n")
  execute_process(COMMAND ${CXX} ${FLAGS} -M "${WORK}/${id}.cpp"
    RESULT_VARIABLE status OUTPUT_VARIABLE deps ERROR_VARIABLE errors)
  math(EXPR checked "${checked} + 1")
  if(status EQUAL 0)
    string(FIND "${deps}" "${TOOLKIT_DIR}/" taken)
    if(NOT taken EQUAL -1)
      list(APPEND failures "${header}: the toolkit's own header was taken")
    endif()
  else()
    string(REGEX MATCHALL "error:" lines "${errors}")
    list(LENGTH lines count)
    string(FIND "${errors}" "${header}: a CUDA toolkit header that the ruduravu3 host backend does not provide" named)
    if(NOT count EQUAL 1 OR named EQUAL -1)
      list(APPEND failures "${header}: not one line naming it:\n${errors}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message("${checked} toolkit header names checked")
