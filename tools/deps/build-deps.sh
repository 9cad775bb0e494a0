#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows kinds (libjpeg-turbo,
# FreeType, PCRE2, Anti-Grain Geometry, gSOAP's runtime, Google Benchmark) as
# static libraries
# for i686 and x86_64 mingw-w64, from Debian's source packages.
#
# Everything lives in a cache outside the work tree and outside git:
#   $QM_DEPS_CACHE (default ~/.cache/quiremill-deps)
#     src/            the fetched source package files (checked against
#                     tools/deps/checksums.sha256)
#     i686/, x86_64/  one install prefix per architecture: include/, lib/,
#                     lib/pkgconfig/
# A prefix is reused while its stamp matches this recipe (this script, the
# package list, the checksums, the helper CMake projects and the compiler's
# version), so a second checkout on the same machine builds nothing.
#
# The source packages come from the package source the machine itself uses:
# its apt configuration's "deb" entries for the machine's suite become
# "deb-src" entries in a private apt state in the cache (the machine's own apt
# state and binary packages are never touched), plus the next suite's for the
# one package only found there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${QM_DEPS_CACHE:-$HOME/.cache/quiremill-deps}
archs=(i686 x86_64)
jobs=${QM_JOBS:-$(nproc)}

say() { echo "deps: $*"; }
die() { echo "deps: $*" >&2; exit 1; }

recipe_hash() {
  local arch=$1
  {
    cat "$here/build-deps.sh" "$here/sources.txt" "$here/checksums.sha256"
    cat "$here"/agg/CMakeLists.txt "$here"/gsoap/CMakeLists.txt "$here"/pc/*.pc.in
    cat "$root/cmake/mingw-common.cmake" "$root/cmake/toolchain-mingw-$arch.cmake"
    "$arch-w64-mingw32-g++-posix" --version | head -1
  } | sha256sum | cut -d' ' -f1
}

# --- fetching ---------------------------------------------------------------

# Prints the machine's "deb" entries as one-line "deb-src" entries: those of
# its own suite (NAME, NAME-updates, NAME-security) and, for each package
# source that serves the suite itself, the same entry for the next suite.
derive_sources() {
  local codename=$1 next=$2
  python3 - "$codename" "$next" /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources <<'EOF'
import os, re, sys
codename, nxt, files = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = []  # (options, uri, suite, components)
for path in files:
    if not os.path.isfile(path):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields, key = {}, None
            for line in stanza.splitlines():
                if line.startswith("#") or not line.strip():
                    continue
                if line[0].isspace() and key:
                    fields[key] += " " + line.strip()
                    continue
                key, _, value = line.partition(":")
                key = key.strip().lower()
                fields[key] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            if fields.get("enabled", "yes").lower() == "no":
                continue
            opts = []
            if "signed-by" in fields and not fields["signed-by"].startswith("-"):
                opts.append("signed-by=" + fields["signed-by"].split()[0])
            for uri in fields.get("uris", "").split():
                for suite in fields.get("suites", "").split():
                    entries.append((opts, uri, suite, fields.get("components", "main")))
    else:
        for line in text.splitlines():
            line = line.split("#", 1)[0].strip()
            m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
            if not m:
                continue
            opts = [o for o in (m.group(1) or "").strip()[1:-1].split() if o.startswith("signed-by=")]
            entries.append((opts, m.group(2), m.group(3), m.group(4) or "main"))
seen = set()
def emit(opts, uri, suite, comps):
    line = "deb-src %s%s %s %s" % ("[%s] " % " ".join(opts) if opts else "", uri, suite, comps)
    if line not in seen:
        seen.add(line)
        print(line)
for opts, uri, suite, comps in entries:
    if suite == codename or suite.startswith(codename + "-"):
        emit(opts, uri, suite, comps)
        if suite == codename:
            emit(opts, uri, nxt, comps)
EOF
}

# Runs apt-get (or another apt tool) on the private state in the cache.
apt_private() {
  local tool=$1
  shift
  "$tool" -q \
    -o Dir::Etc::SourceList="$cache/apt/sources.list" \
    -o Dir::Etc::SourceParts="$cache/apt/sources.list.d" \
    -o Dir::State::Lists="$cache/apt/lists" \
    -o Dir::Cache="$cache/apt/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    "$@"
}

# True when every file of checksums.sha256 is in src/ with its checksum.
sources_complete() {
  (cd "$cache/src" 2>/dev/null && sha256sum --quiet --strict -c "$here/checksums.sha256" >/dev/null 2>&1)
}

fetch() {
  mkdir -p "$cache/src"
  if sources_complete; then
    return 0
  fi
  local codename next
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || die "the machine's suite is unknown (no VERSION_CODENAME in /etc/os-release)"
  # The release after this one, from distro-info-data's table of releases.
  next=$(awk -F, -v c="$codename" 'found && $3 != "" { print $3; exit } $3 == c { found = 1 }' \
    /usr/share/distro-info/debian.csv 2>/dev/null || true)
  [ -n "$next" ] || die "no release after '$codename' in /usr/share/distro-info/debian.csv (install distro-info-data)"

  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/apt/sources.list.d"
  derive_sources "$codename" "$next" >"$cache/apt/sources.list"
  [ -s "$cache/apt/sources.list" ] || die "no apt entry for '$codename' in /etc/apt: cannot derive a deb-src entry"
  say "fetching source packages ($codename, and $next for agg)"
  apt_private apt-get update >"$cache/apt/update.log" 2>&1 ||
    { cat "$cache/apt/update.log" >&2; die "apt-get update of the source indexes failed"; }

  # Each package's file URIs; only the files named in checksums.sha256 are
  # downloaded, each checked by apt against that file's sha256 as it comes.
  local specs=() name version
  while read -r name version; do
    case $name in ''|'#'*) continue ;; esac
    specs+=("$name=$version")
  done <"$here/sources.txt"
  # (Asked from an empty folder: apt leaves out files it finds present.)
  local uris
  rm -rf "$cache/apt/empty" && mkdir -p "$cache/apt/empty"
  uris=$(cd "$cache/apt/empty" && apt_private apt-get source --print-uris "${specs[@]}" 2>"$cache/apt/uris.log") ||
    { cat "$cache/apt/uris.log" >&2; die "apt-get source does not know these versions: ${specs[*]}"; }
  local sum file uri
  while read -r sum file; do
    [ -f "$cache/src/$file" ] && [ "$(sha256sum "$cache/src/$file" | cut -d' ' -f1)" = "$sum" ] && continue
    uri=$(printf '%s\n' "$uris" | awk -v f="$file" '$2 == f { gsub("\x27", "", $1); print $1; exit }')
    [ -n "$uri" ] || die "apt names no file $file for ${specs[*]}"
    rm -f "$cache/src/$file"
    apt_private /usr/lib/apt/apt-helper download-file "$uri" "$cache/src/$file" "SHA256:$sum" \
      >"$cache/apt/download.log" 2>&1 ||
      { cat "$cache/apt/download.log" >&2; rm -f "$cache/src/$file"
        die "downloading $file failed (on a hash mismatch the package source serves another file than tools/deps/checksums.sha256 names)"; }
  done <"$here/checksums.sha256"

  # Whatever came, the tree's checksums are the judge.
  local bad
  bad=$(cd "$cache/src" && sha256sum --strict -c "$here/checksums.sha256" 2>&1 | grep -v ': OK$' || true)
  [ -z "$bad" ] || die "source files do not match tools/deps/checksums.sha256:
$bad"
  # The suites' indexes are large and only needed for this fetch.
  rm -rf "$cache/apt/lists" "$cache/apt/cache" "$cache/apt/empty"
}

# Unpacks one package into $work/src/NAME: through dpkg-source (with Debian's
# patches) when its .dsc is among the checked files, else its original tarball.
unpack() {
  local name=$1 dsc orig
  dsc=$(awk -v n="$name" 'index($2, n "_") == 1 && $2 ~ /\.dsc$/ { print $2 }' "$here/checksums.sha256")
  rm -rf "$work/src/$name"
  mkdir -p "$work/src"
  if [ -n "$dsc" ]; then
    dpkg-source --no-check -x "$cache/src/$dsc" "$work/src/$name" >"$work/src/$name.log" 2>&1 ||
      { cat "$work/src/$name.log" >&2; die "unpacking $dsc failed"; }
  else
    orig=$(awk -v n="$name" 'index($2, n "_") == 1 && $2 ~ /\.orig\.tar\./ { print $2 }' "$here/checksums.sha256")
    mkdir -p "$work/src/$name"
    tar -xf "$cache/src/$orig" -C "$work/src/$name" --strip-components=1
  fi
}

# --- building ---------------------------------------------------------------

# Configures, builds and installs one CMake project for ARCH into PREFIX.
cmake_build() {
  local arch=$1 name=$2 src=$3
  shift 3
  local dir=$work/$arch/$name t0=$SECONDS
  rm -rf "$dir"
  mkdir -p "$work/$arch"
  cmake -S "$src" -B "$dir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
    -DQM_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$dir.log" 2>&1 &&
  cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 &&
  cmake --install "$dir" >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; die "$name for $arch failed (log: $dir.log)"; }
  say "$name for $arch: $((SECONDS - t0)) s"
}

# Writes PREFIX/lib/pkgconfig/NAME.pc from tools/deps/pc/NAME.pc.in.
write_pc() {
  local name=$1 version=$2
  mkdir -p "$prefix/lib/pkgconfig"
  sed -e "s|@prefix@|$prefix|g" -e "s|@version@|$version|g" "$here/pc/$name.pc.in" >"$prefix/lib/pkgconfig/$name.pc"
}

build_arch() {
  local arch=$1
  prefix=$cache/$arch.new
  rm -rf "$prefix"
  mkdir -p "$prefix"

  # The libraries build side by side (agg after the FreeType it uses).
  local pids=() pid failed=0
  # libjpeg-turbo: the libjpeg API only, with its SIMD code (assembled by
  # nasm; it picks SSE2 or AVX2 at run time). A missing nasm fails the build
  # instead of quietly leaving the slow C paths in.
  cmake_build "$arch" jpeg "$work/src/libjpeg-turbo" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm \
    -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF &
  pids+=($!)
  # PCRE2: the 8-bit library only, with its JIT.
  {
    cmake_build "$arch" pcre2 "$work/src/pcre2" \
      -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
      -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=OFF
    # Only a static library exists in this prefix: its header must not ask
    # for the DLL's imports, whoever includes it.
    sed -i '1i /* Only the static library is installed here. */\n#ifndef PCRE2_STATIC\n#define PCRE2_STATIC 1\n#endif' \
      "$prefix/include/pcre2.h"
  } &
  pids+=($!)
  # gSOAP's C++ runtime (its code generator soapcpp2 is the host's).
  cmake_build "$arch" gsoap "$here/gsoap" -DQM_GSOAP_SOURCE="$work/src/gsoap/gsoap" &
  pids+=($!)
  # Google Benchmark for the benchmarks of the PE kinds (its own tests off;
  # its version given as Debian's rules give it, there being no git tags).
  cmake_build "$arch" benchmark "$work/src/benchmark" \
    -DGIT_VERSION="$(awk '$1 == "benchmark" { sub(/-[^-]*$/, "", $2); print $2 }' "$here/sources.txt")" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_INSTALL=ON \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF &
  pids+=($!)
  # FreeType without the optional codecs; its gzip module uses mingw's
  # static zlib, the one the PDF library links (FreeType's own copy exports
  # zlib's names and clashes with it). Then Anti-Grain Geometry and its
  # FreeType font engine.
  {
    cmake_build "$arch" freetype "$work/src/freetype" \
      -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
    cmake_build "$arch" agg "$here/agg" -DQM_AGG_SOURCE="$work/src/agg"
  } &
  pids+=($!)
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  [ $failed = 0 ] || die "a library for $arch failed"

  write_pc libagg 2.7.0
  write_pc gsoap++ "$(awk '$1 == "gsoap" { sub(/-[^-]*$/, "", $2); print $2 }' "$here/sources.txt")"

  # The .pc files name their folders from their own place, so that the
  # prefix works wherever the cache is (and after the move below).
  sed -i "s|$prefix|\${pcfiledir}/../..|g" "$prefix"/lib/pkgconfig/*.pc
  if grep -rlI --exclude-dir=share --exclude-dir=bin "$prefix" "$prefix" >&2; then
    die "these files of the $arch prefix name its build-time path"
  fi

  recipe_hash "$arch" >"$prefix/.stamp"
  rm -rf "$cache/$arch"
  mv "$prefix" "$cache/$arch"
}

# --- main -------------------------------------------------------------------

# One build at a time per cache: checkouts that set up at once wait here, and
# the later ones find the libraries built.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

todo=()
for arch in "${archs[@]}"; do
  command -v "$arch-w64-mingw32-g++-posix" >/dev/null || die "$arch-w64-mingw32-g++-posix is missing (run tools/setup.sh)"
  if [ "$(cat "$cache/$arch/.stamp" 2>/dev/null)" != "$(recipe_hash "$arch")" ]; then
    todo+=("$arch")
  fi
done
if [ ${#todo[@]} -eq 0 ]; then
  say "libraries for ${archs[*]} present in $cache"
  exit 0
fi

start=$(date +%s)
fetch
work=$cache/work
rm -rf "$work"
for name in libjpeg-turbo freetype pcre2 gsoap benchmark agg; do
  unpack "$name"
done
# The architectures build side by side, each library on every core.
pids=()
for arch in "${todo[@]}"; do
  build_arch "$arch" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
[ $failed = 0 ] || die "a cross-build failed"
rm -rf "$work"
say "built ${todo[*]} into $cache in $(($(date +%s) - start)) s"
