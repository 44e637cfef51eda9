# SPDX-License-Identifier: MIT
#
# nuv_qt_gui_private: an interface target for code that injects input
# through QWindowSystemInterface (Qt's private GUI headers, Debian package
# qtbase5-private-dev). Private headers carry no compatibility promise: they
# belong to exactly one Qt release, so the build insists on that release.
if(TARGET nuv_qt_gui_private)
    return()
endif()
set(NUV_QT_PRIVATE_VERSION 5.15.8 CACHE STRING
    "The one Qt version whose private GUI headers the input injection is built against")
if(NOT Qt5Gui_VERSION VERSION_EQUAL NUV_QT_PRIVATE_VERSION)
    message(FATAL_ERROR "Qt's private GUI headers are used for injected touch and mouse input "
        "(the touch interpreter, nuvtool gestures, the gesture tests); they are checked with Qt ${NUV_QT_PRIVATE_VERSION} "
        "only, but this build finds Qt ${Qt5Gui_VERSION}. Build with Qt ${NUV_QT_PRIVATE_VERSION}, "
        "or check the injection code against this release and update NUV_QT_PRIVATE_VERSION.")
endif()
set(_nuv_qpa_header "")
foreach(_nuv_dir IN LISTS Qt5Gui_PRIVATE_INCLUDE_DIRS)
    if(EXISTS "${_nuv_dir}/qpa/qwindowsysteminterface.h")
        set(_nuv_qpa_header "${_nuv_dir}/qpa/qwindowsysteminterface.h")
    endif()
endforeach()
if(NOT _nuv_qpa_header)
    message(FATAL_ERROR "Qt's private GUI headers are missing: install qtbase5-private-dev "
        "(listed in ci/debian-packages.txt; ci/setup installs it).")
endif()
add_library(nuv_qt_gui_private INTERFACE)
target_include_directories(nuv_qt_gui_private INTERFACE ${Qt5Gui_PRIVATE_INCLUDE_DIRS})
target_link_libraries(nuv_qt_gui_private INTERFACE Qt5::Gui)
