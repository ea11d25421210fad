#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: every target, or only the targets named.
#   scripts/build.sh [flavour] [target...]      e.g. scripts/build.sh release qrxgui qrx
#   release  optimised with debug info (the program and the benchmarks)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer, every target
#   tsan     ThreadSanitizer, the layers below the windows and their tests
#   win32    cross-built for Windows (x86_64-w64-mingw32) against the Qt for MinGW in
#            ../shared/win32 (QRX_WIN32_SHARED overrides), extracted into build/win32-qt
#   fuzz     the libFuzzer targets with clang (scripts/fuzz.sh runs them)
# Each flavour is a preset of CMakePresets.json (cmake --preset NAME works as well).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# The flavours are the presets of CMakePresets.json; the Windows one first needs its Qt unpacked.
args=()
case "$flavour" in
  release|asan|tsan|fuzz) ;;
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
    # The preset names ../shared/win32; another copy replaces it.
    if [ -n "${QRX_WIN32_SHARED:-}" ]; then
      args=(-DCMAKE_TOOLCHAIN_FILE="$shared/toolchain-mingw.cmake" -DQRX_SIMDJSON_DIR="$shared/simdjson")
    fi ;;
  *) echo "unknown flavour '$flavour' (release, asan, tsan, win32, fuzz)" >&2; exit 2 ;;
esac
cmake --preset "$flavour" "${args[@]}" >/dev/null
cmake --build "build/$flavour" "${targets[@]}" -j "$(nproc)"
