#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in every flavour.
# Any failing test or sanitizer report fails the run. The win32 flavour is cross-built for
# Windows and run under Wine (scripts/test-win32.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The process layer starts the tool with a clone that shares our memory and runs only system calls
# before the exec; ThreadSanitizer takes that for a fork of a threaded process and would end the
# child unless told to let it go on.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
export QT_QPA_PLATFORM=offscreen

flavours=(${QRX_FLAVOURS:-release asan tsan win32})
for flavour in "${flavours[@]}"; do
  echo "=== $flavour: build"
  scripts/build.sh "$flavour"
  echo "=== $flavour: test"
  if [ "$flavour" = win32 ]; then
    scripts/test-win32.sh
  else
    ctest --test-dir "build/$flavour" --output-on-failure -j "$(nproc)" --timeout 600
  fi
done
if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz: short runs"
  scripts/fuzz.sh short
fi
