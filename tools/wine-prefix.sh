#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run (create) or ends its wineserver (stop).
set -u
: "${WINEPREFIX:?wine-prefix: WINEPREFIX is not set}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${1:-}" in
  create)
    command -v wine >/dev/null || { echo "wine-prefix: wine is not installed (run tools/setup.sh)"; exit 1; }
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    if ! timeout 240 wineboot -i >"$WINEPREFIX.log" 2>&1; then
      echo "wine-prefix: wineboot failed:"; tail -20 "$WINEPREFIX.log"; exit 1
    fi
    timeout 120 wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: no registry in the new prefix"; tail -20 "$WINEPREFIX.log"; exit 1; }
    echo "wine-prefix: $WINEPREFIX ready (${WINEARCH:-default})"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *) echo "usage: wine-prefix.sh create|stop"; exit 2 ;;
esac
