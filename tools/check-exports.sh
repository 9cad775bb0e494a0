#!/usr/bin/env bash
# Checks a DLL's export table with objdump: exactly the names given, each
# "NAME" or "ORDINAL:NAME" (then the ordinal must match too). With
# "--imports 'A.dll B.dll'" first, the DLL may import from those only.
#   check-exports.sh OBJDUMP DLL [--imports LIST] ENTRY...
set -euo pipefail
objdump=$1 dll=$2
shift 2
allowed=""
if [ "${1:-}" = "--imports" ]; then
  allowed=$2
  shift 2
fi
dump=$("$objdump" -p "$dll")
base=$(echo "$dump" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' | head -1)
# "[ index] name" rows; the ordinal is the index plus the base.
actual=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
  while read -r index name; do echo "$((index + base)):$name"; done | sort)
want_names="" want_ords=""
for e in "$@"; do
  if [[ $e =~ ^([0-9]+):(.*)$ ]]; then want_ords+="$e"$'\n'; want_names+="${BASH_REMATCH[2]}"$'\n'
  else want_names+="$e"$'\n'; fi
done
names=$(echo "$actual" | sed 's/^[0-9]*://' | sort)
status=0
if [ "$names" != "$(printf '%s' "$want_names" | sort)" ]; then
  echo "export names differ (want < > have):"
  diff <(printf '%s' "$want_names" | sort) <(echo "$names") || true
  status=1
fi
while read -r e; do
  [ -z "$e" ] && continue
  if ! echo "$actual" | grep -qxF "$e"; then echo "missing or misnumbered: $e"; status=1; fi
done <<<"$want_ords"
if [ -n "$allowed" ]; then
  for imp in $(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    if ! echo " $allowed " | grep -qi " $imp "; then echo "imports from $imp"; status=1; fi
  done
fi
[ $status -eq 0 ] && echo "$(basename "$dll"): $(echo "$names" | wc -l) exports as expected"
exit $status
