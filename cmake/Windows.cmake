# What the 32-bit Windows build adds to the common one (see
# cmake/mingw-w64-i686.cmake): the dependencies are static archives, the
# libraries are DLLs named as hosts load them, and the programs land beside
# them so that the system finds the DLLs.

# The static archives of libxml2 and libzip declare their functions for
# export unless told that they are linked in.
set_property(TARGET LibXml2::LibXml2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
# CMake's link order may put libzip's archive after zlib's: zlib closes
# every link line too.
foreach(language C CXX)
  set(CMAKE_${language}_STANDARD_LIBRARIES "\"${ZLIB_LIBRARY}\" ${CMAKE_${language}_STANDARD_LIBRARIES}")
endforeach()
# What the static archives take from the system.
set(ZOR_SYSTEM_LIBRARIES ws2_32 iphlpapi crypt32 bcrypt advapi32 user32)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ZOR_SYSTEM_LIBRARIES})

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# zor.dll and sealwrap.dll with the import library libNAME.dll.a for MinGW
# and NAME.def (the exports, for other toolchains' import librarians).
function(zor_windows_library target)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX lib)
  target_link_options(${target} PRIVATE -Wl,--no-undefined
    -Wl,--output-def,${PROJECT_BINARY_DIR}/bin/${target}.def)
endfunction()

# Programs of the build run under wine, in a prefix of the build tree.
set(ZOR_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh ${ZOR_WINE_PREFIX})
