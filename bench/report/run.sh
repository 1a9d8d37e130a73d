#!/bin/bash
# Times "kvox report" on a generated study of 50 participants and 100 questions, beside
# "kvox results" on the same study (the tidy table alone), as bench/README.md reports it.
#   bench/report/run.sh [BUILD-DIR] [FOLDER] [RUNS]
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${1:-"$HERE/../../build"}
FOLDER=${2:-/tmp/korvo-bench-report}
RUNS=${3:-5}
KVOX="$BUILD/bin/kvox"

rm -rf "$FOLDER"
/usr/bin/python3 "$HERE/make_results.py" "$FOLDER/study" 50 100
"$KVOX" pack "$FOLDER/study" "$FOLDER/study.kvox" > /dev/null

seconds() { # command...: wall-clock seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run first so that matplotlib's font cache exists, as on any machine after the first page.
"$KVOX" report "$FOLDER/study.kvox" -o "$FOLDER/report.html" > /dev/null
report=() results=()
for _ in $(seq "$RUNS"); do
  report+=("$(seconds "$KVOX" report "$FOLDER/study.kvox" -o "$FOLDER/report.html")")
  results+=("$(seconds "$KVOX" results "$FOLDER/study.kvox" -o "$FOLDER/results.csv")")
done
printf 'machine: %s, nproc %s, load %s\n' "$(uname -m)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
middle=$(printf '%s\n' "${report[@]}" | median)
printf 'kvox report, 50 participants x 100 questions (%s runs): median %.2f s, min %.2f s, max %.2f s; page %s KB\n' \
  "$RUNS" "$middle" "$(printf '%s\n' "${report[@]}" | sort -g | head -1)" \
  "$(printf '%s\n' "${report[@]}" | sort -g | tail -1)" "$(( $(stat -c %s "$FOLDER/report.html") / 1024 ))"
printf 'kvox results, same archive (anchor): median %.2f s\n' "$(printf '%s\n' "${results[@]}" | median)"
if [ "$(echo "$middle < 5" | bc -l)" = 1 ]; then verdict=met; else verdict="NOT MET"; fi
printf 'goal: kvox report median under 5 s: %s\n' "$verdict"
