# SPDX-License-Identifier: MIT
# Compiles one file of the Windows backend's Qt adapter (SOURCE) for Windows
# with mingw-w64, syntax only, against this machine's Qt headers: Qt's own
# Windows branches (Q_OS_WIN) are then in effect, as in a Windows build of
# the library, which can't be linked here for want of a Qt for Windows.
# INCLUDES and DEFINES are lists joined with "|"; a warning fails the check.
find_program(compiler x86_64-w64-mingw32-g++-posix)
if(NOT compiler)
    message(FATAL_ERROR "set-up error: x86_64-w64-mingw32-g++-posix not found; install the "
        "packages of ci/debian-packages.txt (ci/setup)")
endif()
string(REPLACE "|" ";" include_list "${INCLUDES}")
string(REPLACE "|" ";" define_list "${DEFINES}")
# The host's system folder (Qt 6's GUI target names it for its OpenGL and
# Vulkan headers) would put glibc's headers before mingw-w64's own.
list(REMOVE_ITEM include_list /usr/include /usr/include/x86_64-linux-gnu)
set(flags -std=c++17 -fsyntax-only -Wall -Wextra -Werror
    # Qt's headers declare dllimport on inline members, which g++ warns about.
    -Wno-attributes)
foreach(dir IN LISTS include_list)
    list(APPEND flags -I${dir})
endforeach()
foreach(definition IN LISTS define_list)
    list(APPEND flags -D${definition})
endforeach()
execute_process(COMMAND ${compiler} ${flags} ${SOURCE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SOURCE} does not compile for Windows (${rc})")
endif()
