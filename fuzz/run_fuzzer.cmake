# SPDX-License-Identifier: MIT
# Runs one fuzz target on a fresh copy of its seeds and of every input that
# once failed, for RUNS inputs from the libFuzzer seed SEED (SECONDS bounds
# the run on a slow machine); any crash, leak, sanitizer finding or failed
# round trip fails the run (the input is kept in WORK_DIR). Qt's hash seed
# is fixed too: QHash's order changes the paths taken, and so what the
# fuzzer keeps, from one process to the next.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus)
foreach(dir IN ITEMS ${SEEDS} ${REGRESSIONS})
    if(IS_DIRECTORY ${dir})
        file(GLOB inputs ${dir}/*)
        if(inputs)
            file(COPY ${inputs} DESTINATION ${WORK_DIR}/corpus)
        endif()
    endif()
endforeach()
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0:strict_string_checks=1")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
set(ENV{LSAN_OPTIONS} "print_suppressions=0")
set(ENV{QT_HASH_SEED} 0)
message(STATUS "fuzzing with -seed=${SEED} -runs=${RUNS} (QT_HASH_SEED=0)")
execute_process(COMMAND ${FUZZER} -seed=${SEED} -runs=${RUNS} -max_total_time=${SECONDS}
        -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix=${WORK_DIR}/ ${WORK_DIR}/corpus
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${rc}) with -seed=${SEED}; the input is in ${WORK_DIR}")
endif()
