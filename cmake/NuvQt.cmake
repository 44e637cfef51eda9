# SPDX-License-Identifier: MIT
#
# The one place that finds Qt. NUV_QT_VERSION picks the major release (5:
# 5.15, 6: 6.4 or later); every target names Qt through NUV_QT (Qt5 or Qt6)
# or the versionless Qt:: targets, so nothing else depends on the choice.
set(NUV_QT_VERSION 5 CACHE STRING "Qt major version to build against: 5 (5.15) or 6 (6.4 or later)")
set_property(CACHE NUV_QT_VERSION PROPERTY STRINGS 5 6)
if(NUV_QT_VERSION STREQUAL 5)
    set(NUV_QT_MIN_VERSION 5.15)
    # Qt 5 has the codecs in QtCore.
    set(NUV_QT_EXTRA_COMPONENTS "")
elseif(NUV_QT_VERSION STREQUAL 6)
    set(NUV_QT_MIN_VERSION 6.4)
    # QTextCodec (the settings file's GBK) moved to Core5Compat.
    set(NUV_QT_EXTRA_COMPONENTS Core5Compat)
else()
    message(FATAL_ERROR "NUV_QT_VERSION must be 5 or 6, not '${NUV_QT_VERSION}'")
endif()
set(NUV_QT Qt${NUV_QT_VERSION})
math(EXPR NUV_QT_OTHER_VERSION "11 - ${NUV_QT_VERSION}")
find_package(${NUV_QT} ${NUV_QT_MIN_VERSION} REQUIRED COMPONENTS
    Core Gui Widgets Network Svg Concurrent ${NUV_QT_EXTRA_COMPONENTS})
if(NUV_BUILD_TESTS)
    find_package(${NUV_QT} ${NUV_QT_MIN_VERSION} REQUIRED COMPONENTS Test)
endif()
set(NUV_QT_FULL_VERSION ${${NUV_QT}Core_VERSION})
message(STATUS "Building against Qt ${NUV_QT_FULL_VERSION}")
# The library's public Qt (recorded in the installed package, which finds
# these components for a consumer) and the Qt it uses only inside.
set(NUV_QT_PUBLIC_COMPONENTS Core Gui Widgets Network Svg Concurrent)
set(NUV_QT_LIBRARIES "")
foreach(_nuv_c IN LISTS NUV_QT_PUBLIC_COMPONENTS)
    list(APPEND NUV_QT_LIBRARIES ${NUV_QT}::${_nuv_c})
endforeach()
set(NUV_QT_PRIVATE_LIBRARIES "")
foreach(_nuv_c IN LISTS NUV_QT_EXTRA_COMPONENTS)
    list(APPEND NUV_QT_PRIVATE_LIBRARIES ${NUV_QT}::${_nuv_c})
endforeach()
