# SPDX-License-Identifier: MIT
#
# The Windows backend's core, tested here without Windows: a CTest fixture
# cross-compiles it with mingw-w64 (the project in this folder), another
# makes a temporary Wine prefix, and each test program runs under Wine.
# A missing cross compiler, doctest or Wine fails the fixture with a set-up
# message; nothing is skipped.
set(NUV_WINCORE_BUILD ${CMAKE_CURRENT_BINARY_DIR}/wincore)
set(NUV_WINCORE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wincore-wine)

add_test(NAME wincore_build
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR} -DBUILD_DIR=${NUV_WINCORE_BUILD}
        -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DGENERATOR=${CMAKE_GENERATOR}
        -P ${CMAKE_CURRENT_LIST_DIR}/build_core.cmake)
set_tests_properties(wincore_build PROPERTIES FIXTURES_SETUP wincore_build
    LABELS "unit;windows" TIMEOUT 600)

# Making a prefix takes Wine several seconds, once per test run.
add_test(NAME wincore_wine_start
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${NUV_WINCORE_PREFIX} -DACTION=start
        -P ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)
add_test(NAME wincore_wine_stop
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${NUV_WINCORE_PREFIX} -DACTION=stop
        -P ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)
set_tests_properties(wincore_wine_start PROPERTIES FIXTURES_SETUP wincore_wine
    LABELS "unit;windows" TIMEOUT 300)
set_tests_properties(wincore_wine_stop PROPERTIES FIXTURES_CLEANUP wincore_wine
    LABELS "unit;windows" TIMEOUT 120)

foreach(name folders process identity updater input)
    add_test(NAME wincore_${name}
        COMMAND ${CMAKE_COMMAND} -DPREFIX=${NUV_WINCORE_PREFIX}
            -DPROGRAM=${NUV_WINCORE_BUILD}/tst_wincore_${name}.exe
            -P ${CMAKE_CURRENT_LIST_DIR}/run_wine.cmake)
    set_tests_properties(wincore_${name} PROPERTIES
        FIXTURES_REQUIRED "wincore_build;wincore_wine" LABELS "unit;windows" TIMEOUT 60)
endforeach()

# The Qt adapter is linked only into a Windows build of the library; here
# it is compiled against Qt, so it can't drift from the platform interface
# or the core's declarations.
set(NUV_WINDOWS_ADAPTER_SOURCES platform_common files_windows system_windows identity_windows
    input_windows)
list(TRANSFORM NUV_WINDOWS_ADAPTER_SOURCES
    REPLACE "(.+)" "${PROJECT_SOURCE_DIR}/utils/NuvUtils/platform/windows/\\1.cpp")
add_library(nuv_windows_adapter_check OBJECT ${NUV_WINDOWS_ADAPTER_SOURCES})
target_link_libraries(nuv_windows_adapter_check PRIVATE NuvUtils::NuvUtils nuv_build_flags)
target_include_directories(nuv_windows_adapter_check PRIVATE ${PROJECT_SOURCE_DIR}/utils/NuvUtils)
target_compile_definitions(nuv_windows_adapter_check PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_FOREACH QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

# The same files compiled for Windows (mingw-w64, syntax only, Q_OS_WIN in
# effect inside Qt's headers), with the include folders and definitions of
# the check above and the static library's empty export macros.
set(adapter_check_includes
    "$<JOIN:$<TARGET_PROPERTY:nuv_windows_adapter_check,INCLUDE_DIRECTORIES>,|>")
set(adapter_check_defines
    "$<JOIN:$<TARGET_PROPERTY:nuv_windows_adapter_check,COMPILE_DEFINITIONS>,|>|NUVUTILS_STATIC_DEFINE")
foreach(source IN LISTS NUV_WINDOWS_ADAPTER_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    add_test(NAME windows_adapter_syntax_${stem}
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${source}
            "-DINCLUDES=${adapter_check_includes}" "-DDEFINES=${adapter_check_defines}"
            -P ${CMAKE_CURRENT_LIST_DIR}/adapter_syntax.cmake)
    set_tests_properties(windows_adapter_syntax_${stem} PROPERTIES
        LABELS "unit;windows" TIMEOUT 120)
endforeach()
