#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: every target, or only the targets named.
#   scripts/build.sh [flavour] [target...]      e.g. scripts/build.sh release qrxgui qrx
#   release  optimised with debug info (the program and the benchmarks)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer, every target
#   tsan     ThreadSanitizer, the layers below the windows and their tests
#   win32    cross-built for Windows (x86_64-w64-mingw32) against the Qt for MinGW in
#            ../shared/win32 (QRX_WIN32_SHARED overrides), extracted into build/win32-qt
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
  win32)
    shared=$(cd "${QRX_WIN32_SHARED:-../shared/win32}" && pwd)
    qt="$PWD/build/win32-qt/prefix"
    archive=$(ls "$shared"/qt6-mingw-*.tar.zst | head -n 1)
    # Extracted again when the archive is newer than the copy.
    if [ ! -d "$qt" ] || [ "$archive" -nt "$qt" ]; then
      rm -rf build/win32-qt && mkdir -p build/win32-qt
      tar --zstd -xf "$archive" -C build/win32-qt
      touch "$qt"
    fi
    args=(-DCMAKE_BUILD_TYPE=Release
          -DCMAKE_TOOLCHAIN_FILE="$shared/toolchain-mingw.cmake"
          -DQT_WIN_PREFIX="$qt" -DCMAKE_PREFIX_PATH="$qt"
          -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
          -DQRX_SIMDJSON_DIR="$shared/simdjson") ;;
  *) echo "unknown flavour '$flavour' (release, asan, tsan, win32)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$flavour" "${targets[@]}" -j "$(nproc)"
