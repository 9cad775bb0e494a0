#!/usr/bin/env bash
# Configures and builds one kind of build (or all): host, host-asan, fuzz,
# win32, win64, winelib. Build trees live in build/<kind>. QM_JOBS caps the
# parallel compile jobs (default: ninja's own choice).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(host host-asan fuzz win32 win64 winelib)

configure() {
  local kind=$1 dir=$root/build/$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
      { echo "build: configuring $kind failed:"; tail -30 "$dir.configure.log"; return 1; }
  fi
}

for kind in "${kinds[@]}"; do
  mkdir -p "$root/build"
  case $kind in
    host)      configure host -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    host-asan) configure host-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON ;;
    fuzz)      configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON \
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    win32)     configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" ;;
    win64)     configure win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" ;;
    winelib)   configure winelib -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-winelib.cmake" ;;
    *) echo "build: unknown kind '$kind'"; exit 2 ;;
  esac
  echo "build: $kind"
  cmake --build "$root/build/$kind" ${QM_JOBS:+-j "$QM_JOBS"} -- -k 0 >"$root/build/$kind.build.log" 2>&1 ||
    { echo "build: $kind failed:"; grep -E 'error|FAILED' "$root/build/$kind.build.log" | head -40; exit 1; }
done
