#!/bin/sh
# Every figure of a whole study, from one command:
#   bench/study/run.sh [BUILD-DIR] [FOLDER]
# BUILD-DIR defaults to build-perf beside this source tree, FOLDER (the generated study, made
# on the first run, about 450 MB) to $KORVO_BENCH_DIR/study or /tmp/korvo-bench-study.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-perf}
folder=${2:-${KORVO_BENCH_DIR:-/tmp/korvo-bench}/study}
cmake --build "$build" --target bench_study bench_study_make -j"$(nproc)" >/dev/null
if [ ! -f "$folder/study.kvox" ]; then
    mkdir -p "$folder"
    "$build/bin/bench_study_make" "$folder" >/dev/null
fi
exec "$build/bin/bench_study" "$folder"
