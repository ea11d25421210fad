#!/usr/bin/env bash
# Takes pictures of the main window against the simulated setup tool, without a display:
# the product list, and a run with its progress next to a failed run's log entry. Saved as
# docs/screenshots/main-products.png and docs/screenshots/main-run.png.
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
# The real X11 platform on a virtual screen, so the pictures look as on a desktop.
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x900x24" "$bin/qrx_main_screens" "$out"
else
  echo "xvfb-run is missing; drawing offscreen instead." >&2
  QT_QPA_PLATFORM=offscreen "$bin/qrx_main_screens" "$out"
fi
