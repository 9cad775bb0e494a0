#!/usr/bin/env bash
# Lists every deliverable of the win kinds with its format as objdump reads
# it and fails when one is missing, is an ELF file or is built for the wrong
# architecture: what a Windows user installs must be a real Windows binary.
#   tools/check-formats.sh [KIND...]   (win32, win64; default both)
# Each kind's deliverables are looked for in build/KIND.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(win32 win64)

# kind | path under build/KIND | what it is
deliverables=(
  "win32|tvrview/tvrview.exe|viewer and COM local server"
  "win32|dispatcher/tvrmsnd.exe|job dispatcher"
  "win32|service/tvrserv.exe|version and job-cleanup service"
  "win32|umpd/tvrumpd2k.dll|print-job library (2000 and later)"
  "win32|umpd/nt4/tvrumpd.dll|print-job library (NT 4.0)"
  "win32|umpd/tvrumpd9.dll|print-job library (9x)"
  "win32|monitor/TVRPMNT.dll|port monitor"
  "win32|monitor/TVRPM95.dll|port monitor (9x)"
  "win32|tvrscan/tvrscan.exe|scanning program"
  "win32|tvrofficeaddin/TvrOfficeAddin.dll|Office add-in"
  "win32|toolband/tvrtb.dll|browser toolbar band"
  "win64|umpd/tvrumpd2k.dll|print-job library (2000 and later)"
  "win64|monitor/TVRPMNT.dll|port monitor"
  "win64|tvrofficeaddin/TvrOfficeAddin.dll|Office add-in (64-bit hosts)"
  "win64|toolband/tvrtb.dll|browser toolbar band (64-bit browser)"
)

bad=0 listed=0
for kind in "${kinds[@]}"; do
  case $kind in
    win32) expected=pei-i386 ;;
    win64) expected=pei-x86-64 ;;
    *) echo "check-formats: unknown kind '$kind'"; exit 2 ;;
  esac
  for entry in "${deliverables[@]}"; do
    IFS='|' read -r k path what <<<"$entry"
    [ "$k" = "$kind" ] || continue
    file=$root/build/$kind/$path
    listed=$((listed + 1))
    if [ ! -f "$file" ]; then
      printf 'check-formats: %-6s %-36s MISSING (%s)\n' "$kind" "$path" "$what"
      bad=$((bad + 1))
      continue
    fi
    format=$(objdump -f "$file" 2>/dev/null | sed -n 's/.*file format \(.*\)$/\1/p' | head -1)
    if [ "$format" = "$expected" ]; then
      printf 'check-formats: %-6s %-36s %s\n' "$kind" "$path" "$format"
    else
      printf 'check-formats: %-6s %-36s %s, not %s (%s)\n' "$kind" "$path" "${format:-unreadable}" "$expected" "$what"
      bad=$((bad + 1))
    fi
  done
done
if [ "$bad" -ne 0 ]; then
  echo "check-formats: $bad of $listed deliverables are missing or of the wrong format"
  exit 1
fi
echo "check-formats: all $listed deliverables are PE files of their architecture"
