#!/usr/bin/env bash
# Checks the portable Windows bundle under Wine: packs build/win32 with CPack (ZIP), unpacks a
# copy into a folder with a blank in its name, prepares a fresh working folder with the bundled
# qrx.exe and starts the bundled qrxgui.exe there on the offscreen platform. The program reports
# the first product list it shows (QRX_STARTUP_REPORT) and ends; the check passes when that list
# holds the products the fresh folder offers. Uses the Wine prefix of build/win32 (WINEPREFIX
# overrides) and the wineserver already running, if any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="$root/build/win32"
export WINEPREFIX="${WINEPREFIX:-$build/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
unset DISPLAY WAYLAND_DISPLAY QRX_TOOL QRX_WORKDIR
wine=/usr/lib/wine/wine64

echo "--- bundle: packing"
rm -rf "$build/package"
(cd "$build" && cpack -G ZIP -B "$build/package" >/dev/null)
zip=$(ls "$build"/package/qrxgui-*-win64.zip)

check="$build/bundle check"
rm -rf "$check"
mkdir -p "$check/copy of the bundle" "$check/fresh folder"
(cd "$check/copy of the bundle" && cmake -E tar xf "$zip")
app="$check/copy of the bundle/$(basename "$zip" .zip)"
for f in qrxgui.exe qrx.exe Qt6Core.dll platforms/qoffscreen.dll platforms/qwindows.dll libstdc++-6.dll \
         catalogs/community.json; do
  [ -f "$app/$f" ] || { echo "bundle: $f is missing" >&2; exit 1; }
done

echo "--- bundle: qrx.exe prepares a fresh working folder"
cd "$check/fresh folder"
# Demo products installed; only the community server, so no credentials are asked for.
QRX_SIM_SEED=demo "$wine" "$app/qrx.exe" config -print >/dev/null
"$wine" "$app/qrx.exe" server-enable qrx False >/dev/null
"$wine" "$app/qrx.exe" server-enable community True >/dev/null

echo "--- bundle: qrxgui.exe starts and shows the product list"
rm -f startup-report.txt
QRX_STARTUP_REPORT=startup-report.txt timeout 300 "$wine" "$app/qrxgui.exe" -platform offscreen
[ -f startup-report.txt ] || { echo "bundle: qrxgui.exe ended without showing a product list" >&2; exit 1; }
tr -d '\r' < startup-report.txt > report.txt
head -n 1 report.txt
# A demo product installed in the fresh folder, and one that only the community server offers.
expected_local=$(tr -d '\r' < "$app/catalogs/seed.json" | grep -o '"inhouse\.[a-z.]*"' | head -n 1 | tr -d '"')
grep -qx "${expected_local:-inhouse.toolbox}" report.txt || { echo "bundle: local product missing" >&2; exit 1; }
community=$(tr -d '\r' < "$app/catalogs/community.json" | grep -o '"id": *"[^"]*"' | head -n 1 | sed 's/.*"\([^"]*\)"$/\1/')
grep -qx "$community" report.txt || { echo "bundle: community product $community missing" >&2; exit 1; }
echo "--- bundle: fine"
