#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: every target, or only the targets named.
#   scripts/build.sh [flavour] [target...]      e.g. scripts/build.sh release qrxgui qrx
#   release  optimised with debug info (the program and the benchmarks)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer, every target
#   tsan     ThreadSanitizer, the layers below the windows and their tests
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DQRX_SANITIZE=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRX_SANITIZE=thread -DQRX_WITH_WIDGETS=OFF) ;;
  *) echo "unknown flavour '$flavour' (release, asan, tsan)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$flavour" "${targets[@]}" -j "$(nproc)"
