# The common steps of the installation tests, each in a Wine prefix of its
# own; sourced by them after setting `prefix`. The prefix's state is taken
# with prefix-state.py; failures are counted and the prefix is kept when
# there are any.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
state="python3 $here/prefix-state.py"
# No desktop menu entries outside the prefix for the shortcuts.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The registry on disk: the prefix's server writes it when it ends.
flush() { wineserver -k >/dev/null 2>&1; timeout 60 wineserver -w >/dev/null 2>&1; }
snapshot() { flush; $state snapshot "$prefix" "$prefix.$1"; }
value() { $state value "$prefix" "$@"; }
expect_value() {  # KEY NAME TEXT: the value as the .reg file writes it holds TEXT
  local v
  v=$(value "$1" "$2") || { fail "no value $2 in $1"; return; }
  [[ $v == *"$3"* ]] || fail "$1 $2 is $v, without $3"
}
expect_key() {  # KEY WHAT SNAPSHOT
  grep -qixF "reg $(echo "$1" | tr 'A-Z' 'a-z')" "$prefix.$3" || fail "${2:-missing key} $1"
}
expect_file() {  # PATH-BELOW-DRIVE_C WHAT SNAPSHOT
  grep -qixF "file $1" "$prefix.$3" || fail "${2:-missing file} $1"
}
reg_add() { timeout 60 wine reg add "$@" /f >/dev/null 2>&1; }

# A fresh prefix whose own first-run work has settled.
fresh_prefix() {
  rm -rf "$prefix" "$prefix".*
  "$root/tools/wine-prefix.sh" create || exit 1
  timeout 120 wine cmd /c exit >/dev/null 2>&1
  # No waits for a window manager that Xvfb lacks when the suite's programs
  # hide windows (Wine's own setting, the same before and after).
  "$root/dispatcher/testing/unmanaged-windows.sh" tvrmsnd.exe tvrview.exe
}

# A copy of the build's package with a service port of this run's own
# (`port`) and a driver version; `package` names the copy. Further lines go
# into its ini.
copy_package() {  # SOURCE [INI LINE...]
  rm -rf "$prefix.package"
  cp -r "$1" "$prefix.package"
  package=$prefix.package
  shift
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'SoapPortNum=%s\r\nDriverVersion=2.5.1.7\r\n' "$port" >>"$package/tvrconf.ini"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >>"$package/tvrconf.ini"; done
}

install_suite() { "$root/tools/install-suite.sh" "$prefix" "$package" "$@"; }

# The lines that differ between two snapshots, less Wine's own bookkeeping
# (install-cycle-ignore.txt) and the lines of the extra patterns given.
differences() {  # FROM TO [PATTERN...]
  local extra="$prefix.ignore"
  cp "$here/install-cycle-ignore.txt" "$extra"
  local p
  for p in "${@:3}"; do echo "$p" >>"$extra"; done
  $state diff "$prefix.$1" "$prefix.$2" "$extra"
}

# The prefix after the removal equals the one before the installation.
expect_as_before() {  # SNAPSHOT [PATTERN...]
  if ! differences before "$@" >"$prefix.diff"; then
    fail "the prefix after the removal differs from before the installation (- before, + after):"
    cat "$prefix.diff"
  fi
}

finish() {  # NAME
  [ $failures -eq 0 ] && { echo "$1: ok"; rm -rf "$prefix" "$prefix".*; exit 0; }
  echo "$1: $failures failures (prefix kept at $prefix)"
  exit 1
}
