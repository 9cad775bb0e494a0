#!/bin/sh
# Remakes the note test's reference rendering: make-notes.py draws the
# fourteen icons as page content, qpdf repairs the file, pdftoppm renders
# it (36 dpi, colour). The test renders the notes the library made.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 make-notes.py "$tmp/notes.in"
qpdf --qdf --object-streams=disable --static-id "$tmp/notes.in" "$tmp/notes.pdf" 2>/dev/null || test -s "$tmp/notes.pdf"
rm -f ref-notes-*.ppm
pdftoppm -r 36 "$tmp/notes.pdf" ref-notes
