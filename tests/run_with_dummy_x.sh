#!/bin/sh
# SPDX-License-Identifier: MIT
#
# run_with_dummy_x.sh PROGRAM [ARGS...]
#
# Runs PROGRAM on a private X server with two screens side by side, so that
# multi-screen code can be tested without a monitor:
#
#   DUMMY0  1920x1080 at (0,0), primary, 1000 x 560 mm, scale factor 1
#   DUMMY1  1280x1024 at (1920,0), 376 x 301 mm, scale factor 1.5
#
# The server is Xorg with the dummy video driver (Xvfb has only one output,
# the offscreen Qt platform one fixed screen). It runs on a free display
# with its configuration and log in a temporary folder, never touches the
# console's virtual terminals, and is stopped by its process id when
# PROGRAM ends. Set NUV_KEEP_DUMMY_X_LOG=1 to keep the folder.
#
# Needs root (Xorg opens devices) and the packages xserver-xorg-core,
# xserver-xorg-video-dummy and x11-xserver-utils.
set -u

if [ $# -lt 1 ]; then
    echo "usage: run_with_dummy_x.sh PROGRAM [ARGS...]" >&2
    exit 2
fi
for tool in Xorg xrandr; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run_with_dummy_x.sh: $tool not found (see ci/debian-packages.txt)" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-dummy-x-XXXXXX") || exit 1
xpid=
cleanup() {
    if [ -n "$xpid" ]; then
        kill "$xpid" 2>/dev/null
        wait "$xpid" 2>/dev/null
    fi
    if [ -z "${NUV_KEEP_DUMMY_X_LOG:-}" ]; then
        rm -rf "$work"
    else
        echo "run_with_dummy_x.sh: server files kept in $work" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The virtual desktop must hold both outputs (3200 wide); VideoRam is in KiB.
cat >"$work/xorg.conf" <<'CONF'
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3200 1200
    EndSubSection
EndSection
CONF
mkdir "$work/conf.d"

fail() {
    echo "run_with_dummy_x.sh: $1" >&2
    if [ -f "$work/xorg.log" ]; then
        grep -E '\(EE\)' "$work/xorg.log" >&2
    fi
    exit 1
}

# -displayfd lets the server pick a free display and tells us once it
# accepts clients; -sharevts keeps it off the console's virtual terminals.
Xorg -displayfd 3 -config "$work/xorg.conf" -configdir "$work/conf.d" \
    -logfile "$work/xorg.log" -noreset -nolisten tcp -sharevts -novtswitch \
    3>"$work/display" >"$work/xorg.out" 2>&1 &
xpid=$!

tries=0
while ! grep -q '^[0-9]' "$work/display" 2>/dev/null; do
    kill -0 "$xpid" 2>/dev/null || { xpid=; fail "Xorg exited before it was ready"; }
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "Xorg did not become ready within 20 s"
    sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

xrandr --addmode DUMMY1 1280x1024 || fail "cannot give DUMMY1 a mode"
xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary \
       --output DUMMY1 --mode 1280x1024 --pos 1920x0 || fail "cannot lay out the outputs"
xrandr --output DUMMY0 --set WIDTH_MM 1000 --set HEIGHT_MM 560 \
       --output DUMMY1 --set WIDTH_MM 376 --set HEIGHT_MM 301 || fail "cannot set physical sizes"
# A full query makes the server probe the outputs again; until then clients
# that read the current configuration (as Qt does) still see DUMMY1 as
# disconnected.
xrandr >/dev/null || fail "cannot query the outputs"

# No OpenGL: the tests draw nothing with it, and Mesa's GLX leaks at exit.
QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none QT_SCREEN_SCALE_FACTORS='DUMMY0=1;DUMMY1=1.5' \
    NUV_DUMMY_X=1 "$@"
status=$?
exit "$status"
