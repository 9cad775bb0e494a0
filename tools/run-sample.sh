#!/usr/bin/env bash
# The main job on its built-in sample: sets up, builds the 32-bit Windows build
# and, under Wine in a prefix of its own, prints the sample PostScript document
# (umpd/sample/quarterly-report.ps, four pages written the way a Windows
# PostScript driver writes) through the print-job library tvrumpd2k.dll: the
# project's stand-in driver converts it page by page with the library's
# converter, assembles the PDF and hands it to the library's job hand-off,
# which stores it and starts the real dispatcher tvrmsnd.exe; the dispatcher
# shows its progress window and hands the file to a stand-in viewer. The PDF
# is then checked with qpdf and rendered with pdftoppm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" win32
export WINEPREFIX=$root/build/sample-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || "$root/tools/wine-prefix.sh" create

out=$root/build/sample-out
rm -rf "$out"
mkdir -p "$out"
sample=$root/umpd/sample/quarterly-report.ps

echo "--- the running system, as the error and version layer sees it"
wine "$root/build/win32/shared/qmsysinfo.exe"
echo "--- one print job: $sample"
# The dispatcher shows its progress window: a display, made when there is none.
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1024x768x24")
"${display[@]}" wine "$root/build/win32/umpd/qmprintsample.exe" "$(winepath -w "$sample")" "$(winepath -w "$out")"
wineserver -w

pdf=$(ls "$out"/*.pdf)
echo "--- output file $pdf"
qpdf --check "$pdf" >/dev/null && echo "qpdf --check: no errors"
pdftoppm -r 50 -png "$pdf" "$out/page"
echo "pdftoppm rendered $(ls "$out"/page-*.png | wc -l) pages into $out"
