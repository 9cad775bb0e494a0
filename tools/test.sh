#!/usr/bin/env bash
# Sets up the machine, builds every kind and runs every test: the host tests
# natively (also under the sanitizers), the fuzz targets for a bounded time, and
# the win32, win64 and winelib tests under Wine, each kind with a display of
# its own. Ends with one summary line for all runs, which also counts
# tools/check-layers.sh (the include direction) as one check and, when a win
# kind was built, tools/check-formats.sh (every deliverable a PE file) as one.
#
# Kinds are built one after the other; each kind's tests start as soon as its
# build is done and run beside the later builds, so the three Wine kinds (each
# with its own prefix and wineserver) and the fuzz targets test at the same
# time. QM_JOBS caps the compile jobs of each build and the tests each kind
# runs at once (default: the number of cores).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" || { echo "test: setup failed"; exit 1; }

kinds=("$@")
# Longest tests first, so that they run while the other kinds build.
[ ${#kinds[@]} -gt 0 ] || kinds=(win32 win64 winelib fuzz host host-asan)
jobs=${QM_JOBS:-$(nproc)}

# Runs "$@" with DISPLAY set to an Xvfb display of its own (the display
# number is chosen by the server, so parallel runs cannot collide).
with_display() {
  local fifo xvfb display rc
  fifo=$(mktemp -u /tmp/qm-xvfb.XXXXXX) && mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 30 display <"$fifo"
  rm -f "$fifo"
  if [ -z "${display:-}" ]; then
    echo "test: Xvfb did not start"
    kill "$xvfb" 2>/dev/null
    return 1
  fi
  DISPLAY=:$display "$@"
  rc=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  return $rc
}

# One kind's tests into build/KIND.ctest.log; the seconds they took and
# ctest's exit code into build/KIND.ctest.result.
run_tests() {
  local kind=$1 dir=$root/build/$1 start rc
  start=$(date +%s)
  case $kind in
    win32|win64|winelib)
      with_display ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir.ctest.log" 2>&1 ;;
    *)
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir.ctest.log" 2>&1 ;;
  esac
  rc=$?
  echo "$(($(date +%s) - start)) $rc" >"$dir.ctest.result"
}

# The include direction of the product code: one check of the summary.
layers_ok=1
"$root/tools/check-layers.sh" || layers_ok=0

started=() testers=() build_failed=""
for kind in "${kinds[@]}"; do
  rm -f "$root/build/$kind.ctest.result" "$root/build/$kind.ctest.log"
  t0=$(date +%s)
  if ! "$root/tools/build.sh" "$kind"; then
    build_failed=$kind
    break
  fi
  echo "build: $kind took $(($(date +%s) - t0)) s"
  run_tests "$kind" &
  testers+=($!)
  started+=("$kind")
done
[ ${#testers[@]} -eq 0 ] || wait "${testers[@]}"

# The deliverables of the win kinds built: one check of the summary.
win_kinds=()
for kind in "${started[@]}"; do
  case $kind in win32|win64) win_kinds+=("$kind") ;; esac
done
formats_ok=""
if [ ${#win_kinds[@]} -gt 0 ]; then
  formats_ok=1
  "$root/tools/check-formats.sh" "${win_kinds[@]}" || formats_ok=0
fi

passed=0 failed=0 skipped=0 status=0
for kind in "${started[@]}"; do
  log=$root/build/$kind.ctest.log
  read -r took rc <"$root/build/$kind.ctest.result" 2>/dev/null || { took=?; rc=1; }
  echo "=== tests: $kind ($took s)"
  tail -n 60 "$log" | sed -n '/tests passed\|tests failed\|FAILED\|Failed\|Timeout\|Not Run\|Skipped/p'
  if [ "$rc" -ne 0 ]; then
    status=1
    grep -B2 -A30 -E '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Not Run' "$log" | head -150
  fi
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  # ctest lists tests that skipped themselves among those that did not run.
  skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
  total=${total:-0}; bad=${bad:-0}; skip=${skip:-0}
  if [ "$total" -eq 0 ]; then echo "test: $kind ran no test"; status=1; fi
  passed=$((passed + total - bad - skip)); failed=$((failed + bad)); skipped=$((skipped + skip))
done
if [ "$layers_ok" -eq 1 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi
if [ "$formats_ok" = 1 ]; then
  passed=$((passed + 1))
elif [ "$formats_ok" = 0 ]; then
  failed=$((failed + 1))
  status=1
fi
if [ -n "$build_failed" ]; then
  echo "test: build of $build_failed failed; later kinds were neither built nor tested"
  status=1
fi
echo "summary: $passed passed, $failed failed, $skipped skipped"
exit $status
