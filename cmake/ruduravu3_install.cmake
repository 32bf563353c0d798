# SPDX-License-Identifier: Apache-2.0
# Installs the library, its headers and a CMake package: find_package(ruduravu3 CONFIG)
# gives ruduravu3::ruduravu3 with its include paths, backend definition and dependencies,
# and the function ruduravu3_target_cuda_sources for the users' own .cu files; and
# ruduravu3.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(ruduravu3_header_sets FILE_SET HEADERS)
if(RUDURAVU3_BACKEND STREQUAL "host")
  list(APPEND ruduravu3_header_sets FILE_SET hostcuda_headers
    FILE_SET hostcuda_compat_headers DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostcuda/compat)
endif()
install(TARGETS ruduravu3 EXPORT ruduravu3Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ${ruduravu3_header_sets})
if(RUDURAVU3_BACKEND STREQUAL "host")
  # The stand-ins for the toolkit's other header names, generated at configure time.
  install(DIRECTORY ${PROJECT_BINARY_DIR}/hostcuda_absent/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostcuda/absent)
endif()
if(RUDURAVU3_INSTALL_BANNER AND TARGET ruduravu3_app)
  install(TARGETS ruduravu3_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ruduravu3)
install(EXPORT ruduravu3Targets NAMESPACE ruduravu3:: DESTINATION ${config_dir})
configure_package_config_file(cmake/ruduravu3Config.cmake.in
  ${PROJECT_BINARY_DIR}/ruduravu3Config.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ruduravu3ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ruduravu3Config.cmake ${PROJECT_BINARY_DIR}/ruduravu3ConfigVersion.cmake
  cmake/ruduravu3_target_cuda_sources.cmake DESTINATION ${config_dir})

# ruduravu3.pc: the backend's flags. The library is a static archive, so what only its own
# code needs goes in Libs.private, which `pkg-config --static` adds.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The prefix is found from the file's own place, so that any install prefix works.
file(RELATIVE_PATH pc_prefix "/${pc_dir}" "/")
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
if(RUDURAVU3_BACKEND STREQUAL "host")
  set(pc_variables "")
  set(pc_cflags "-DRUDURAVU3_HOST_BACKEND -I\${includedir}/hostcuda/compat -I\${includedir}/hostcuda/absent ${OpenMP_CXX_FLAGS}")
  set(pc_libs "${OpenMP_CXX_FLAGS}")
  list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE pc_libs_private)
else()
  # The toolkit has no pkg-config file of its own: its directories are variables here, which
  # `pkg-config --define-variable=cuda_libdir=...` can override.
  list(GET CUDAToolkit_INCLUDE_DIRS 0 cuda_includedir)
  set(pc_variables "cuda_includedir=${cuda_includedir}\ncuda_libdir=${CUDAToolkit_LIBRARY_DIR}\n")
  set(pc_cflags "-I\${cuda_includedir}")
  set(pc_libs "-L\${cuda_libdir} -lcudart")
  set(pc_libs_private "")
endif()
configure_file(cmake/ruduravu3.pc.in ${PROJECT_BINARY_DIR}/ruduravu3.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ruduravu3.pc DESTINATION ${pc_dir})
