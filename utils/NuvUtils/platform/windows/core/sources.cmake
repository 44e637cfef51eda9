# SPDX-License-Identifier: MIT
# The Qt-free Windows core, for every build that compiles it: the library's
# own Windows build and the cross-compiled tests (tests/windows/).
set(NUV_WINCORE_SOURCES
    nuvwincore.h nuvwincore_p.h
    security.cpp
    process.cpp
    registry.cpp
    shell.cpp
    input.cpp
)
# Windows libraries the core calls into (kernel32 comes with every program).
set(NUV_WINCORE_LIBRARIES advapi32 shell32 user32)
