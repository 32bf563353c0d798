# SPDX-License-Identifier: Apache-2.0
# hostcuda_absent_headers(<dir>): writes into <dir> a stand-in for every CUDA toolkit header
# name that hostcuda/include/hostcuda/compat/ lacks. The directory goes on the include path
# right after compat/, so that a program including such a header (cublas_v2.h, say) stops at
# once with one line naming it, instead of picking up the toolkit's header from the default
# include path and failing on redefinitions of the runtime's types.
function(hostcuda_absent_headers dir)
  set(compat "${PROJECT_SOURCE_DIR}/hostcuda/include/hostcuda/compat")
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/hostcuda_toolkit_header_names.txt" names REGEX "^[^#]")
  foreach(name IN LISTS names)
    if(NOT EXISTS "${compat}/${name}")
      # An include of a file that cannot exist: the one fatal error that stops the
      # compiler here, with the header's name and the reason in its text.
      file(CONFIGURE OUTPUT "${dir}/${name}" CONTENT
        "#include <${name}: a CUDA toolkit header that the ruduravu3 host backend does not provide>\n")
    endif()
  endforeach()
endfunction()
