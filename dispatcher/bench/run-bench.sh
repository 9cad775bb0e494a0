#!/usr/bin/env bash
# Runs the dispatcher benchmark (DocEnd to the viewer's start) in a Wine
# prefix of its own under a display, on the 32-bit build by default.
#   dispatcher/bench/run-bench.sh [win32|win64] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kind=${1:-win32}
jobs=${2:-50}
"$root/tools/build.sh" "$kind"
arch=win64
[ "$kind" = win32 ] && arch=win32
export WINEPREFIX=$root/build/$kind-bench-prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/tools/wine-prefix.sh" create >/dev/null
"$root/dispatcher/testing/unmanaged-windows.sh" tvrmsnd.exe
xvfb-run -a -s "-screen 0 1024x768x24" wine "$root/build/$kind/dispatcher/dispatcher_bench.exe" "$jobs"
"$root/tools/wine-prefix.sh" stop
