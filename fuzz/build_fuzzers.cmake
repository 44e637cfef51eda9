# SPDX-License-Identifier: MIT
# Configures and builds the libFuzzer targets with clang in BUILD_DIR: the
# library and fuzz/ only, instrumented for coverage and the sanitizers.
# QT_VERSION and JOBS are the Qt major version and the job count of the
# build that runs this (JOBS empty: every core).
if(JOBS)
    set(jobs ${JOBS})
else()
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}")
    endif()
endfunction()
find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DNUV_BUILD_FUZZ=ON -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_BENCH=OFF
    -DNUV_SANITIZE=OFF -DNUV_QT_VERSION=${QT_VERSION})
run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j ${jobs})
