#!/usr/bin/env bash
# The "Win32 API under Wine" leg: runs the cross-built tests of build/win32 under Wine (CTest's
# emulator is scripts/wine-run.sh), then builds the portable bundle and starts it from a copy
# (scripts/check-win32-bundle.sh). Build first with scripts/build.sh win32.
# One private Wine prefix in the build folder and one persistent wineserver for the whole run:
# each program start then costs a fraction of a second instead of almost two.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build/win32/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wineserver=/usr/lib/wine/wineserver64

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "--- creating the Wine prefix $WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi
# Fails when a server already runs for this prefix; that one serves as well.
"$wineserver" -p || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# One test at a time: with two at once under the shared wineserver, the credentials dialog's
# access key (Alt+D) was now and then not taken (two runs in five here; none when run alone).
ctest --test-dir build/win32 --output-on-failure -j 1 --timeout 600
scripts/check-win32-bundle.sh
