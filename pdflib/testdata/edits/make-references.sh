#!/bin/sh
# Remakes the edit tests' inputs and reference renderings: qpdf performs
# each edit on its own, pdftoppm renders the result (36 dpi, grey). The
# tests render what the library made and compare page by page.
set -e
cd "$(dirname "$0")"
python3 make-inputs.py
for f in edit-base edit-added edit-other; do
    qpdf --qdf --object-streams=disable --static-id $f.pdf.in $f.pdf 2>/dev/null || test -s $f.pdf
    rm $f.pdf.in
done
rm -f ref-*.pgm
render() { # what file
    pdftoppm -r 36 -gray "$2" "ref-$1"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Page 2 turned by 90 degrees.
qpdf edit-base.pdf --rotate=+90:2 "$tmp/rotate.pdf"; render rotate "$tmp/rotate.pdf"
# Pages 2 and 4 deleted.
qpdf edit-base.pdf --pages edit-base.pdf 1,3,5 -- "$tmp/delete.pdf"; render delete "$tmp/delete.pdf"
# Pages 4 and 5 moved to the front.
qpdf edit-base.pdf --pages edit-base.pdf 4,5,1-3 -- "$tmp/move.pdf"; render move "$tmp/move.pdf"
# A square drawn over page 1: edit-added.pdf has it as a second content stream.
render added edit-added.pdf
# edit-other.pdf inserted after page 1.
qpdf edit-base.pdf --pages edit-base.pdf 1 edit-other.pdf edit-base.pdf 2-5 -- "$tmp/insert.pdf"; render insert "$tmp/insert.pdf"
# edit-base.pdf encrypted by qpdf (RC4 of 128 and 40 bits, user password
# "user", owner "owner", some permissions withheld), for edits of an
# encrypted document; the references above hold for them too.
lock() { # bits name permissions...
    bits=$1 name=$2
    shift 2
    qpdf --static-id --object-streams=disable --allow-weak-crypto --encrypt user owner "$bits" "$@" -- \
        edit-base.pdf "$name"
}
lock 128 edit-base-locked128.pdf --use-aes=n --print=low --extract=n
lock 40 edit-base-locked40.pdf --extract=n --annotate=n
