#!/bin/sh
# Remakes the grey-scale fixtures from the bitmap gradient.pgm written below:
#  - gradient-lzw2.lzw: libtiff's LZW with horizontal differencing
#    (ppm2tiff -c lzw:2), the raw strip: PDF LZW /EarlyChange 1, /Predictor 2;
#  - gradient-png.zlib: the IDAT data of an ImageMagick PNG with adaptive row
#    filters (convert -define png:compression-filter=5): Flate, /Predictor 15.
set -e
cd "$(dirname "$0")"
python3 - <<'PY'
w, h = 67, 23
data = bytes((x * 3 + y * 5 + (x * y) % 7) % 256 for y in range(h) for x in range(w))
open("gradient.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + data)
PY
ppm2tiff -c lzw:2 -r 100000 gradient.pgm gradient.tif
off=$(tiffdump gradient.tif | sed -n 's/.*StripOffsets.*<\([0-9]*\)>.*/\1/p')
cnt=$(tiffdump gradient.tif | sed -n 's/.*StripByteCounts.*<\([0-9]*\)>.*/\1/p')
dd if=gradient.tif of=gradient-lzw2.lzw bs=1 skip="$off" count="$cnt" status=none
rm gradient.tif
convert gradient.pgm -define png:compression-filter=5 -define png:color-type=0 -define png:bit-depth=8 gradient.png
python3 - <<'PY'
import struct
png = open("gradient.png", "rb").read()
pos, idat = 8, b""
while pos < len(png):
    n, kind = struct.unpack(">I4s", png[pos:pos + 8])
    if kind == b"IDAT":
        idat += png[pos + 8:pos + 8 + n]
    pos += 12 + n
open("gradient-png.zlib", "wb").write(idat)
PY
rm gradient.png
# JPEG fixtures (ImageMagick over libjpeg) and their decoded pixels.
convert gradient.pgm -quality 90 gradient.jpg
convert gradient.jpg gradient-jpg.pgm
python3 - <<'PY'
w, h = 40, 30
data = bytes(v for y in range(h) for x in range(w) for v in ((x * 6) % 256, (y * 8) % 256, ((x + y) * 4) % 256))
open("rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
PY
convert rgb.ppm -quality 85 rgb.jpg
convert rgb.jpg rgb-jpg.ppm
rm rgb.ppm
