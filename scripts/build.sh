#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>.
#   release  optimised with debug info (the program and the benchmarks)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer, every target
#   tsan     ThreadSanitizer, the layers below the windows and their tests
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DQRX_SANITIZE=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRX_SANITIZE=thread -DQRX_WITH_WIDGETS=OFF) ;;
  *) echo "unknown flavour '$flavour' (release, asan, tsan)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
