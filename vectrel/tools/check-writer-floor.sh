#!/usr/bin/env bash
# The writer is the engine core's ground floor: PdfWriter.h and PdfWriter.cpp
# include none of the core's headers above it (the document level, fonts,
# images, text, the emitter, the records). The direction between the GDI side
# and the core, and the core's freedom from Win32 headers, are checked for the
# whole tree by tools/check-layers.sh. Prints each include that breaks the
# rule and fails when there is one.
set -uo pipefail
core=$(cd "$(dirname "$0")/../core" && pwd)
above="PdfDocument|PdfFonts|PdfImage|PdfText|TrueType|CodePages|PageSizes|GfxState|GfxPdf|EmfRecords|RecordReplay"
status=0
while IFS= read -r line; do
  echo "check-writer-floor: the writer includes a level above it: $line"
  status=1
done < <(grep -nE "#include \"(core/)?($above)\.h\"" "$core/PdfWriter.h" "$core/PdfWriter.cpp")
exit $status
