#!/usr/bin/env bash
# Makes the real driver-style PostScript files of the converter's tests with
# programs Debian ships, from texts and PDF files Debian ships or the tree
# already has. Each file is cut to a few pages to keep the tree small.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
cd "$here"
# groff: a manual page in its PostScript output.
zcat /usr/share/man/man1/groff.1.gz | groff -man -Tps -dpaper=letter -P-pletter > groff-man.ps
# enscript: a plain text with a header on every page, pages 1 to 4.
enscript -q --pages=1-4 -M Letter -p enscript-text.ps /usr/share/common-licenses/GPL-3
# a2ps: two pages of text on each sheet, with frames, sheets 1 to 3.
a2ps -q -M letter --pages=1-6 -o a2ps-text.ps /usr/share/common-licenses/Apache-2.0
# poppler's pdftops and Ghostscript's ps2write from a PDF of the corpus.
pdf=$root/pdflib/testdata/corpus/mime-spec.pdf
pdftops -f 1 -l 3 "$pdf" pdftops-manual.ps
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -dFirstPage=1 -dLastPage=3 -sOutputFile=ps2write-manual.ps "$pdf"
# Images: libtiff's tiff2ps (level 1, a colorimage read through
# readhexstring) and netpbm's pnmtops (an image through a procedure of its
# own), from renderings the tree already has, made smaller by ImageMagick.
ref=$root/postscript/lib/testdata/rendering/reference
tmp=$(mktemp -d)
convert "$ref/quarterly-report-1.png" -resize 25% -depth 8 "$tmp/logo.ppm"
ppm2tiff "$tmp/logo.ppm" "$tmp/logo.tif"
tiff2ps -1 -p "$tmp/logo.tif" > tiff2ps-logo.ps
convert "$ref/images-1.png" -resize 30% -colorspace gray -depth 8 "$tmp/scan.pgm"
pnmtops -nocenter -imagewidth 6 "$tmp/scan.pgm" > pnmtops-scan.ps 2>/dev/null
# netpbm's pnmtops -rle: the same scan run-length coded, read by procedures
# that fill intervals of the row string (getinterval must share).
pnmtops -rle -nocenter -imagewidth 6 "$tmp/scan.pgm" > pnmtops-rle-scan.ps 2>/dev/null
rm -rf "$tmp"
ls -l *.ps
