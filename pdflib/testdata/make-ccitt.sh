#!/bin/sh
# Remakes the CCITT group 4 fixtures: bitmaps from make-ccitt.py, compressed by
# libtiff (Debian's libtiff-tools: ppm2tiff -c g4, one strip per image); the
# .g4 file is that strip's raw data, the .pbm the expected pixels.
set -e
cd "$(dirname "$0")"
python3 make-ccitt.py
for name in ccitt-shapes ccitt-wide ccitt-noise; do
  ppm2tiff -c g4 -r 100000 "$name.pbm" "$name.tif"
  # "Strip 0: [offset, count]" is not printed by every version; tiffdump is.
  off=$(tiffdump "$name.tif" | sed -n 's/.*StripOffsets.*<\([0-9]*\)>.*/\1/p')
  cnt=$(tiffdump "$name.tif" | sed -n 's/.*StripByteCounts.*<\([0-9]*\)>.*/\1/p')
  dd if="$name.tif" of="$name.g4" bs=1 skip="$off" count="$cnt" status=none
  rm "$name.tif"
done
