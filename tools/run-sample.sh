#!/usr/bin/env bash
# The main job on its built-in sample: sets up, builds the 32-bit Windows build
# and, under Wine in a prefix of its own, prints the sample document through the
# print-job library tvrumpd2k.dll with the project's test printer driver (the
# hand-off starts the real dispatcher tvrmsnd.exe, which hands the file to a
# stand-in viewer), then checks the output file with qpdf.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" win32
export WINEPREFIX=$root/build/sample-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || "$root/tools/wine-prefix.sh" create

out=$root/build/sample-out
rm -rf "$out"
mkdir -p "$out"
sample=$root/pdflib/testdata/corpus/gs-logo.pdf

echo "--- the running system, as the error and version layer sees it"
wine "$root/build/win32/shared/qmsysinfo.exe"
echo "--- one print job"
# The dispatcher shows its progress window: a display, made when there is none.
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1024x768x24")
"${display[@]}" wine "$root/build/win32/umpd/qmprintsample.exe" "$(winepath -w "$sample")" "$(winepath -w "$out")"
wineserver -w

pdf=$(ls "$out"/*.pdf)
echo "--- output file $pdf"
qpdf --check "$pdf" >/dev/null && echo "qpdf --check: no errors"
cmp -s "$sample" "$pdf" && echo "the output file holds the job's bytes unchanged"
