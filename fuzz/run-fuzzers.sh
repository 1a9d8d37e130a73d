#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (build folder build-fuzz, or KORVO_BUILD_DIR) and runs each for the given time, all at once.
#
#   fuzz/run-fuzzers.sh [-t SECONDS] [NAME...]     NAME: evaluation graph view archive (default all)
#
# Each harness starts from fuzz/corpus/NAME and keeps what it learns in BUILD/fuzz-work/NAME/corpus;
# a finding (crash, sanitizer report, leak, time-out, broken check) is written to
# BUILD/fuzz-work/NAME/findings/ and makes this script fail. BUILD/fuzz-work/summary.txt holds
# one line per harness. FUZZ_FORKS=N runs N processes per harness.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KORVO_BUILD_DIR=${KORVO_BUILD_DIR:-"$TOP/build-fuzz"}
source "$TOP/scripts/common.sh"

seconds=60
while getopts "t:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(evaluation graph view archive)

install_missing clang-14 libclang-rt-14-dev
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$TOP" -B "$BUILD_DIR" -DPython3_EXECUTABLE=/usr/bin/python3 \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DKORVO_SANITIZE=ON -DKORVO_BUILD_FUZZERS=ON
fi
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"

work="$BUILD_DIR/fuzz-work"
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-"detect_leaks=1:allocator_may_return_null=1"}
export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions=$TOP/scripts/lsan.supp:print_suppressions=0"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-"print_stacktrace=1:halt_on_error=1"}
export QT_QPA_PLATFORM=offscreen
# Scripts of fuzzed studies never reach the interpreter's time limit, but keep it short anyway.
export KORVO_SCRIPT_TIME_LIMIT_MS=1000

pids=()
for name in "${names[@]}"; do
  dir="$work/$name"
  mkdir -p "$dir/corpus"
  # Findings of an earlier run stay readable beside the new ones.
  if [ -n "$(ls -A "$dir/findings" 2>/dev/null)" ]; then
    rm -rf "$dir/findings.previous" && mv "$dir/findings" "$dir/findings.previous"
  fi
  mkdir -p "$dir/findings"
  scratch=$(mktemp -d "${FUZZ_SCRATCH:-/dev/shm}/korvo-fuzz-$name-XXXXXX")
  (
    cd "$dir"
    export TMPDIR=$scratch
    extra=()
    [ "${FUZZ_FORKS:-1}" -gt 1 ] && extra=(-fork="$FUZZ_FORKS" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
    # QtXmlPatterns leaves a little behind after every validation, so the leak scan after each
    # input would take nine tenths of the time; leaks are still checked when the run ends.
    [ "$name" = evaluation ] && extra+=(-detect_leaks=0)
    set +e
    start=$(date +%s)
    "$BUILD_DIR/bin/fuzz_$name" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
      "$dir/corpus" "$TOP/fuzz/corpus/$name" > "$dir/log.txt" 2>&1
    status=$?
    end=$(date +%s)
    rm -rf "$scratch"
    findings=$(find "$dir/findings" -type f | wc -l)
    runs=$(grep -aoE '^stat::number_of_executed_units: *[0-9]+' "$dir/log.txt" | tail -1 | grep -oE '[0-9]+$' || true)
    [ -z "$runs" ] && runs=$(grep -aoE '^#[0-9]+' "$dir/log.txt" | tail -1 | tr -d '#' || true)
    cov=$(grep -aoE 'cov: [0-9]+' "$dir/log.txt" | tail -1 || true)
    echo "$name: status $status, $((end - start)) s, ${runs:-0} inputs, ${cov:-cov: ?}, corpus $(ls "$dir/corpus" | wc -l), findings $findings" > "$dir/summary.txt"
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
: > "$work/summary.txt"
for name in "${names[@]}"; do
  cat "$work/$name/summary.txt" | tee -a "$work/summary.txt"
  grep -q "status 0, .* findings 0$" "$work/$name/summary.txt" || failed=1
done
exit $failed
