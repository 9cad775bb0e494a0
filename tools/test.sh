#!/usr/bin/env bash
# Sets up the machine, builds every kind and runs every test: the host tests
# natively (also under the sanitizers), the fuzz targets for a bounded time, and
# the win32, win64 and winelib tests under Wine with an Xvfb display. Ends with
# one summary line for all runs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" || { echo "test: setup failed"; exit 1; }

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(host host-asan fuzz win32 win64 winelib)
jobs=${QM_JOBS:-$(nproc)}

"$root/tools/build.sh" "${kinds[@]}" || { echo "test: build failed"; exit 1; }

passed=0 failed=0 status=0
for kind in "${kinds[@]}"; do
  dir=$root/build/$kind
  echo "=== tests: $kind"
  log=$dir.ctest.log
  case $kind in
    win32|win64|winelib)
      # One fresh prefix per run (the wine.prefix.create test) and a display.
      xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$log" 2>&1 ;;
    *)
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$log" 2>&1 ;;
  esac
  rc=$?
  tail -n 40 "$log" | sed -n '/tests passed\|tests failed\|FAILED\|Failed\|Timeout\|Not Run/p'
  if [ $rc -ne 0 ]; then
    status=1
    grep -B2 -A30 -E '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Not Run' "$log" | head -150
  fi
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  total=${total:-0}; bad=${bad:-0}
  if [ "$total" -eq 0 ] && [ "$kind" != fuzz ]; then echo "test: $kind ran no test"; status=1; fi
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
echo "summary: $passed passed, $failed failed"
exit $status
