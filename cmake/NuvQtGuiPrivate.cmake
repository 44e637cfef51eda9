# SPDX-License-Identifier: MIT
#
# nuv_qt_gui_private: an interface target for code that injects input
# through QWindowSystemInterface (Qt's private GUI headers, Debian package
# qtbase5-private-dev or qt6-base-private-dev). Private headers carry no
# compatibility promise: they belong to exactly one Qt release, so the build
# insists on that release (one per major version).
# NUV_QT_GUI_PRIVATE_INCLUDE_DIRS: the same headers' folders, for a single
# source file of a target that must not see them otherwise.
set(NUV_QT5_PRIVATE_VERSION 5.15.8 CACHE STRING
    "The one Qt 5 version whose private GUI headers the input injection is built against")
set(NUV_QT6_PRIVATE_VERSION 6.4.2 CACHE STRING
    "The one Qt 6 version whose private GUI headers the input injection is built against")
set(_nuv_private_version ${NUV_QT${NUV_QT_VERSION}_PRIVATE_VERSION})
if(NUV_QT_VERSION STREQUAL 5)
    set(NUV_QT_GUI_PRIVATE_INCLUDE_DIRS ${Qt5Gui_PRIVATE_INCLUDE_DIRS})
    set(_nuv_private_package qtbase5-private-dev)
else()
    set(NUV_QT_GUI_PRIVATE_INCLUDE_DIRS "")
    foreach(_nuv_t Qt6::GuiPrivate Qt6::CorePrivate)
        if(TARGET ${_nuv_t})
            get_target_property(_nuv_dirs ${_nuv_t} INTERFACE_INCLUDE_DIRECTORIES)
            list(APPEND NUV_QT_GUI_PRIVATE_INCLUDE_DIRS ${_nuv_dirs})
        endif()
    endforeach()
    set(_nuv_private_package qt6-base-private-dev)
endif()
if(TARGET nuv_qt_gui_private)
    return()
endif()
if(NOT ${NUV_QT}Gui_VERSION VERSION_EQUAL _nuv_private_version)
    message(FATAL_ERROR "Qt's private GUI headers are used for injected touch and mouse input "
        "(the touch interpreter, nuvtool gestures, the gesture tests); they are checked with Qt ${_nuv_private_version} "
        "only, but this build finds Qt ${${NUV_QT}Gui_VERSION}. Build with Qt ${_nuv_private_version}, "
        "or check the injection code against this release and update NUV_QT${NUV_QT_VERSION}_PRIVATE_VERSION.")
endif()
set(_nuv_qpa_header "")
foreach(_nuv_dir IN LISTS NUV_QT_GUI_PRIVATE_INCLUDE_DIRS)
    if(EXISTS "${_nuv_dir}/qpa/qwindowsysteminterface.h")
        set(_nuv_qpa_header "${_nuv_dir}/qpa/qwindowsysteminterface.h")
    endif()
endforeach()
if(NOT _nuv_qpa_header)
    message(FATAL_ERROR "Qt's private GUI headers are missing: install ${_nuv_private_package} "
        "(listed in ci/debian-packages.txt; ci/setup installs it).")
endif()
add_library(nuv_qt_gui_private INTERFACE)
target_include_directories(nuv_qt_gui_private INTERFACE ${NUV_QT_GUI_PRIVATE_INCLUDE_DIRS})
target_link_libraries(nuv_qt_gui_private INTERFACE ${NUV_QT}::Gui)
