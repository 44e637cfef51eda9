# SPDX-License-Identifier: MIT
# ACTION=start: makes a new Wine prefix in PREFIX for the Windows core's
# tests (no display: Wine's null driver) and tells Wine to report Windows 10
# to the identity test. ACTION=stop: stops that prefix's wine server and
# removes the prefix.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
foreach(program wine wineboot wineserver)
    find_program(${program}_path ${program})
    if(NOT ${program}_path)
        message(FATAL_ERROR "set-up error: ${program} not found; install the packages of "
            "ci/debian-packages.txt (ci/setup)")
    endif()
endforeach()
# Output goes to a file rather than a pipe: the wine server that a command
# starts keeps its output handles for a while after the command is done.
set(log ${PREFIX}-setup.log)
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
        INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
    if(NOT rc EQUAL 0)
        file(READ ${log} output)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${output}")
    endif()
endfunction()

if(ACTION STREQUAL "start")
    if(EXISTS ${PREFIX})
        execute_process(COMMAND ${wineserver_path} -k RESULT_VARIABLE ignored
            INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
        file(REMOVE_RECURSE ${PREFIX})
    endif()
    run(${wineboot_path} -i)
    run(${wine_path} reg add "HKCU\\Software\\Wine\\AppDefaults\\tst_wincore_identity.exe"
        /v Version /d win10 /f)
    # The prefix is written by the wine server: wait until it is all there.
    run(${wineserver_path} -w)
elseif(ACTION STREQUAL "stop")
    if(EXISTS ${PREFIX})
        execute_process(COMMAND ${wineserver_path} -k RESULT_VARIABLE ignored
            INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
        file(REMOVE_RECURSE ${PREFIX})
    endif()
else()
    message(FATAL_ERROR "ACTION must be start or stop")
endif()
