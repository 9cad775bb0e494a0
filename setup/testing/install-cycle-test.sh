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
source "$(dirname "$0")/prefix-lib.sh"

fresh_prefix
snapshot before

copy_package "$package"

echo "--- install"
install_suite || fail "the installation ended with $?"
# The installed service runs and answers with the installed version.
envelope='<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:version="http://quiremill.invalid/version.xsd"><SOAP-ENV:Body><version:get></version:get></SOAP-ENV:Body></SOAP-ENV:Envelope>'
answer=$(curl -s --max-time 5 --retry 20 --retry-connrefused --retry-delay 1 --retry-max-time 30 \
  -H 'Content-Type: text/xml; charset=utf-8' --data "$envelope" "http://127.0.0.1:$port/")
[[ $answer == *"2.5.1.7"* ]] || fail "the service on port $port answered: $answer"
snapshot installed
printers='HKLM\System\CurrentControlSet\Control\Print\Printers\Talvora Quiremill'
expect_key "$printers" "no printer" installed
expect_key 'HKLM\System\CurrentControlSet\Control\Print\Monitors\PDF Port Monitor\Ports\PDFPORT1:' "no port" installed
expect_key 'HKLM\System\CurrentControlSet\Services\tvrserv' "no service" installed
expect_value "$printers" "Port" '"PDFPORT1:"'
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 'tvrmsnd.exe' '"\"C:\\windows\\system32\\spool\\drivers\\w32x86\\3\\tvrmsnd.exe\""'
expect_value 'HKLM\Software\Classes\AcroExch.Document\shell\open with Quiremill\command' '' 'tvrview.exe\" \"%1\""'
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvora Quiremill' 'UninstallString' 'tvrsetup.exe\" -uninstall"'
expect_key 'HKLM\Software\Classes\TvrOfficeAddin.Addin' "add-in not registered:" installed
expect_key 'HKLM\Software\Classes\QRMToolBand.QRMToolBandObj' "band not registered:" installed
for f in "windows/system32/tvrview.exe" "windows/system32/tvrofice.dll" "windows/system32/tvrpmnt.dll" \
         "windows/system32/spool/drivers/w32x86/3/tvrmsnd.exe" \
         "programdata/microsoft/windows/start menu/programs/talvora software/quiremill.lnk" \
         "programdata/microsoft/windows/start menu/programs/talvora software/uninstall quiremill.lnk"; do
  grep -qxF "file $f" "$prefix.installed" || fail "not installed: $f"
done

echo "--- reinstall over a user's setting"
user_key='HKCU\Software\Quiremill\Talvora Quiremill'
reg_add "$user_key" /v QmUserChoice /t REG_SZ /d kept
reg_add "$user_key" /v NextAction /t REG_DWORD /d 3
install_suite || fail "the reinstallation ended with $?"
snapshot reinstalled
expect_value "$user_key" QmUserChoice '"kept"'
expect_value "$user_key" NextAction 'dword:00000003'
expect_key "$printers" "no printer after the reinstallation" reinstalled
# Nothing of the first installation or of the user's is gone or changed (the
# installation may add the configuration's texts to the user's key).
differences installed reinstalled | grep '^- ' >"$prefix.rediff"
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
  reg_add "$job_key" /v NextAction /t REG_DWORD /d 1
  reg_add "$job_key" /v DefaultSaveDir /t REG_SZ /d 'C:\qmcycle-out\'
  reg_add "$job_key" /v SaveFilenameAction /t REG_DWORD /d 0
  reg_add "$job_key" /v PromptForSaveOnExit /t REG_DWORD /d 0
  # Checked just now: no weekly version check among the dispatcher's work.
  reg_add "$job_key" /v CheckVerTime /t REG_DWORD /d "$(date +%s)"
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
install_suite -- -uninstall || fail "the removal ended with $?"
snapshot after
expect_as_before after

finish "install cycle"
