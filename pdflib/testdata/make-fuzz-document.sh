#!/bin/sh
# The document fuzz target's seed corpus: small whole files of this folder.
set -e
cd "$(dirname "$0")"
mkdir -p fuzz-document
cp plain.pdf enc-r2.pdf corpus/gs-pwrdLogo.pdf corpus/lin-arch.pdf xref-stream.pdf fuzz-document/
