#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program against the simulated
# setup tool in a demo working folder (build/demo), at a human pace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=build/release/bin
if [ ! -x "$bin/qrxgui" ]; then
  echo "Built the libraries and the simulated tool; the windows are not part of this build yet." >&2
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start this from a desktop session, or take screenshots headless with scripts/screenshots.sh." >&2
  exit 1
fi
demo=build/demo
mkdir -p "$demo"
cd "$demo"
export QRX_SIM_SPEED=${QRX_SIM_SPEED:-human}
exec "../release/bin/qrxgui" "$@"
