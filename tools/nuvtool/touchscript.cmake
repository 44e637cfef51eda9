# SPDX-License-Identifier: MIT
#
# nuvtouchscript: the touch-script reader and replayer, built once for
# nuvtool, the gesture tests and the touch-script fuzz target.
if(TARGET nuvtouchscript)
    return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/NuvQtGuiPrivate.cmake)
add_library(nuvtouchscript STATIC
    ${CMAKE_CURRENT_LIST_DIR}/touchscript.h ${CMAKE_CURRENT_LIST_DIR}/touchscript.cpp)
target_include_directories(nuvtouchscript PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nuvtouchscript PUBLIC Qt::Widgets nuv_qt_gui_private
    PRIVATE nuv_build_flags nuv_qt_strict)
