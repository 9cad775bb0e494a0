#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and cross-builds
# the third-party libraries of the Windows kinds from Debian's sources into a
# cache outside the tree (tools/deps/build-deps.sh). Idempotent: when
# everything is present it only checks and returns in a few seconds.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 wine32:i386 wine64-tools libwine-dev
  xvfb xauth x11-apps imagemagick
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg-dev libfreetype-dev libagg-dev libpcre2-dev gsoap libgsoap-dev pkg-config
  dpkg-dev distro-info-data python3 nasm
  qpdf poppler-utils ghostscript libtiff-tools netpbm groff enscript a2ps time curl
  fonts-liberation fonts-dejavu-core fonts-urw-base35 mupdf-tools python3-fonttools
  python3 exim4-daemon-light
)

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  # dpkg-query knows "name:arch" as well as plain names.
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [ "${status:0:2}" = "ii" ] || missing+=("$p")
done

# The fonts folder of the page renderer's tests and of the Wine prefixes: the
# Windows file names of the standard fonts as their metric-compatible faces
# (Liberation for Arial, Courier New and Times New Roman; URW's D050000L for
# ZapfDingbats, with its own built-in encoding; symbol.ttf is URW's Standard
# Symbols made by tools/make-symbol-font.py with the character maps of
# Windows' Symbol font).
make_fonts_folder() {
  local root dir lib=/usr/share/fonts/truetype/liberation urw=/usr/share/fonts/type1/urw-base35
  root=$(cd "$(dirname "$0")/.." && pwd)
  dir=$root/build/fonts
  mkdir -p "$dir"
  local pairs=(
    arial.ttf "$lib/LiberationSans-Regular.ttf"  arialbd.ttf "$lib/LiberationSans-Bold.ttf"
    ariali.ttf "$lib/LiberationSans-Italic.ttf"  arialbi.ttf "$lib/LiberationSans-BoldItalic.ttf"
    cour.ttf "$lib/LiberationMono-Regular.ttf"   courbd.ttf "$lib/LiberationMono-Bold.ttf"
    couri.ttf "$lib/LiberationMono-Italic.ttf"   courbi.ttf "$lib/LiberationMono-BoldItalic.ttf"
    times.ttf "$lib/LiberationSerif-Regular.ttf" timesbd.ttf "$lib/LiberationSerif-Bold.ttf"
    timesi.ttf "$lib/LiberationSerif-Italic.ttf" timesbi.ttf "$lib/LiberationSerif-BoldItalic.ttf"
    wingding.ttf "$urw/D050000L.t1"
  )
  local i
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    [ -f "${pairs[i+1]}" ] || { echo "setup: ${pairs[i+1]} is missing"; return 1; }
    ln -sfn "${pairs[i+1]}" "$dir/${pairs[i]}"
  done
  # Written anew (never through a link an older setup left).
  rm -f "$dir/symbol.ttf"
  /usr/bin/python3 "$root/tools/make-symbol-font.py" /usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf \
    "$urw/StandardSymbolsPS.t1" "$dir/symbol.ttf"
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
else
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"

  # The posix thread model is what std::mutex and friends need under mingw.
  for t in i686 x86_64; do
    $sudo update-alternatives --set "$t-w64-mingw32-g++" "/usr/bin/$t-w64-mingw32-g++-posix" >/dev/null 2>&1 || true
    $sudo update-alternatives --set "$t-w64-mingw32-gcc" "/usr/bin/$t-w64-mingw32-gcc-posix" >/dev/null 2>&1 || true
  done
fi
make_fonts_folder
# libjpeg (its SIMD code assembled by nasm), FreeType, PCRE2, agg and gSOAP's
# runtime for i686 and x86_64 mingw, built once into ${QM_DEPS_CACHE:-~/.cache/quiremill-deps}.
"$(dirname "$0")/deps/build-deps.sh"
echo "setup: done"
