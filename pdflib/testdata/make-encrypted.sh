#!/bin/sh
# Remakes the qpdf-encrypted fixtures from plain.pdf.in (qpdf from Debian).
# --static-id gives a fixed /ID, so the fixtures are reproducible.
set -e
cd "$(dirname "$0")"
qpdf --qdf --object-streams=disable plain.pdf.in plain.pdf || true
enc() { # name user owner bits
  qpdf --static-id --qdf --object-streams=disable --allow-weak-crypto \
    --encrypt "$2" "$3" "$4" $( [ "$4" = 128 ] && echo --use-aes=n ) -- plain.pdf "$1"
}
enc enc-r2-user.pdf user owner 40
enc enc-r2.pdf "" owner 40
enc enc-r3-user.pdf user owner 128
enc enc-r3.pdf "" owner 128
# AES, which the reader does not read: its message names /V, /R and the filter.
qpdf --static-id --qdf --object-streams=disable --encrypt "" owner 128 --use-aes=y -- plain.pdf enc-aes128.pdf
qpdf --static-id --qdf --object-streams=disable --encrypt "" owner 256 -- plain.pdf enc-aes256.pdf
