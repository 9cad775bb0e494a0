#!/bin/sh
# Remakes the viewer's test documents from the .pdf.in files (qpdf from
# Debian). --static-id gives a fixed /ID, so the files are reproducible.
set -e
cd "$(dirname "$0")"
classic() { qpdf --static-id --qdf --object-streams=disable "$1" "$2" || [ $? = 3 ]; }
classic two-pages.pdf.in two-pages.pdf
classic signed.pdf.in signed.pdf
classic five-pages.pdf.in five-pages.pdf
enc() { # output user owner bits restrictions...
  out=$1 user=$2 owner=$3 bits=$4; shift 4
  qpdf --static-id --object-streams=disable --allow-weak-crypto \
    --encrypt "$user" "$owner" "$bits" $( [ "$bits" = 128 ] && echo --use-aes=n ) "$@" -- "$source" "$out"
}
source=two-pages.pdf
enc empty-passwords-r2.pdf "" "" 40 --modify=n
enc owner-only-r2.pdf "" owner 40 --modify=n
enc user-r2.pdf user owner 40 --modify=n --annotate=n
enc user-r3.pdf user owner 128 --modify=none --assemble=n
source=signed.pdf
enc signed-user-r2.pdf user owner 40
# Cut before its cross-reference table: the reader finds no startxref.
head -c 300 two-pages.pdf > damaged.pdf
