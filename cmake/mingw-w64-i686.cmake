# Cross-builds the 32-bit Windows target with Debian's mingw-w64 (POSIX
# threads flavour, which std::thread needs) against the static dependencies
# that scripts/build-mingw-deps.sh builds:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DZOR_MINGW_PREFIX="$(scripts/build-mingw-deps.sh)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZOR_MINGW_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOR_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOR_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOR_MINGW_HOST}-windres)
set(CMAKE_MC_COMPILER ${ZOR_MINGW_HOST}-windmc)

if(NOT ZOR_MINGW_PREFIX AND DEFINED ENV{ZOR_MINGW_PREFIX})
  set(ZOR_MINGW_PREFIX $ENV{ZOR_MINGW_PREFIX})
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOR_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${ZOR_MINGW_PREFIX} /usr/${ZOR_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the DLLs and programs import system DLLs alone.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} ${ZOR_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# libgcc, libstdc++ and winpthread go inside each DLL and program.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
