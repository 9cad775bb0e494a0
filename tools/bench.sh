#!/usr/bin/env bash
# Runs the benchmarks a kind has built (tools/build.sh KIND first): the host's
# natively, the PE kinds' under Wine in the build's own prefix (with its fonts
# and the host-side judge that runs the outside tools) on a display of its
# own. Each benchmark's output goes to build/KIND/bench/NAME.txt. Extra
# arguments reach every benchmark (e.g. --benchmark_filter=Ours).
#   tools/bench.sh KIND [benchmark args...]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: tools/bench.sh KIND [benchmark args...]}
shift
dir=$root/build/$kind
[ -f "$dir/build.ninja" ] || { echo "bench: no build in $dir (run tools/build.sh $kind)" >&2; exit 1; }
out=$dir/bench
mkdir -p "$out"
export QM_BUILD_DIR=$dir QM_SOURCE_DIR=$root

case $kind in
  host) pattern='*_bench' mark=libbenchmark ;;          # Debian's shared library
  win32|win64) pattern='*_bench.exe' mark=benchmark_filter ;;  # linked in, with its flags
  *) echo "bench: no benchmarks in the $kind kind" >&2; exit 1 ;;
esac
# Only the programs on Google Benchmark (others named so are hand-run tools).
mapfile -t benches < <(find "$dir" -name "$pattern" -type f -not -path "*/CMakeFiles/*" -exec grep -laF "$mark" {} + | sort)
[ ${#benches[@]} -gt 0 ] || { echo "bench: $kind has built no benchmark" >&2; exit 1; }

run_all() {
  local b name failed=0 ok
  for b in "${benches[@]}"; do
    name=$(basename "$b" .exe)
    echo "bench: $name"
    ok=1
    if [ "$kind" = host ]; then
      (cd "$(dirname "$b")" && "$b" "$@") >"$out/$name.txt" 2>&1 || ok=0
    else
      (cd "$(dirname "$b")" && wine "$b" "$@") >"$out/$name.txt" 2>&1 || ok=0
    fi
    [ $ok = 1 ] || { failed=1; echo "bench: $name failed (see $out/$name.txt)"; }
  done
  return $failed
}

if [ "$kind" = host ]; then
  run_all "$@"
  exit $?
fi

# The prefix and its fonts, made the way the tests make them (ctest runs its
# fixtures' cleanup too, so the judge is started here, after it).
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ "$kind" = win32 ] && export WINEARCH=win32
ctest --test-dir "$dir" -R '^vectrel.fonts$|^wine.prefix.create$' >"$out/prefix.log" 2>&1 ||
  { cat "$out/prefix.log" >&2; echo "bench: the Wine prefix could not be made" >&2; exit 1; }
# The prefix was made without a display: end its server (and the desktop it
# started) so that the benchmarks' first program starts one on their display.
"$root/tools/wine-prefix.sh" stop
judge=$dir/host-judge.txt
python3 "$root/tools/host-judge.py" start "$judge" "$WINEPREFIX" || { echo "bench: the host judge did not start" >&2; exit 1; }
trap 'python3 "$root/tools/host-judge.py" stop "$judge"' EXIT
xvfb-run -a bash -c "$(declare -f run_all); benches=(${benches[*]@Q}); kind=$kind; out=${out@Q}; run_all \"\$@\"" bench "$@"
