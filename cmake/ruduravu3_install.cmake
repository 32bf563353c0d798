# Installs the library, its headers and a CMake package: find_package(ruduravu3 CONFIG)
# gives ruduravu3::ruduravu3 with its include paths, backend definition and dependencies,
# and the function ruduravu3_target_cuda_sources for the users' own .cu files.
include(CMakePackageConfigHelpers)

install(TARGETS ruduravu3 EXPORT ruduravu3Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ruduravu3 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(RUDURAVU3_BACKEND STREQUAL "host")
  install(DIRECTORY hostcuda/include/hostcuda DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_BINARY_DIR}/hostcuda_absent/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostcuda/absent)
endif()
install(TARGETS ruduravu3_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ruduravu3)
install(EXPORT ruduravu3Targets NAMESPACE ruduravu3:: DESTINATION ${config_dir})
configure_package_config_file(cmake/ruduravu3Config.cmake.in
  ${PROJECT_BINARY_DIR}/ruduravu3Config.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ruduravu3ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ruduravu3Config.cmake ${PROJECT_BINARY_DIR}/ruduravu3ConfigVersion.cmake
  cmake/ruduravu3_target_cuda_sources.cmake DESTINATION ${config_dir})
include(${CMAKE_CURRENT_LIST_DIR}/ruduravu3_pkgconfig.cmake)
