#!/usr/bin/env bash
# Checks the export table of tvrumpd2k.dll with objdump: exactly the names
# the printer graphics driver and the spooler call, undecorated.
set -euo pipefail
objdump=$1 dll=$2
expected="DocEnd DocStart DocStart2K DocWrite DrvSplAbort DrvSplClose DrvSplEndDoc DrvSplEndPage DrvSplStartDoc
DrvSplStartPage DrvSplWritePrinter PSClose PSConvertToPdf PSGetErrorStr PSGetPdfObjects PSOpen PSStartPage
_ZN5CUmpdaSERKS_ getIntVal getStringVal"
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
want=$(echo $expected | tr ' ' '\n' | sort)
if [ "$actual" != "$want" ]; then
  echo "export table differs:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "export table: $(echo "$actual" | wc -l) names as expected"
