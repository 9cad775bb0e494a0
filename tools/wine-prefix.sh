#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run (create) or ends its wineserver (stop).
set -u
: "${WINEPREFIX:?wine-prefix: WINEPREFIX is not set}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Ends the prefix's wineserver and waits until it has gone.
stop_server() {
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
}

case "${1:-}" in
  create)
    command -v wine >/dev/null || { echo "wine-prefix: wine is not installed (run tools/setup.sh)"; exit 1; }
    mkdir -p "$(dirname "$WINEPREFIX")"
    # A new prefix folder may get the inode of the old one, and with it the old
    # wineserver's socket: let that server end completely first, and try again
    # should wineboot still meet a dying server.
    ok=0
    for attempt in 1 2 3; do
      stop_server
      rm -rf "$WINEPREFIX"
      if timeout 240 wineboot -i >"$WINEPREFIX.log" 2>&1 && timeout 120 wineserver -w &&
         [ -f "$WINEPREFIX/system.reg" ]; then
        ok=1; break
      fi
      echo "wine-prefix: wineboot attempt $attempt failed:"; tail -5 "$WINEPREFIX.log"
      sleep 2
    done
    [ $ok = 1 ] || { echo "wine-prefix: could not make a prefix at $WINEPREFIX"; exit 1; }
    # The standard font files that tools/setup.sh gathers, in the prefix's
    # fonts folder as on a Windows system.
    fonts=$(cd "$(dirname "$0")/.." && pwd)/build/fonts
    [ -f "$fonts/arial.ttf" ] || { echo "wine-prefix: no fonts folder at $fonts (run tools/setup.sh)"; exit 1; }
    cp -L "$fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    # One wineserver and one set of system processes for the whole run,
    # started here with their output in the log: a test that started them
    # would have its output pipe held open until the run ends. The server
    # outlives gaps between tests, and ends a minute after the last one
    # should the stop never come. Xvfb has no window manager: unmanaged
    # windows spare every hidden window the two seconds Wine waits for a
    # manager's answer.
    {
      wineserver -p60 &&
        timeout 120 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
    } >>"$WINEPREFIX.log" 2>&1 </dev/null ||
      { echo "wine-prefix: the prefix's server did not start:"; tail -5 "$WINEPREFIX.log"; exit 1; }
    echo "wine-prefix: $WINEPREFIX ready (${WINEARCH:-default})"
    ;;
  stop)
    stop_server
    ;;
  *) echo "usage: wine-prefix.sh create|stop"; exit 2 ;;
esac
