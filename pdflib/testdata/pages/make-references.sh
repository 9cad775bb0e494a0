#!/bin/sh
# Remakes the page-assembly tests' reference renderings (grey) of
# ../edits/edit-base.pdf laid out N-up and with ../edits/edit-other.pdf as
# stationery. N-up sheets are drawn by make-nup.py without form XObjects;
# stationery is put on by qpdf. The tests render what the library made and
# compare page by page.
set -e
cd "$(dirname "$0")"
base=../edits/edit-base.pdf
other=../edits/edit-other.pdf
rm -f ref-*.pgm
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
render() { # what file dpi
    pdftoppm -r "$3" -gray "$2" "ref-$1"
}
nup() { # what width height pages-per-sheet margin border
    python3 make-nup.py "$tmp/$1.in" "$2" "$3" "$4" "$5" "$6"
    qpdf --qdf --object-streams=disable --static-id "$tmp/$1.in" "$tmp/$1.pdf" 2>/dev/null || test -s "$tmp/$1.pdf"
    render "$1" "$tmp/$1.pdf" 18
}
# N-up sheets at 18 dpi, stationery pages at 36 dpi.
# The facade's 2-up: A4 landscape, margin 10, no frames.
nup nup2 842 595 2 10 -1
# 4-up on A4 portrait, margin 3, frames of 2 points.
nup nup4 595 842 4 3 2
# 6-up on a landscape sheet (three columns), no margin, hairline frames.
nup nup6 842 595 6 0 0
# 16-up on A4 portrait, margin 2, frames of 1 point.
nup nup16 595 842 16 2 1
# Page 1 of edit-other.pdf under every page.
qpdf "$base" --underlay "$other" --from= --repeat=1 -- "$tmp/below.pdf"; render below "$tmp/below.pdf" 36
# Over the first page only.
qpdf "$base" --overlay "$other" --to=1 --from=1 -- "$tmp/first.pdf"; render first "$tmp/first.pdf" 36
# Over every page but the first.
qpdf "$base" --overlay "$other" --to=2-z --from= --repeat=1 -- "$tmp/others.pdf"; render others "$tmp/others.pdf" 36
