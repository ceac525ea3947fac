#!/usr/bin/env bash
# Runs fuzz targets from their seeds for a fixed time each, one after the
# other, and fails on the first crash, leak, sanitizer report or timeout.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is a build configured with -DDASHFERRY_FUZZ=ON (clang); TARGET
# names drop the fuzz_ prefix (json_parse, ...); none means all of them.
# New inputs go to $FUZZ_WORK/<target> when FUZZ_WORK is set (kept across
# runs), else to a scratch directory; the seeds in fuzz/corpus stay as they
# are. A crashing input is written to $FUZZ_WORK (or the scratch directory)
# and its path printed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_parse json_roundtrip json_document config flags host_split import_body file_name)

scratch=""
if [ -z "${FUZZ_WORK:-}" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
fi
work="${FUZZ_WORK:-$scratch}"

for t in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$t"
  [ -x "$binary" ] || { echo "fuzz: no $binary (build the fuzz_targets target)" >&2; exit 1; }
  mkdir -p "$work/$t"
  dict=()
  case $t in json_* | config | import_body) dict=("-dict=$here/json.dict") ;; esac
  log="$work/$t.log"
  if ! "$binary" "${dict[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$t-" "$work/$t" "$here/corpus/$t" >"$log" 2>&1; then
    echo "fuzz_$t FAILED; log $log:" >&2
    grep -E -A40 "ERROR|runtime error|check failed" "$log" | head -80 >&2 || tail -40 "$log" >&2
    [ -n "$scratch" ] && trap - EXIT && echo "inputs kept in $scratch" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$t: ${runs:-?} runs in ${seconds}s, no finding" >&2
done
