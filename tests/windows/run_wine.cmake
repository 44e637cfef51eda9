# SPDX-License-Identifier: MIT
# Runs the Windows program PROGRAM under Wine in the prefix PREFIX (made by
# wine_prefix.cmake), headless, and fails when the program fails.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
find_program(wine_path wine)
if(NOT wine_path)
    message(FATAL_ERROR "set-up error: wine not found; install the packages of "
        "ci/debian-packages.txt (ci/setup)")
endif()
if(NOT EXISTS ${PROGRAM})
    message(FATAL_ERROR "${PROGRAM} was not built (see the test wincore_build)")
endif()
if(NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "no Wine prefix in ${PREFIX} (see the test wincore_wine_start)")
endif()
# Wine starts its server on first use, and the server outlives the program
# by a few seconds with the program's output handles. The output goes to a
# file, so the test ends with the program and not with the server.
set(log ${PROGRAM}.log)
execute_process(COMMAND ${wine_path} ${PROGRAM} RESULT_VARIABLE rc
    INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
file(READ ${log} output)
message("${output}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed under Wine (${rc})")
endif()
