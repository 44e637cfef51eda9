# SPDX-License-Identifier: MIT
# In the sanitizer configuration the test run also builds the fuzz targets
# with clang (one fixture test) and runs each for 20 seconds (one test per
# target, in parallel under ctest -j).
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set(NUV_FUZZ_BUILD_DIR ${PROJECT_BINARY_DIR}/fuzz-build)
add_test(NAME fuzz_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${NUV_FUZZ_BUILD_DIR}
        -DGENERATOR=${CMAKE_GENERATOR} -P ${CMAKE_CURRENT_LIST_DIR}/build_fuzzers.cmake)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP nuv_fuzzers LABELS "unit;fuzz"
    TIMEOUT 900)
foreach(target IN LISTS NUV_FUZZ_TARGETS)
    add_test(NAME fuzz_${target}
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${NUV_FUZZ_BUILD_DIR}/fuzz/fuzz_${target}
            -DSEEDS=${CMAKE_CURRENT_LIST_DIR}/corpus/${target}
            -DREGRESSIONS=${PROJECT_SOURCE_DIR}/tests/data/fuzz/${target}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/fuzz-runs/${target} -DSECONDS=20
            -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.cmake)
    set_tests_properties(fuzz_${target} PROPERTIES FIXTURES_REQUIRED nuv_fuzzers
        LABELS "unit;fuzz" TIMEOUT 120)
endforeach()
