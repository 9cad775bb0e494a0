#!/usr/bin/env bash
# Test emulator of the win and winelib builds: runs a Windows program in the
# build's own Wine prefix and hands back its exit code.
set -u
: "${WINEPREFIX:?wine-run: WINEPREFIX is not set (run the tests through ctest)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no Wine prefix at $WINEPREFIX (the wine.prefix.create test makes it)" >&2
  exit 125
fi
prog=$1; shift
# A winelib program is prog.exe (a shell launcher) beside prog.exe.so: run the
# .so's name through wine so that it starts inside the prefix like a PE
# program. Through the launcher the program's exit code is lost (always 0).
[ -f "$prog.so" ] && prog="$prog.so"
exec wine "$prog" "$@"
