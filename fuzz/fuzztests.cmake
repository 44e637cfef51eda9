# SPDX-License-Identifier: MIT
# In the sanitizer configuration the test run also builds the fuzz targets
# with clang (one fixture test) and runs each for a fixed number of inputs
# from a fixed seed (one test per target, in parallel under ctest -j), so
# a run fails or passes the same way on the same commit.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set(NUV_FUZZ_SEED 1 CACHE STRING "The libFuzzer seed of the CI fuzz runs")
set(NUV_FUZZ_RUNS 200000 CACHE STRING "Inputs per target in the CI fuzz runs")
set(NUV_FUZZ_BUILD_DIR ${PROJECT_BINARY_DIR}/fuzz-build)
add_test(NAME fuzz_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${NUV_FUZZ_BUILD_DIR}
        -DGENERATOR=${CMAKE_GENERATOR} -DJOBS=${NUV_JOBS} -DQT_VERSION=${NUV_QT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/build_fuzzers.cmake)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP nuv_fuzzers LABELS "unit;fuzz"
    TIMEOUT 900)
foreach(target IN LISTS NUV_FUZZ_TARGETS)
    add_test(NAME fuzz_${target}
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${NUV_FUZZ_BUILD_DIR}/fuzz/fuzz_${target}
            -DSEEDS=${CMAKE_CURRENT_LIST_DIR}/corpus/${target}
            -DREGRESSIONS=${PROJECT_SOURCE_DIR}/tests/data/fuzz/${target}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/fuzz-runs/${target}
            -DSEED=${NUV_FUZZ_SEED} -DRUNS=${NUV_FUZZ_RUNS} -DSECONDS=90
            -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.cmake)
    set_tests_properties(fuzz_${target} PROPERTIES FIXTURES_REQUIRED nuv_fuzzers
        LABELS "unit;fuzz" TIMEOUT 120)
endforeach()
