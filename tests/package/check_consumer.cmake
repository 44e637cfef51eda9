# SPDX-License-Identifier: MIT
# Installs the built library into a temporary prefix, then configures, builds
# and runs examples/consumer against that prefix with find_package(NuvUtils).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}")
    endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(extra)
if(SANITIZE)
    set(extra -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} ${extra})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
# The program and the library load one Qt: the one the library was built
# with, never the other major version beside it.
if(QT_MAJOR EQUAL 5)
    set(other 6)
else()
    set(other 5)
endif()
execute_process(COMMAND ldd ${WORK_DIR}/build/consumer OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd failed (${rc}) on the consumer")
endif()
if(libs MATCHES "libQt${other}" OR NOT libs MATCHES "libQt${QT_MAJOR}Core")
    message(FATAL_ERROR "the consumer should load Qt ${QT_MAJOR} only:\n${libs}")
endif()
# A project that uses the other Qt is refused when it looks for the library.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/mixed
    -B ${WORK_DIR}/mixed -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DOTHER_QT=${other}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "uses Qt ${other} too")
    message(FATAL_ERROR "a project on Qt ${other} should be refused:\n${out}")
endif()
