#!/usr/bin/env bash
# The engine's include graph runs downward only: the GDI side (vectrel/) may
# include the core (vectrel/core/), never the other way; no core file
# includes a Windows header; the writer, the core's ground floor, includes
# none of the core headers above it. Prints every include that breaks a rule
# and fails when there is one.
set -uo pipefail
engine=$(cd "$(dirname "$0")/.." && pwd)
core=$engine/core
status=0
complain() { echo "check-layers: $1"; status=1; }

# The GDI side's own headers, and the Windows headers.
gdi_headers=$(cd "$engine" && ls *.h testing/*.h | sed 's/\./\\./g' | paste -sd'|')
while IFS= read -r line; do
  complain "core includes the GDI side: $line"
done < <(grep -rnE "#include [\"<](\.\./)*($gdi_headers)[\">]" "$core" --include=*.h --include=*.cpp)
while IFS= read -r line; do
  complain "core includes a Windows header: $line"
done < <(grep -rniE '#include <(windows|wingdi|winuser|winbase|windef|objbase|ole2)\.h>' "$core")

# The writer's floor: what it may include of the core.
above="PdfDocument|PdfFonts|PdfImage|PdfText|TrueType|CodePages|PageSizes|GfxState|GfxPdf|EmfRecords|RecordReplay"
while IFS= read -r line; do
  complain "the writer includes a level above it: $line"
done < <(grep -nE "#include \"(core/)?($above)\.h\"" "$core/PdfWriter.h" "$core/PdfWriter.cpp")
exit $status
