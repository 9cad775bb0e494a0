#!/usr/bin/env bash
# The main job on its built-in sample: sets up, builds the 32-bit Windows build
# and, under Wine in a prefix of its own, prints the sample PostScript document
# (umpd/sample/quarterly-report.ps, five pages written the way a Windows
# PostScript driver writes) through the print-job library tvrumpd2k.dll: the
# project's stand-in driver converts it page by page with the library's
# converter, assembles the PDF and hands it to the library's job hand-off,
# which stores it and starts the real dispatcher tvrmsnd.exe; the dispatcher
# shows its progress window and starts the real viewer tvrview.exe, which
# applies the sample printer's stationery, document information and the
# bookmarks of the sample's sections, and saves the file under its generated
# name. The PDF is then checked with qpdf, its outline listed from qpdf's
# JSON, and its pages rendered with pdftoppm.
#
#   tools/run-sample.sh            unattended: the viewer saves and ends
#   tools/run-sample.sh --window   the viewer shows its post-print window,
#                                  which is kept as build/sample-out/post-print-window.png;
#                                  the checks run on the document it showed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=
case "${1:-}" in
  "") ;;
  --window) mode=window ;;
  *) echo "usage: tools/run-sample.sh [--window]" >&2; exit 2 ;;
esac
[ -n "${QM_SAMPLE_DISPLAYED:-}" ] || "$root/tools/setup.sh"
# Every Wine program of the run, down to the winepath calls, runs on one
# display: the first program of a prefix's server starts its desktop
# process, and the desktop's display driver is the one every later window
# of that server gets. A desktop started without a display leaves the
# dispatcher and the viewer without windows even when they have one.
if [ -z "${DISPLAY:-}" ]; then
  QM_SAMPLE_DISPLAYED=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
"$root/tools/build.sh" win32
export WINEPREFIX=$root/build/sample-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A server left from an earlier run knows that run's display only.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
[ -f "$WINEPREFIX/system.reg" ] || "$root/tools/wine-prefix.sh" create
# No waits for a window manager that Xvfb lacks when the programs hide windows.
"$root/dispatcher/testing/unmanaged-windows.sh" tvrmsnd.exe tvrview.exe

out=$root/build/sample-out
rm -rf "$out"
mkdir -p "$out"
sample=$root/umpd/sample/quarterly-report.ps

echo "--- the running system, as the error and version layer sees it"
wine "$root/build/win32/shared/qmsysinfo.exe"
echo "--- one print job: $sample"
wine "$root/build/win32/umpd/qmprintsample.exe" "$(winepath -w "$sample")" "$(winepath -w "$out")" $mode
wineserver -w

if [ -n "$mode" ]; then
  # Closing the window deletes the printed file: this is the copy taken
  # while the window showed it.
  pdf=$out/settings/shown.pdf
  echo "--- the document the window showed: $pdf"
else
  pdf=$(ls "$out"/*.pdf)
  echo "--- output file $pdf"
fi
qpdf --check "$pdf" >/dev/null && echo "qpdf --check: no errors"
echo "document information:"
pdfinfo "$pdf" | grep -E '^(Title|Author|Subject|Keywords|Pages):'
echo "outline (qpdf --json):"
qpdf --json --json-key=outlines "$pdf" | python3 -c '
import json, sys
def show(items, depth):
    for item in items:
        page = item.get("destpageposfrom1")
        print("  " * (depth + 1) + item["title"] + ("  (page %s)" % page if page else ""))
        show(item.get("kids", []), depth + 1)
show(json.load(sys.stdin)["outlines"], 0)'
pdftoppm -r 50 -png "$pdf" "$out/page"
echo "pdftoppm rendered $(ls "$out"/page-*.png | wc -l) pages into $out"
if [ -n "$mode" ]; then
  convert "$out/settings/post-print-window.bmp" "$out/post-print-window.png"
  echo "post-print window: $out/post-print-window.png"
fi
