#!/usr/bin/env bash
# The main job on its built-in sample: sets up, builds the 32-bit Windows build
# and runs it under Wine in a prefix of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" win32
export WINEPREFIX=$root/build/sample-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || "$root/tools/wine-prefix.sh" create
wine "$root/build/win32/shared/qmsysinfo.exe"
wineserver -w
