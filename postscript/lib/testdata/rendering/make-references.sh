#!/usr/bin/env bash
# Makes the reference renderings of the converter's rendering test with
# Ghostscript: every page of every test file (and of the main job's sample
# document) at 72 dpi with anti-aliasing, on a fixed US Letter page. The
# driver draws text itself, so show draws nothing here either, and
# stringwidth answers what the converter answers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
mkdir -p "$here/reference"
rm -f "$here"/reference/*.png
for ps in "$here"/*.ps "$root/umpd/sample/quarterly-report.ps"; do
  name=$(basename "$ps" .ps)
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dGraphicsAlphaBits=4 \
     -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA \
     -sOutputFile="$here/reference/$name-%d.png" \
     -c "/show { pop } bind def /stringwidth { pop 10.0 100.0 } bind def" -f "$ps"
done
# Two real producers' files (../real, made by make-real-files.sh) whose
# faults the rendering showed: a2ps's header boxes, pnmtops -rle's image. They
# are drawn on the media of their own bounding box, as the driver sizes them.
for name in a2ps-text pnmtops-rle-scan; do
  ps=$here/../real/$name.ps
  read -r w h < <(awk '/^%%BoundingBox:/ { print $4, $5; exit }' "$ps")
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dGraphicsAlphaBits=4 \
     -dDEVICEWIDTHPOINTS="$w" -dDEVICEHEIGHTPOINTS="$h" -dFIXEDMEDIA \
     -sOutputFile="$here/reference/$name-%d.png" \
     -c "/show { pop } bind def /stringwidth { pop 10.0 100.0 } bind def" -f "$ps"
done
ls "$here/reference"
