#!/usr/bin/env bash
# Runs one reliability campaign after installing what it needs and building the helper:
#
#   tools/reliability/run.sh kill_during_save [--runs 200]
#   tools/reliability/run.sh failed_saves [--runs 100] [--end-of-run] [--kinds disk-full,write,sync,rename]
#   tools/reliability/run.sh hostile_inputs
#   tools/reliability/run.sh check_script_limit [--runs 3] [--limit-ms N]
#   tools/reliability/run.sh concurrent_runs [--runs 100]
#   tools/reliability/run.sh special_files [--runs 3]
#   tools/reliability/run.sh kill_during_runs [--runs 200]
#   tools/reliability/run.sh kill_at_syscalls   (needs strace)
#
# Builds in build (or KORVO_BUILD_DIR). The full-disk runs mount a tmpfs and need root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
campaign=${1:?"which campaign? kill_during_save, failed_saves, hostile_inputs or check_script_limit"}
shift
install_missing time
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$TOP" -B "$BUILD_DIR" -DPython3_EXECUTABLE=/usr/bin/python3
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target korvo-reliability kvox
exec /usr/bin/python3 "$TOP/tools/reliability/$campaign.py" --build "$BUILD_DIR" "$@"
