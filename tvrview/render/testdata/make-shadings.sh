#!/bin/sh
# Remakes shadings.pdf from shadings.ps with Ghostscript's PDF writer, a
# producer other than this project, which keeps each shfill as a shading of
# its own type and packs the mesh vertices in its own bit widths.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$here/shadings.pdf" "$here/shadings.ps"
