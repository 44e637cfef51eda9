# SPDX-License-Identifier: MIT
# In the sanitizer configuration the test run also builds the fuzz targets
# with clang (one fixture test) and runs each for a fixed number of inputs
# from a fixed seed (one test per target, in parallel under ctest -j), so
# a run fails or passes the same way on the same commit.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set(NUV_FUZZ_SEED 1 CACHE STRING "The libFuzzer seed of the CI fuzz runs")
set(NUV_FUZZ_RUNS 200000 CACHE STRING "Inputs per target in the CI fuzz runs")
# Targets that write and read files take a few hundred inputs a second under
# the sanitizers (the others tens of thousands): fewer inputs keep each run
# near 25 s on an idle machine, well inside its time cap and timeout when
# the machine is busy. NUV_FUZZ_RUNS_<target> overrides the count of one.
foreach(pair IN ITEMS accounts:10000 environment:10000 settings:10000 cookies:20000
        readmarks:20000 inireader:10000 iniwriter:10000 httpbody:100000 touchscript:100000)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 runs)
    set(NUV_FUZZ_RUNS_${name} ${runs} CACHE STRING "Inputs of fuzz_${name} in the CI fuzz runs")
endforeach()
set(NUV_FUZZ_BUILD_DIR ${PROJECT_BINARY_DIR}/fuzz-build)
add_test(NAME fuzz_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${NUV_FUZZ_BUILD_DIR}
        -DGENERATOR=${CMAKE_GENERATOR} -DJOBS=${NUV_JOBS} -DQT_VERSION=${NUV_QT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/build_fuzzers.cmake)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP nuv_fuzzers LABELS "unit;fuzz"
    TIMEOUT 900)
foreach(target IN LISTS NUV_FUZZ_TARGETS)
    if(DEFINED NUV_FUZZ_RUNS_${target})
        set(runs ${NUV_FUZZ_RUNS_${target}})
    else()
        set(runs ${NUV_FUZZ_RUNS})
    endif()
    add_test(NAME fuzz_${target}
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${NUV_FUZZ_BUILD_DIR}/fuzz/fuzz_${target}
            -DSEEDS=${CMAKE_CURRENT_LIST_DIR}/corpus/${target}
            -DREGRESSIONS=${PROJECT_SOURCE_DIR}/tests/data/fuzz/${target}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/fuzz-runs/${target}
            -DSEED=${NUV_FUZZ_SEED} -DRUNS=${runs} -DSECONDS=90
            -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.cmake)
    set_tests_properties(fuzz_${target} PROPERTIES FIXTURES_REQUIRED nuv_fuzzers
        LABELS "unit;fuzz" TIMEOUT 120)
endforeach()
