#!/bin/sh
# Remakes testdata/corpus: PDF files from producers other than this library
# (Ghostscript's ps2pdf of groff's PostScript, qpdf) and PDF documentation
# Debian ships. Needs groff, ghostscript, qpdf, tk8.6 (for its EPS logos),
# libtasn1-doc and shared-mime-info.
set -e
cd "$(dirname "$0")/corpus"
rm -f ./*.pdf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Ghostscript of groff's PostScript output of a few short manual pages.
for page in arch basename base64 base32 b2sum addr2line; do
    zcat /usr/share/man/man1/$page.1.gz | groff -man -Tps > "$tmp/$page.ps"
    ps2pdf -dCompatibilityLevel=1.4 "$tmp/$page.ps" gs-$page.pdf
done
# Ghostscript of EPS files Tk ships.
for logo in logo pwrdLogo; do
    ps2pdf -dEPSCrop /usr/share/tcltk/tk8.6/images/$logo.eps gs-$logo.pdf
done
# Ghostscript at compatibility level 1.7 (still classic cross-reference tables).
for page in ar bc; do
    zcat /usr/share/man/man1/$page.1.gz | groff -man -Tps > "$tmp/$page.ps"
    ps2pdf -dCompatibilityLevel=1.7 "$tmp/$page.ps" gs17-$page.pdf
done
# Documentation Debian ships, made classic by qpdf.
qpdf --object-streams=disable /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf mime-spec.pdf
qpdf --object-streams=disable --pages /usr/share/doc/libtasn1-doc/libtasn1.pdf 1-12 -- \
    /usr/share/doc/libtasn1-doc/libtasn1.pdf tasn1-part.pdf
# Linearized files.
qpdf --linearize --object-streams=disable gs-arch.pdf lin-arch.pdf
qpdf --linearize --object-streams=disable mime-spec.pdf lin-mime-spec.pdf
# Encrypted files (RC4), with an empty user password and with one.
qpdf --allow-weak-crypto --object-streams=disable --encrypt "" owner 40 -- gs-basename.pdf enc40-basename.pdf
qpdf --allow-weak-crypto --object-streams=disable --encrypt "" owner 128 --use-aes=n -- gs-base64.pdf enc128-base64.pdf
qpdf --allow-weak-crypto --object-streams=disable --encrypt user owner 128 --use-aes=n -- gs-b2sum.pdf enc128-user-b2sum.pdf
qpdf --allow-weak-crypto --object-streams=disable --encrypt "" owner 40 -- gs17-ar.pdf enc40-ar.pdf
# qpdf's normalised form and an older Ghostscript compatibility level.
qpdf --qdf --object-streams=disable gs-logo.pdf qdf-logo.pdf
zcat /usr/share/man/man1/arch.1.gz | groff -man -Tps | ps2pdf -dCompatibilityLevel=1.3 - gs13-arch.pdf
