#!/usr/bin/env bash
# A quiet installation of the build's package into a fresh Wine prefix, a
# reinstallation over it, and a quiet removal. The prefix's registry and
# file list before the installation and after the removal must be equal
# but for what Wine itself changes (install-cycle-ignore.txt); the diff is
# shown when they differ.
#   install-cycle-test.sh PACKAGE PREFIX
set -u
package=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
state="python3 $here/prefix-state.py"
# No desktop menu entries outside the prefix for the shortcuts.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The registry on disk: the prefix's server writes it when it ends.
flush() { wineserver -k >/dev/null 2>&1; timeout 60 wineserver -w >/dev/null 2>&1; }
value() { $state value "$prefix" "$@"; }
expect_value() {  # KEY NAME TEXT: the value as the .reg file writes it holds TEXT
  local v
  v=$(value "$1" "$2") || { fail "no value $2 in $1"; return; }
  [[ $v == *"$3"* ]] || fail "$1 $2 is $v, without $3"
}
expect_key() {
  grep -qixF "reg $(echo "$1" | tr 'A-Z' 'a-z')" "$3" || fail "${2:-missing key} $1"
}

rm -rf "$prefix"
"$root/tools/wine-prefix.sh" create || exit 1
# Wine's own first-run work settles before the first picture.
timeout 120 wine cmd /c exit >/dev/null 2>&1
flush
$state snapshot "$prefix" "$prefix.before"

# The package with a service port of this run's own and a driver version.
rm -rf "$prefix.package"
cp -r "$package" "$prefix.package"
package=$prefix.package
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'SoapPortNum=%s\r\nDriverVersion=2.5.1.7\r\n' "$port" >>"$package/tvrconf.ini"

echo "--- install"
"$root/tools/install-suite.sh" "$prefix" "$package" || fail "the installation ended with $?"
# The installed service runs and answers with the installed version.
envelope='<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:version="http://quiremill.invalid/version.xsd"><SOAP-ENV:Body><version:get></version:get></SOAP-ENV:Body></SOAP-ENV:Envelope>'
answer=$(curl -s --max-time 5 --retry 20 --retry-connrefused --retry-delay 1 --retry-max-time 30 \
  -H 'Content-Type: text/xml; charset=utf-8' --data "$envelope" "http://127.0.0.1:$port/")
[[ $answer == *"2.5.1.7"* ]] || fail "the service on port $port answered: $answer"
flush
$state snapshot "$prefix" "$prefix.installed"
printers='HKLM\System\CurrentControlSet\Control\Print\Printers\Talvora Quiremill'
expect_key "$printers" "no printer" "$prefix.installed"
expect_key 'HKLM\System\CurrentControlSet\Control\Print\Monitors\PDF Port Monitor\Ports\PDFPORT1:' "no port" "$prefix.installed"
expect_key 'HKLM\System\CurrentControlSet\Services\tvrserv' "no service" "$prefix.installed"
expect_value "$printers" "Port" '"PDFPORT1:"'
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 'tvrmsnd.exe' '"\"C:\\windows\\system32\\spool\\drivers\\w32x86\\3\\tvrmsnd.exe\""'
expect_value 'HKLM\Software\Classes\AcroExch.Document\shell\open with Quiremill\command' '' 'tvrview.exe\" \"%1\""'
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvora Quiremill' 'UninstallString' 'tvrsetup.exe\" -uninstall"'
expect_key 'HKLM\Software\Classes\TvrOfficeAddin.Addin' "add-in not registered:" "$prefix.installed"
expect_key 'HKLM\Software\Classes\QRMToolBand.QRMToolBandObj' "band not registered:" "$prefix.installed"
for f in "windows/system32/tvrview.exe" "windows/system32/tvrofice.dll" "windows/system32/tvrpmnt.dll" \
         "windows/system32/spool/drivers/w32x86/3/tvrmsnd.exe" \
         "programdata/microsoft/windows/start menu/programs/talvora software/quiremill.lnk" \
         "programdata/microsoft/windows/start menu/programs/talvora software/uninstall quiremill.lnk"; do
  grep -qxF "file $f" "$prefix.installed" || fail "not installed: $f"
done

echo "--- reinstall over a user's setting"
user_key='HKCU\Software\Quiremill\Talvora Quiremill'
timeout 60 wine reg add "$user_key" /v QmUserChoice /t REG_SZ /d kept /f >/dev/null 2>&1
timeout 60 wine reg add "$user_key" /v NextAction /t REG_DWORD /d 3 /f >/dev/null 2>&1
"$root/tools/install-suite.sh" "$prefix" "$package" || fail "the reinstallation ended with $?"
flush
$state snapshot "$prefix" "$prefix.reinstalled"
expect_value "$user_key" QmUserChoice '"kept"'
expect_value "$user_key" NextAction 'dword:00000003'
expect_key "$printers" "no printer after the reinstallation" "$prefix.reinstalled"
# Nothing of the first installation or of the user's is gone or changed (the
# installation may add the configuration's texts to the user's key).
$state diff "$prefix.installed" "$prefix.reinstalled" "$here/install-cycle-ignore.txt" | grep '^- ' >"$prefix.rediff"
if [ -s "$prefix.rediff" ]; then
  fail "the reinstallation removed or changed:"; cat "$prefix.rediff"
fi

echo "--- uninstall"
"$root/tools/install-suite.sh" "$prefix" "$package" -- -uninstall || fail "the removal ended with $?"
flush
$state snapshot "$prefix" "$prefix.after"
if ! $state diff "$prefix.before" "$prefix.after" "$here/install-cycle-ignore.txt" >"$prefix.diff"; then
  fail "the prefix after the removal differs from before the installation (- before, + after):"
  cat "$prefix.diff"
fi

[ $failures -eq 0 ] && { echo "install cycle: ok"; rm -rf "$prefix" "$prefix".*; exit 0; }
echo "install cycle: $failures failures (prefix kept at $prefix)"
exit 1
