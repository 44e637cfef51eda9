# SPDX-License-Identifier: MIT
# Configures and builds the cross-compiled Windows core and its tests
# (this folder's CMakeLists.txt) in BUILD_DIR with the mingw-w64 toolchain.
# A missing cross compiler or doctest is a set-up error, reported as such.
foreach(program x86_64-w64-mingw32-g++-posix)
    find_program(found_${program} ${program})
    if(NOT found_${program})
        message(FATAL_ERROR "set-up error: ${program} not found; install the packages of "
            "ci/debian-packages.txt (ci/setup)")
    endif()
endforeach()
# Script mode knows no system prefixes: Debian puts the header here.
find_path(doctest_dir doctest.h PATHS /usr/include/doctest /usr/local/include/doctest)
if(NOT doctest_dir)
    message(FATAL_ERROR "set-up error: doctest.h not found; install the packages of "
        "ci/debian-packages.txt (ci/setup)")
endif()
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}")
    endif()
endfunction()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DNUV_DOCTEST_DIR=${doctest_dir})
run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j 4)
