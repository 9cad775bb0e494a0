#!/usr/bin/env bash
# Wine waits up to two seconds for a window manager each time a framed window
# is hidden, and there is none under Xvfb: the windows of the programs named
# here are left unmanaged in the prefix of the test run (WINEPREFIX). It must
# be set before they start, hence a step of its own.
#   unmanaged-windows.sh PROGRAM.exe...
set -eu
: "${WINEPREFIX:?unmanaged-windows: WINEPREFIX is not set}"
for exe in "$@"; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null
done
