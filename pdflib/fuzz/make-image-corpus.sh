#!/bin/sh
# The image fuzz target's seeds (image-corpus/): the DIBs inside the BMP
# files of ../testdata/pictures behind a 0 byte, and two picture files
# behind a 1 byte.
set -e
cd "$(dirname "$0")"
rm -rf image-corpus
mkdir image-corpus
for f in mono pal4 pal8 two-colours narrow24; do
    python3 - "../testdata/pictures/$f.bmp" "image-corpus/dib-$f" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"\0" + data[14:])
PY
done
for f in photo.jpg mono.bmp; do
    { printf '\001'; cat "../testdata/pictures/$f"; } > "image-corpus/file-$f"
done
