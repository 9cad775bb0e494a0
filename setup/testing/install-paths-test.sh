#!/usr/bin/env bash
# The installation's other paths, each in a fresh Wine prefix of its own,
# each ending with a removal after which the prefix's registry and files
# equal those before the installation (install-cycle-ignore.txt lists what
# Wine itself changes):
#   addport      a second printer on a new port beside an installation, and
#                one the spooler refuses; the system search path repaired
#   interactive  the agreement dialog declined, then accepted with a file in
#                use, the restart question answered Yes (the stand-in restart
#                program records the call), the removal's question and report
#   archive      the archiving client's files, key, shortcuts and library,
#                installed quietly with a file in use (the restart left to
#                the log) and refused while one of its programs runs
#   startmenu    "-installStartmenu" for the printing user
#   netprinter   connecting to the printer this prefix shares, as a client
#                of a print server would; Wine's spooler cannot connect, so
#                the call is seen in its trace, and its failure in the log
#   install-paths-test.sh CASE PACKAGE PREFIX DRIVER ARCHIVE_DLL
# DRIVER is qmsetupdrive.exe (answers the windows, holds a file, plays the
# restart program); ARCHIVE_DLL the stand-in of the archiving client's library.
set -u
case_name=$1
source_package=$2
prefix=$3
driver=$4
archive_dll=$5
# The interactive windows need a display, made when there is none.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
source "$(dirname "$0")/prefix-lib.sh"

drivers=windows/system32/spool/drivers/w32x86/3
group="programdata/microsoft/windows/start menu/programs/talvora software"
printers='HKLM\System\CurrentControlSet\Control\Print\Printers'
ports='HKLM\System\CurrentControlSet\Control\Print\Monitors\PDF Port Monitor\Ports'
user_key='HKCU\Software\Quiremill'
log="$prefix/drive_c/$drivers/errorLog.txt"

fresh_prefix
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
if [ "$case_name" = addport ]; then
  # A system search path without the system's management folder, which the
  # installation repairs (and the removal leaves repaired).
  reg_add "$env_key" /v PATH /t REG_EXPAND_SZ /d '%SystemRoot%\system32;%SystemRoot%'
fi
snapshot before

# Runs tvrsetup.exe of the package (no "-quiet" of its own) under the
# driver; its report lines land in $prefix.drive.
drive() {  # DRIVER-OPTIONS... -- SWITCHES...
  local opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  timeout 400 wine "$driver" "${opts[@]}" -- "$(winepath -w "$package/tvrsetup.exe")" "$@" 2>/dev/null |
    tr -d '\r' | tee "$prefix.drive"
}
expect_drive() {  # TEXT: a line of the driver's report
  grep -qF -- "$1" "$prefix.drive" || fail "the run did not report: $1"
}

case $case_name in
addport)
  copy_package "$source_package"
  echo "--- install"
  install_suite || fail "the installation ended with $?"
  snapshot installed
  expect_value "$env_key" PATH 'str(2):"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"'
  echo "--- a second printer on a port of its own"
  install_suite -- -addport "-printer=Quiremill Second" || fail "the added printer's installation ended with $?"
  snapshot added
  expect_key "$printers\\Quiremill Second" "no second printer" added
  expect_value "$printers\\Quiremill Second" Port '"PDFPORT2:"'
  expect_value "$printers\\Talvora Quiremill" Port '"PDFPORT1:"'
  expect_key "$ports\\PDFPORT2:" "no second port" added
  expect_key "$user_key\\Quiremill Second" "no option key of the second printer" added
  expect_file "$group/quiremill second options.lnk" "no options shortcut of the second printer" added
  # Nothing of the first installation went, no file was copied again (the
  # user's current printer is the new one; the service registers itself
  # again, and 32-bit Wine stores its dependency list with stray bytes after
  # the first name).
  differences installed added 'hkcu\\software\\quiremill : printername = ' \
    'services\\tvrserv : dependonservice = str\(7\):"RPCSS\\0' >"$prefix.adddiff"
  if grep -q '^- ' "$prefix.adddiff"; then
    fail "adding the printer removed or changed:"; grep '^- ' "$prefix.adddiff"
  fi
  grep -E '^\+ file ' "$prefix.adddiff" | grep -v ' options\.lnk$' && fail "adding the printer copied files (above)"
  echo "--- a printer the spooler refuses"
  # A name longer than the spooler takes: the failed addition leaves the
  # installation beside it as it was.
  long=$(printf 'Quiremill%.0s' $(seq 40))
  install_suite -- -addport "-printer=$long"
  snapshot refused
  grep -qF 'The install failed.' "$log" || fail "the failed addition was not reported"
  differences added refused 'hkcu\\software\\quiremill : printername = ' \
    'services\\tvrserv : dependonservice = str\(7\):"RPCSS\\0' >"$prefix.refuseddiff"
  if grep -q '^- ' "$prefix.refuseddiff"; then
    fail "the failed addition removed or changed:"; grep '^- ' "$prefix.refuseddiff"
  fi
  echo "--- uninstall"
  install_suite -- -uninstall || fail "the removal ended with $?"
  snapshot after
  expect_value "$env_key" PATH 'str(2):"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"'
  expect_as_before after 'session manager\\environment : path = '
  ;;

interactive)
  # The restart program of the prefix is the driver under its name: Wine's
  # ExitWindowsEx starts it; native, so that no real restart happens.
  record="$prefix/restart-record.txt"
  export QM_SETUP_RECORD=$(winepath -w "$record")
  shots=$(winepath -w "$(dirname "$prefix")")
  copy_package "$source_package"
  echo "--- the agreement declined"
  drive --agree=decline --shots="$shots\\paths-declined" --limit=120 --
  expect_drive 'agreement: "Quiremill" share checked, office checked'
  grep -qE '^agreement: .* text of [1-9][0-9]* characters' "$prefix.drive" || fail "the agreement shows no text"
  expect_drive "exit "
  grep -q '^message:' "$prefix.drive" && fail "declining showed a message"
  snapshot declined
  # Only the log of the run, which the removal at the end takes with it.
  if ! differences before declined '^file windows/system32/spool/drivers/w32x86/3/errorlog\.txt$' >"$prefix.diff"; then
    fail "declining the agreement changed the prefix:"; cat "$prefix.diff"
  fi

  echo "--- the agreement accepted, with the viewer's file in use"
  # An older file of the viewer's in the system folder, held open by the
  # driver while the installation runs: it is replaced through a rename.
  inuse="$prefix/drive_c/windows/system32/tvrview.exe"
  printf 'an older viewer\r\n' >"$inuse"
  touch -d '2001-01-01' "$inuse"
  snapshot before_inuse
  # The session starts with the real start program, then the stand-in takes
  # its place until the installation has ended.
  wine "$driver" --idle >/dev/null 2>&1 &
  idle=$!
  timeout 60 wine cmd /c exit >/dev/null 2>&1
  cp "$prefix/drive_c/windows/system32/wineboot.exe" "$prefix.wineboot"
  cp "$driver" "$prefix/drive_c/windows/system32/wineboot.exe"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wineboot.exe=n" \
    drive --hold='C:\windows\system32\tvrview.exe' --answer=yes --shots="$shots\\paths-accepted" --limit=300 --
  # ExitWindowsEx starts the restart program and does not wait for it: its
  # record is waited for (at most 60 s) before the real program goes back,
  # by a rename, so that an image still being loaded is never rewritten.
  for _ in $(seq 600); do [ -s "$record" ] && break; sleep 0.1; done
  cp "$prefix.wineboot" "$prefix/drive_c/windows/system32/wineboot.exe.real"
  mv -f "$prefix/drive_c/windows/system32/wineboot.exe.real" "$prefix/drive_c/windows/system32/wineboot.exe"
  timeout 60 wine "$driver" --release >/dev/null 2>&1 || kill $idle 2>/dev/null
  wait $idle
  expect_drive 'agreement: "Quiremill"'
  expect_drive "progress: "
  expect_drive 'message: "Message": The install was successful. You must now reboot the computer. Reboot now?'
  expect_drive "exit 0"
  [ "$(grep -c '^message:' "$prefix.drive")" = 1 ] || fail "more messages than the restart question (above)"
  # A restart asked for, programs not forced to close.
  if [ "$(cat "$record" 2>/dev/null)" != "wineboot --end-session" ]; then
    fail "the restart program was started as: $(cat "$record" 2>/dev/null || echo '(not at all)')"
  fi
  snapshot installed
  expect_key "$printers\\Talvora Quiremill" "no printer" installed
  expect_file windows/system32/tvrview.exe "no viewer" installed
  cmp -s "$inuse" "$source_package/tvrview.exe" || fail "the viewer in use was not replaced"
  # The older file under its temporary name, to go at the next restart.
  old=$(grep -lx 'an older viewer.' "$prefix"/drive_c/* 2>/dev/null | head -1)
  [ -n "$old" ] || fail "the older viewer is not kept under a temporary name"
  value 'HKLM\System\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations >/dev/null ||
    fail "the older viewer's removal is not scheduled for the restart"

  echo "--- the removal, asked and reported"
  drive --answer=yes --shots="$shots\\paths-removal" --limit=300 -- -uninstall
  expect_drive "message: \"Message\": Do you wish to remove the 'Talvora Quiremill' software?"
  expect_drive "message: \"Message\": 'Talvora Quiremill' printer software has been removed."
  expect_drive "exit 0"
  snapshot after
  # Only the older file that waits for the restart, and the system's note of it.
  expect_as_before after '^file \./[^/]+$' 'session manager : pendingfilerenameoperations'
  ;;

archive)
  copy_package "$source_package" installKelpstore=1 installKelppost=1 serverAddress=archive.invalid \
    portNum=8181 SSLportNum=8443
  # The archiving product's files come with that product: stand-ins, each a
  # line saying what it stands for; its client library is the stand-in
  # library with the two registration exports.
  for f in tvrmans.dll tvrusera.exe tvrreadme.txt gzip.exe COPYING_gzip README_gzip pdftotext.exe \
           COPYING_pdftotext README_pdftotext Kelp.exe Kelppost.exe KelppostConfigure.bat mimepp_core.dll \
           mimepp_net.dll mimepp_util.dll; do
    printf 'stand-in for the archiving product'"'"'s %s\r\n' "$f" >"$package/$f"
  done
  cp "$archive_dll" "$package/tvrcapi.dll"
  echo "--- install, with the viewer's file in use"
  inuse="$prefix/drive_c/windows/system32/tvrview.exe"
  printf 'an older viewer\r\n' >"$inuse"
  touch -d '2001-01-01' "$inuse"
  drive --hold='C:\windows\system32\tvrview.exe' --limit=300 -- -quiet
  expect_drive "exit 0"
  grep -E '^(agreement|message|progress):' "$prefix.drive" && fail "the quiet installation showed windows (above)"
  grep -qF 'The install was successful. Please reeboot.' "$log" || fail "the log does not ask for the restart"
  snapshot installed
  client='HKLM\Software\Talvora Software\Kelpstore\Client'
  expect_value "$client" FirstTime 'dword:00000001'
  expect_value "$client" adminAppExe '"C:\\windows\\system32\\spool\\drivers\\w32x86\\kelpwarden.exe"'
  expect_value "$client" ServerAddress '"archive.invalid"'
  expect_value "$client" portNum "dword:$(printf %08x 8181)"
  expect_value "$client" SSLportNum "dword:$(printf %08x 8443)"
  for f in tvrmans.dll tvrusera.exe gzip.exe readme_pdftotext kelppost.exe kelppostconfigure.bat mimepp_util.dll; do
    expect_file "windows/system32/spool/drivers/w32x86/$f" "not installed:" installed
  done
  for f in "kelpstore user admin.lnk" "kelppost server.lnk" "kelppost configuration.lnk"; do
    expect_file "$group/$f" "no archive shortcut" installed
  done
  expect_file windows/system32/tvrcapi.dll "no client library" installed
  expect_value 'HKLM\Software\Classes\QmStandIn.ArchiveClient' '' 'tvrcapi.dll'

  echo "--- uninstall while the archive's mail server runs"
  kelppost="C:\\windows\\system32\\spool\\drivers\\w32x86\\Kelppost.exe"
  drive --hold="$kelppost" --limit=120 -- -quiet -uninstall
  snapshot refused
  # Quiet: no window at all.
  grep -E '^(agreement|message|progress):' "$prefix.drive" && fail "the quiet removal showed windows (above)"
  grep -qF 'You must shut down the [Kelppost.exe] program before attempting to un-install.' "$log" ||
    fail "the refused removal did not say why (log: $(tail -3 "$log"))"
  expect_key "$printers\\Talvora Quiremill" "the refused removal removed the printer" refused
  expect_file windows/system32/spool/drivers/w32x86/kelppost.exe "the refused removal removed a file:" refused

  echo "--- uninstall"
  install_suite -- -uninstall || fail "the removal ended with $?"
  snapshot after
  # Only the older viewer that waits for the restart, and the system's note of it.
  expect_as_before after '^file \./[^/]+$' 'session manager : pendingfilerenameoperations'
  ;;

startmenu)
  copy_package "$source_package" QmPathsMarker=from-the-ini
  echo "--- install"
  install_suite || fail "the installation ended with $?"
  snapshot installed
  echo "--- the printing user's start menu"
  install_suite -- "-printer=Talvora Quiremill" -installStartmenu || fail "-installStartmenu ended with $?"
  snapshot startmenu
  for f in quiremill.lnk "talvora quiremill options.lnk" "uninstall quiremill.lnk"; do
    grep -qiE "^file users/[^/]+/(appdata/roaming/microsoft/windows/)?start menu/programs/talvora software/$f\$" \
      "$prefix.startmenu" || fail "no shortcut of the user's: $f"
  done
  expect_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' 'tvrmsnd.exe' \
    '"\"C:\\windows\\system32\\spool\\drivers\\w32x86\\3\\tvrmsnd.exe\""'
  expect_value "$user_key\\Talvora Quiremill" QmPathsMarker '"from-the-ini"'
  # A printer of this machine has no server name: no share name recorded.
  value "$user_key\\Talvora Quiremill" PrinterShareName && fail "a share name recorded for a local printer"
  expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvora Quiremill' 'UninstallString' \
    'tvrsetup.exe\" -uninstall"'
  echo "--- uninstall"
  install_suite -- -uninstall || fail "the removal ended with $?"
  snapshot after
  expect_as_before after
  ;;

netprinter)
  copy_package "$source_package"
  echo "--- install (the print server's shared printer)"
  install_suite || fail "the installation ended with $?"
  snapshot installed
  share=$(value "$printers\\Talvora Quiremill" "Share Name" | tr -d '"')
  host=$(timeout 30 wine cmd /c echo %COMPUTERNAME% 2>/dev/null | tr -d '\r')
  echo "--- connect \\\\$host\\$share"
  before_log=$(wc -c <"$log")
  # The spooler's trace shows the call and the name it was given.
  WINEDEBUG=fixme+winspool timeout 120 wine "$package/tvrsetup.exe" -quiet -addport "-printer=\\\\$host\\$share" \
    >/dev/null 2>"$prefix.trace"
  snapshot connected
  tail -c +$((before_log + 1)) "$log" >"$prefix.connectlog"
  cat "$prefix.connectlog"
  grep -F "AddPrinterConnection" "$prefix.trace"
  grep -qiF "AddPrinterConnectionA \"\\\\\\\\$host\\\\$share\"" "$prefix.trace" ||
    fail "the connection was not asked for \\\\$host\\$share (trace: $(grep -i printerconnection "$prefix.trace"))"
  if grep -q '^reg hklm\\system\\currentcontrolset\\control\\print\\printers\\,,' "$prefix.connected"; then
    echo "the spooler connected the printer"
  else
    # Wine's spooler has no printer connections: the call fails without an
    # error code and setup reports the function's failure, with no system
    # text left over from an earlier call; nothing else changes.
    grep -qE ',0, Error: The function \[AddPrinterConnection\(\)\] failed\.$' "$prefix.connectlog" ||
      fail "the failed connection was not reported on its own: $(cat "$prefix.connectlog")"
    if ! differences installed connected >"$prefix.diff"; then
      fail "the failed connection changed the prefix:"; cat "$prefix.diff"
    fi
  fi
  echo "--- uninstall"
  install_suite -- -uninstall || fail "the removal ended with $?"
  snapshot after
  expect_as_before after
  ;;

*) echo "install-paths-test: no case $case_name"; exit 2 ;;
esac

finish "install paths ($case_name)"
