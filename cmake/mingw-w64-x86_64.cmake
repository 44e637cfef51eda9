# SPDX-License-Identifier: MIT
#
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix). Programs are linked statically, so they run
# under Wine or on Windows without the compiler's runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NUV_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NUV_MINGW_TRIPLET}-gcc-posix ${NUV_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${NUV_MINGW_TRIPLET}-g++-posix ${NUV_MINGW_TRIPLET}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${NUV_MINGW_TRIPLET}-windres)
if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "No mingw-w64 C++ compiler (${NUV_MINGW_TRIPLET}-g++-posix): "
        "install the packages of ci/debian-packages.txt with ci/setup")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${NUV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
