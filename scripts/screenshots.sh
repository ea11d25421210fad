#!/usr/bin/env bash
# Takes pictures of the main window against the simulated setup tool, without a display:
# the product list, and a run with its progress next to a failed run's log entry, each in the
# light and the dark colours, and the product list at 200 % scaling. Saved in docs/screenshots:
# main-products.png, main-run.png, main-products-dark.png, main-run-dark.png,
# main-products-200.png and main-run-200.png.
#   scripts/screenshots.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs/screenshots}
mkdir -p "$out"
scripts/setup.sh
scripts/build.sh release
bin=$root/build/release/bin
if [ ! -x "$bin/qrx_main_screens" ]; then
  echo "The build did not produce $bin/qrx_main_screens." >&2
  exit 1
fi
export QRX_BIN_DIR=$bin
# No session bus: the colours come from the environment alone.
unset DBUS_SESSION_BUS_ADDRESS

shoot() { # suffix, then environment assignments
  local suffix=$1
  shift
  # The real X11 platform on a virtual screen, so the pictures look as on a desktop.
  if command -v xvfb-run >/dev/null; then
    env "$@" xvfb-run -a -s "-screen 0 2600x1900x24" "$bin/qrx_main_screens" "$out" "$suffix"
  else
    echo "xvfb-run is missing; drawing offscreen instead." >&2
    env "$@" QT_QPA_PLATFORM=offscreen "$bin/qrx_main_screens" "$out" "$suffix"
  fi
}

shoot "" GTK_THEME=Adwaita
shoot "-dark" GTK_THEME=Adwaita:dark
shoot "-200" GTK_THEME=Adwaita QT_SCALE_FACTOR=2
