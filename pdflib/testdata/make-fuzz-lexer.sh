#!/bin/sh
# Remakes the lexer fuzzer's seed corpus (fuzz-lexer/): object texts cut from
# PDF files that other programs wrote. qpdf --qdf (from Debian) uncompresses
# them; the sources are Debian's shared-mime-info-spec.pdf and a page that
# Ghostscript's ps2pdf makes from seed.ps below.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/seed.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont 72 700 moveto (Fuzz seed page) show
newpath 100 100 moveto 200 150 lineto 0.5 setgray stroke showpage
PS
ps2pdf "$tmp/seed.ps" "$tmp/gs.pdf"
qpdf --qdf --object-streams=disable "$tmp/gs.pdf" "$tmp/gs-qdf.pdf"
qpdf --qdf --object-streams=disable /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf "$tmp/smi.pdf"
python3 - "$tmp/smi.pdf" "$tmp/gs-qdf.pdf" <<'PY'
import re, sys
picks = [
    (0, b'/Type /Catalog', 'catalog'), (0, b'/Type /Pages', 'pages'),
    (0, b'/Type /Page\n', 'page'), (0, b'/Subtype /Link', 'link'),
    (0, b'/Type /FontDescriptor', 'fontdescriptor'), (0, b'/Widths', 'font'),
    (0, b'/Title', 'outline'), (0, b'/Dests', 'names'),
    (1, b'/Producer', 'info'), (1, b'/Type /Page\n', 'gs-page'),
    (1, b'BT', 'gs-content'), (1, b'/Subtype /Type1', 'gs-font'),
]
files = [open(p, 'rb').read() for p in sys.argv[1:]]
for src, needle, name in picks:
    for m in re.finditer(rb'\n\d+ 0 obj\n(.*?)\nendobj', files[src], re.S):
        body = m.group(1)
        if needle in body:
            open('fuzz-lexer/' + name, 'wb').write(body[:2048] + b'\nendobj\n')
            break
PY
# One written by hand: an inline image with "EI" inside its data.
printf 'q 10 0 0 10 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \001EI\002 EI Q\n' >fuzz-lexer/inline-image
