#!/usr/bin/env bash
# Installs the suite quietly into a Wine prefix of its own from a build's
# package folder (tvrsetup.exe, its tvrconf.ini and the files it copies).
#   tools/install-suite.sh PREFIX [PACKAGE] [-- SWITCH...]
# PACKAGE defaults to build/win32/setup/package; a missing PREFIX is made
# fresh first. Further switches go to tvrsetup.exe after "-quiet" (for
# example "-- -uninstall" removes the suite again). Ends with tvrsetup's
# exit code; its log is shown.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: install-suite.sh PREFIX [PACKAGE] [-- SWITCH...]"; exit 2; }
export WINEPREFIX=$(realpath -m "$1"); shift
package=$root/build/win32/setup/package
if [ $# -ge 1 ] && [ "$1" != "--" ]; then package=$(realpath "$1"); shift; fi
[ "${1:-}" = "--" ] && shift
[ -f "$package/tvrsetup.exe" ] || { echo "install-suite: no tvrsetup.exe in $package (build win32 first)"; exit 1; }
export WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$root/tools/wine-prefix.sh" create || exit 1
fi
log_dir=$WINEPREFIX/drive_c/windows/system32/spool/drivers/w32x86/3
before=0
[ -f "$log_dir/errorLog.txt" ] && before=$(wc -c <"$log_dir/errorLog.txt")
timeout 600 wine "$package/tvrsetup.exe" -quiet "$@"
rc=$?
[ -f "$log_dir/errorLog.txt" ] && tail -c +$((before + 1)) "$log_dir/errorLog.txt"
exit $rc
