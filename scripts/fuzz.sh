#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each of them.
#   scripts/fuzz.sh short        every target for a short while (CI)
#   scripts/fuzz.sh long [SECS]  every target for SECS seconds (default 600)
#   scripts/fuzz.sh TARGET [SECS]
# Corpora grow in build/fuzz/corpus/<target>; crashes land in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
secs=${2:-}
case "$mode" in
  short) secs=${secs:-20} ;;
  long) secs=${secs:-600} ;;
  *) secs=${secs:-600} ;;
esac
scripts/build.sh fuzz
targets=()
if [ "$mode" = short ] || [ "$mode" = long ]; then
  for f in build/fuzz/bin/fuzz_*; do targets+=("$(basename "$f")"); done
else
  targets=("$mode")
fi
mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$t" ] && cp -n fuzz/seeds/"$t"/* "$corpus"/ 2>/dev/null || true
  echo "--- $t for ${secs}s"
  if ! build/fuzz/bin/"$t" -max_total_time="$secs" -print_final_stats=1 -max_len=4096 \
      -artifact_prefix=build/fuzz/crashes/"$t"- "$corpus" 2>build/fuzz/"$t".log; then
    status=1
    tail -40 build/fuzz/"$t".log
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build/fuzz/"$t".log | sed "s/^/$t /"
done
exit $status
