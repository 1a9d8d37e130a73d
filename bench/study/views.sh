#!/bin/sh
# Studies of one graph in 100 views, 150 questions, at 10k, 50k and 100k nodes (and 1M with
# KORVO_BENCH_1M=1), offscreen, then on a virtual X display when Xvfb is installed, then pinned
# to the cores in KORVO_BENCH_CORES (a taskset list such as 0-3) when it is set:
#   bench/study/views.sh [BUILD-DIR] [FOLDER]
# BUILD-DIR defaults to build-perf beside this source tree, FOLDER to $KORVO_BENCH_DIR/views or
# /tmp/korvo-bench/views (the studies are made on the first run: 0.2 GB, 2 GB with 1M).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-perf}
folder=${2:-${KORVO_BENCH_DIR:-/tmp/korvo-bench}/views}
cmake --build "$build" --target bench_study bench_study_make -j"$(nproc)" >/dev/null
sizes="10000 50000 100000"
[ "${KORVO_BENCH_1M:-0}" = 1 ] && sizes="$sizes 1000000"
studies=""
for n in $sizes; do
    if [ ! -f "$folder/$n/study.kvox" ]; then
        mkdir -p "$folder/$n"
        "$build/bin/bench_study_make" views "$folder/$n" "$n" >/dev/null
    fi
    studies="$studies $folder/$n"
done
status=0
echo "== offscreen"
# shellcheck disable=SC2086
QT_QPA_PLATFORM=offscreen "$build/bin/bench_study" views $studies 2>/dev/null || status=1
if command -v Xvfb >/dev/null; then
    display=:$(( $$ % 400 + 100 ))
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
    echo "== Xvfb $display"
    # shellcheck disable=SC2086
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/bench_study" views $studies 2>/dev/null || status=1
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
fi
if [ -n "${KORVO_BENCH_CORES:-}" ]; then
    echo "== offscreen, cores $KORVO_BENCH_CORES"
    # shellcheck disable=SC2086
    QT_QPA_PLATFORM=offscreen taskset -c "$KORVO_BENCH_CORES" "$build/bin/bench_study" views $studies 2>/dev/null || status=1
fi
exit $status
