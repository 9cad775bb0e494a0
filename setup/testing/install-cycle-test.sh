#!/usr/bin/env bash
# A quiet installation of the build's package into a fresh Wine prefix, a
# reinstallation over it, and a quiet removal. The prefix's registry and
# file list before the installation and after the removal must be equal
# but for what Wine itself changes (install-cycle-ignore.txt); the diff is
# shown when they differ.
# Between them one job printed to the installed printer comes out as a PDF
# that the installed viewer saved; STANDIN_DRIVER is the stand-in driver
# program (qmpsdrv.exe) that plays the printer graphics driver.
#   install-cycle-test.sh PACKAGE PREFIX STANDIN_DRIVER
set -u
package=$1
prefix=$2
standin_driver=$3
# The job's dispatcher and viewer show windows: a display, made when there is none.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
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
# No waits for a window manager that Xvfb lacks when the job's programs hide
# windows (Wine's own setting, the same before and after).
"$root/dispatcher/testing/unmanaged-windows.sh" tvrmsnd.exe tvrview.exe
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

echo "--- a job through the installed printer"
# The printer graphics driver lies outside the suite: the stand-in driver
# program plays it beside the installed job library, so the installed
# library, dispatcher and viewer do the work. The viewer saves and ends.
drivers="$prefix/drive_c/windows/system32/spool/drivers/w32x86/3"
out="$prefix/drive_c/qmcycle-out"
standin="$drivers/qmpsdrv.exe"
if [ ! -f "$drivers/tvrumpd2k.dll" ]; then
  fail "not installed: the job library tvrumpd2k.dll"
else
  cp "$standin_driver" "$standin"
  mkdir -p "$out"
  job_key='HKCU\Software\Quiremill\Talvora Quiremill'
  job_values="NextAction DefaultSaveDir SaveFilenameAction PromptForSaveOnExit CheckVerTime"
  timeout 60 wine reg add "$job_key" /v NextAction /t REG_DWORD /d 1 /f >/dev/null 2>&1
  timeout 60 wine reg add "$job_key" /v DefaultSaveDir /t REG_SZ /d 'C:\qmcycle-out\' /f >/dev/null 2>&1
  timeout 60 wine reg add "$job_key" /v SaveFilenameAction /t REG_DWORD /d 0 /f >/dev/null 2>&1
  timeout 60 wine reg add "$job_key" /v PromptForSaveOnExit /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Checked just now: no weekly version check among the dispatcher's work.
  timeout 60 wine reg add "$job_key" /v CheckVerTime /t REG_DWORD /d "$(date +%s)" /f >/dev/null 2>&1
  sample=$(winepath -w "$root/umpd/sample/quarterly-report.ps")
  timeout 180 wine "$standin" "in=$sample" "printer=Talvora Quiremill" "doc=Cycle job" chunk=4096
  rc=$?
  [ $rc -eq 0 ] || fail "the stand-in driver ended with $rc"
  # Bounded wait for the viewer's saved file and for the viewer to end.
  saved="$out/Cycle job.pdf"
  viewer_running() { timeout 30 wine tasklist 2>/dev/null | grep -qi '^tvrview.exe'; }
  for _ in $(seq 120); do
    [ -f "$saved" ] && ! viewer_running && break
    sleep 1
  done
  if [ ! -f "$saved" ] || viewer_running; then
    fail "no saved file from the viewer (output folder: $(ls "$out"); viewer running: $(viewer_running && echo yes || echo no))"
  else
    qpdf --check "$saved" >/dev/null || fail "qpdf --check finds faults in $saved"
    pages=$(pdftoppm -r 20 -png "$saved" "$out/page" && ls "$out"/page-*.png | wc -l)
    [ "$pages" = 5 ] || fail "pdftoppm drew ${pages:-no} pages of the five in $saved"
    echo "the installed viewer saved $saved: qpdf --check clean, pdftoppm drew $pages pages"
  fi
  # What the job added goes again, so the comparison below stays equal.
  for v in $job_values; do timeout 60 wine reg delete "$job_key" /v "$v" /f >/dev/null 2>&1; done
  rm -rf "$out" "$standin"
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
