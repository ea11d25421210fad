#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine (CTest's emulator for the win32 flavour):
#   scripts/wine-run.sh PROGRAM.exe ARGS...
# The Wine prefix is WINEPREFIX or build/win32/wine; WINEDEBUG defaults to -all. A QtTest program
# writes its log to the debugger on Windows, so its "-o FILE,txt" result file is shown here after
# the run. The program's exit code is ours.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/win32/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko prompts when the prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
unset DISPLAY WAYLAND_DISPLAY
# Wine hands no QT_ variable of ours to a Windows program (it would be meant for the host's Qt),
# but passes WINEQT_NAME on as QT_NAME: QT_QPA_PLATFORM=offscreen from CTest must get through.
for name in $(compgen -e | grep '^QT_' || true); do
  export "WINE$name=${!name}"
done

result=
args=("$@")
for ((i = 1; i < ${#args[@]}; ++i)); do
  if [ "${args[i]}" = "-o" ] && [ $((i + 1)) -lt ${#args[@]} ]; then
    result="${args[i + 1]%,*}"
  fi
done
[ -n "$result" ] && rm -f "$result"

# The program's own output goes through a file: a Wine process it starts on the way (the desktop
# window's explorer.exe, the service processes) lives on with the persistent server and would hold
# CTest's output pipe open, so CTest would wait for the test until its time-out.
log=$(mktemp)
/usr/lib/wine/wine64 "$@" </dev/null >"$log" 2>&1
rc=$?
cat "$log"
rm -f "$log"
if [ -n "$result" ]; then
  if [ -f "$result" ]; then
    cat "$result"
  else
    echo "wine-run.sh: no result file $result" >&2
    [ $rc -eq 0 ] && rc=1
  fi
fi
exit $rc
