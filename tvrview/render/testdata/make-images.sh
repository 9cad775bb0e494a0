#!/bin/sh
# Remakes the image files of this folder: small pictures written by
# make-images.py, turned into TIFF files and then into PDF files by libtiff's
# tools (libtiff-tools), a producer other than this project.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/make-images.py"
ppm2tiff -c zip rgb.ppm rgb.tif
ppm2tiff -c zip gray.pgm gray.tif
ppm2tiff -c g4 bilevel.pbm bilevel.tif
# tiffmedian's own deflate output does not decode: uncompressed in, and
# tiff2pdf deflates.
ppm2tiff -c none rgb.ppm rgb-raw.tif
tiffmedian -C 16 -c none rgb-raw.tif palette.tif
for f in rgb gray bilevel; do
  tiff2pdf -o "$here/images-$f.pdf" $f.tif
done
tiff2pdf -z -o "$here/images-palette.pdf" palette.tif
