#!/bin/sh
# The document fuzz target's seed corpus: small whole files of this folder.
set -e
cd "$(dirname "$0")"
mkdir -p fuzz-document
cp plain.pdf enc-r2.pdf corpus/gs-pwrdLogo.pdf corpus/lin-arch.pdf xref-stream.pdf fuzz-document/
# CI's fuzz run found this one: the page is its own /Parent (the walk up the
# tree never ended).
sed 's|/Parent 3 0 R|/Parent 4 0 R|' plain.pdf > fuzz-document/page-own-parent.pdf
# lin-stream-copy-*.pdf are kept as the fuzzer found them (mutations of
# corpus/lin-arch.pdf); they are not made here.
