#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program against the simulated setup tool
# in a demo working folder (build/demo) at a human pace. The folder starts uninitialised, so
# the getting-started dialog comes first; once it is initialised the tool installs a few
# demo products, some of them outdated.
#   scripts/run.sh [program arguments]      e.g. scripts/run.sh -repo:/tmp
#   QRX_DEMO_KEEP=1 scripts/run.sh           go on with the demo folder of the last run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "The program has windows; start this from a desktop session (or over ssh -X)." >&2
  echo "Without a display, scripts/screenshots.sh takes pictures of the window under Xvfb." >&2
  exit 1
fi

scripts/setup.sh
# Only what this starts, the program and the simulated tool: tests and benchmarks are for the
# test command and would take most of the first build's time.
started=$(date +%s)
scripts/build.sh release qrxgui qrx
echo "Built qrxgui and qrx in $(($(date +%s) - started)) s (build/release)."
bin=$root/build/release/bin
if [ ! -x "$bin/qrxgui" ] || [ ! -x "$bin/qrx" ]; then
  echo "The build did not produce $bin/qrxgui and $bin/qrx." >&2
  exit 1
fi

demo=$root/build/demo
if [ -z "${QRX_DEMO_KEEP:-}" ]; then
  rm -rf "$demo"
fi
mkdir -p "$demo"

# The simulated tool: a pause per progress step as a person would see it, and demo products
# installed when the getting-started dialog initialises the folder.
export QRX_SIM_SPEED=${QRX_SIM_SPEED:-human}
export QRX_SIM_SEED=${QRX_SIM_SEED:-demo}
export QRX_TOOL=$bin/qrx
export QRX_WORKDIR=$demo
echo "Working folder: $demo (QRX_DEMO_KEEP=1 keeps it for the next run)"
echo "Demo credentials for the server \"qrx\": demo@example.com / DEMO-2024-ABCD-0001"
cd "$demo"
exec "$bin/qrxgui" "$@"
