# Installation, pkg-config and CMake package files, and the release packages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library finds the cipher library installed beside it, and in the build
# tree alike: a run path that is edited at installation gets an empty entry
# in the build tree, which makes the loader search the current directory.
set_target_properties(zor PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS zor EXPORT zorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET sealwrap)
  install(TARGETS sealwrap EXPORT zorTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Relative to the .pc file, so that an unpacked archive works wherever it lies.
file(RELATIVE_PATH ZOR_PC_RELATIVE_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/zor.pc.in ${PROJECT_BINARY_DIR}/zor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT zorTargets NAMESPACE zor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zor)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zorConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zor)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zorConfig.cmake ${PROJECT_BINARY_DIR}/zorConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zor)

set(CPACK_PACKAGE_NAME zor)
set(CPACK_PACKAGE_VENDOR "zor developers")
set(CPACK_PACKAGE_CONTACT "zor developers <zor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Virtual repositories of files for host programs")
if(WIN32)
  # The Windows zip: the DLLs and zor.exe in bin/, the MinGW import library
  # and the .def file (for other toolchains' import librarians) in lib/.
  install(FILES ${PROJECT_BINARY_DIR}/bin/zor.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
include(CPack)
