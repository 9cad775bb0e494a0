#!/bin/sh
# Remakes the picture tests' files with ImageMagick (convert), a few BMP
# headers adjusted by bmp-edit.py, and each picture's pixels as ImageMagick
# decodes them (.ppm) for the tests to compare renderings with.
set -e
cd "$(dirname "$0")"
rm -f *.bmp *.gif *.jpg *.ppm *.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# An 80 x 60 picture: a gradient with a disc and a white box.
convert -size 80x60 gradient:'#ff8000-#0040c0' -fill '#20c020' -draw 'circle 40,30 40,10' \
    -fill white -draw 'rectangle 5,5 25,20' "$tmp/photo.png"
convert "$tmp/photo.png" -type TrueColor BMP3:rgb24.bmp
convert -size 10x200 gradient:red-blue -type TrueColor BMP3:narrow24.bmp
convert "$tmp/photo.png" -colors 256 -type Palette -compress None BMP3:pal8.bmp
convert "$tmp/photo.png" -colors 4 +dither -type Palette -compress None BMP3:"$tmp/pal4-16.bmp"
python3 bmp-edit.py few-colours "$tmp/pal4-16.bmp" pal4.bmp 4
convert "$tmp/photo.png" -monochrome BMP3:mono.bmp
python3 bmp-edit.py white-first mono.bmp mono-white-first.bmp
convert "$tmp/photo.png" -colors 2 +dither -type Palette BMP3:two-colours.bmp
convert "$tmp/photo.png" -colors 256 photo.gif
convert "$tmp/photo.png" -quality 90 photo.jpg
convert "$tmp/photo.png" -colorspace Gray -quality 90 grey.jpg
convert "$tmp/photo.png" -colorspace CMYK -quality 90 cmyk.jpg
for f in *.bmp *.gif *.jpg; do convert "$f" -depth 8 "ppm:${f%.*}-${f##*.}.ppm"; done
# Bad input: cut short, and no picture at all.
head -c 8000 rgb24.bmp > cut.bmp
head -c 1200 photo.jpg > cut.jpg
head -c 1000 photo.gif > cut.gif
echo "This is a text file, not a picture." > not-a-picture.txt
