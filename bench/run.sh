#!/usr/bin/env bash
# The benchmark of dashferry against the stand-in Grafana, side by side with
# what operators use today and with the lower bound of the transfer itself.
# Run on demand (`./dev bench` builds first); it is no test.
#
#   bench/run.sh [BUILD_DIR]        (default: build)
#   ONLY=app-platform bench/run.sh [BUILD_DIR]
#                                   (only the tree backup through the App
#                                   Platform lists against the classic one)
#   ONLY=scale bench/run.sh [BUILD_DIR]
#                                   (only the export, tree backup and restore
#                                   of SCALE_NS small dashboards: CPU and
#                                   memory per dashboard as N grows)
#   ONLY=wire bench/run.sh [BUILD_DIR]
#                                   (only the export, tree backup, restore
#                                   and folder import of N small dashboards
#                                   with "concurrency": K, DELAY_MS per
#                                   answer, beside the same runs without
#                                   delay and the stand-in's own CPU time)
#
# Settings (environment): N=2000 dashboards, RUNS=5 runs of the fast
# commands, SLOW_RUNS=3 runs of the shell loops, DELAY_MS=5 and DELAY_RUNS=3
# for the runs against a delaying server, K=8 for the export with parallel
# fetches, SMALL_N=200 and LARGE_KB=10240 for the memory runs, ZEROS_MB=200
# for the document of tiny values, APIS_RUNS=3 runs of each tree backup,
# SCALE_NS="2000 20000 100000" and SCALE_RUNS=1 round for ONLY=scale (at an N
# below 20,000, SCALE_RUNS times as many runs as make 20,000 dashboards),
# WIRE_RUNS=3 for ONLY=wire. It
# needs curl, jq, python3 and GNU time. Everything runs on 127.0.0.x; the work
# files live in a temporary folder that is removed at the end. The results are
# printed as Markdown tables.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build_dir=${1:-build}
N=${N:-2000}
RUNS=${RUNS:-5}
SLOW_RUNS=${SLOW_RUNS:-3}
DELAY_MS=${DELAY_MS:-5}
DELAY_RUNS=${DELAY_RUNS:-3}
SMALL_N=${SMALL_N:-200}
LARGE_KB=${LARGE_KB:-10240}
K=${K:-8}
ZEROS_MB=${ZEROS_MB:-200}
APIS_RUNS=${APIS_RUNS:-3}
SCALE_NS=${SCALE_NS:-2000 20000 100000}
SCALE_RUNS=${SCALE_RUNS:-1}
WIRE_RUNS=${WIRE_RUNS:-3}
ONLY=${ONLY:-}
case $ONLY in
  "" | app-platform | scale | wire) ;;
  *) echo "bench: ONLY must be empty, app-platform, scale or wire, not $ONLY" >&2; exit 2 ;;
esac
apis_key="backup: dashferry, App Platform lists (13.x)"
classic_key="backup: dashferry, classic (11.3)"

standin=$repo/$build_dir/grafana-standin
dashferry=$repo/$build_dir/dashferry
for program in "$standin" "$dashferry"; do
  [ -x "$program" ] || { echo "bench: $program is missing; run ./dev build first" >&2; exit 1; }
done
for tool in curl jq python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./dev bench installs it)" >&2; exit 1; }
done
# Every request must stay on the loopback interface.
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

work=$(mktemp -d /tmp/dashferry-bench.XXXXXX)
declare -A standin_pid=() standin_addr=()

cleanup() {
  for name in "${!standin_pid[@]}"; do
    kill -TERM "${standin_pid[$name]}" 2>/dev/null || true
    wait "${standin_pid[$name]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

log() { printf '[bench %s] %s\n' "$(date +%T)" "$*" >&2; }
fail() {
  echo "bench: $*" >&2
  [ ${#order[@]} -eq 0 ] || report || true
  exit 1
}

# start_standin NAME ARGS...: a stand-in Grafana on a free 127.0.0.x address.
start_standin() {
  local name=$1
  shift
  local ready=$work/$name.ready n pid
  for n in $(shuf -i 2-250 -n 20); do
    rm -f "$ready"
    "$standin" --listen "127.0.0.$n:0" --time-limit 7200 --ready-file "$ready" "$@" \
      >"$work/$name.out" 2>"$work/$name.err" &
    pid=$!
    while [ ! -s "$ready" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    if [ -s "$ready" ]; then
      standin_pid[$name]=$pid
      standin_addr[$name]=$(awk '$1 == "grafana" {print $2}' "$ready")
      log "stand-in $name on ${standin_addr[$name]}: $(head -n 1 "$work/$name.err")"
      return 0
    fi
    wait "$pid" 2>/dev/null || true
  done
  fail "cannot start the stand-in $name: $(cat "$work/$name.err")"
}

stop_standin() {
  kill -TERM "${standin_pid[$1]}" 2>/dev/null || true
  wait "${standin_pid[$1]}" 2>/dev/null || true
  unset "standin_pid[$1]"
}

# Samples per measurement: wall seconds, peak RSS in KB and CPU seconds
# (user + system) of the command.
declare -A wall=() rss=() cpu=()
order=()

# timed KEY COMMAND...: runs the command once, adds its wall time (and peak
# RSS) to KEY. Its output goes to $work/last.out and $work/last.err.
timed() {
  local key=$1
  shift
  [[ -n "${wall[$key]+set}" ]] || { order+=("$key"); wall[$key]=""; rss[$key]=""; cpu[$key]=""; }
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$work/time.out" "$@" >"$work/last.out" 2>"$work/last.err" ||
    { cat "$work/last.err" >&2; fail "$key: the command failed"; }
  end=$EPOCHREALTIME
  wall[$key]+="$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f", e - s}') "
  rss[$key]+="$(tail -n 1 "$work/time.out" | cut -d' ' -f1) "
  cpu[$key]+="$(tail -n 1 "$work/time.out" | awk '{printf "%.2f", $2 + $3}') "
}

# median / min / max of a list of numbers.
stats() { tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '{v[NR] = $1} END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%s %s %s %d\n", m, v[1], v[NR], NR }'; }
median() { stats "$1" | cut -d' ' -f1; }

expect_lines() {  # expect_lines COUNT PATTERN FILE WHAT
  local got
  got=$(grep -c -- "$2" "$3" || true)
  [ "$got" -eq "$1" ] || { tail -n 5 "$3" >&2; fail "$4: $got lines of '$2', expected $1"; }
}

expect_files() {  # expect_files COUNT DIR WHAT
  local got
  got=$(find "$2" -maxdepth 1 -type f | wc -l)
  [ "$got" -eq "$1" ] || fail "$4: $got files in $2, expected $1"
}

write_config() {  # write_config FILE ADDR EXPORT_DIR IMPORT_DIR [EXTRA_MEMBERS]
  cat >"$1" <<EOF
{"grafana_addr":"$2","grafana_user":"admin","grafana_pass":"admin",${5:+$5,}
 "folders":[{"uid":"bench-import","title":"Bench import","dashboard_path":"$4","dashboard_overwrite":true}],
 "export":{"export_path":"$3"}}
EOF
}

# The lower bounds: one curl process, one connection, every URL in turn.
write_fetch_list() {  # write_fetch_list ADDR UIDS OUT_DIR > list
  awk -v a="$1" -v o="$3" '{
    printf "url = \"http://admin:admin@%s/api/dashboards/uid/%s\"\noutput = \"%s/%s.json\"\n", a, $1, o, $1
  }' "$2"
}

write_post_list() {  # write_post_list ADDR BODY_DIR > list
  local first=1 f
  for f in "$2"/*.json; do
    [ $first -eq 1 ] || echo next
    first=0
    printf 'url = "http://admin:admin@%s/api/dashboards/db"\n' "$1"
    printf 'header = "Content-Type: application/json;charset=utf-8"\n'
    printf 'data-binary = "@%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' "$f"
  done
}

# The import bodies for the lower bound, made once and not timed: each file
# wrapped as dashferry wraps it.
wrap_bodies() {  # wrap_bodies SOURCE_DIR BODY_DIR
  mkdir -p "$2"
  find "$1" -maxdepth 1 -name '*.json' -print0 | sort -z |
    xargs -0 jq -c '{dashboard: {title, panels, templating, tags, timezone, schemaVersion, refresh, time},
                     folderUid: "bench-import", overwrite: true, message: "import dashboard"}' |
    awk -v d="$2" '{f = sprintf("%s/%06d.json", d, NR); printf "%s", $0 > f; close(f)}'
}

uid_list() {  # uid_list ADDR > uids
  curl -sf -u admin:admin "http://$1/api/search?type=dash-db&limit=5000" | jq -r '.[].uid'
}

# The tables of everything measured so far (also printed when a step fails).
report() {
  echo
  if [ "$ONLY" = scale ] || [ "$ONLY" = wire ]; then
    echo "Machine: $machine. Times are wall-clock seconds."
  else
    echo "Machine: $machine. N = $N. Times are wall-clock seconds."
  fi
  echo
  echo "| Measurement | median | min | max | runs | CPU s (median) | dashferry peak RSS (median) |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  local key m lo hi n r
  for key in "${order[@]}"; do
    read -r m lo hi n < <(stats "${wall[$key]}")
    r=""
    [[ $key == *dashferry* || $key == memory:* ]] && r="$(awk -v k="$(median "${rss[$key]}")" 'BEGIN {printf "%.1f MB", k / 1024}')"
    printf '| %s | %.3f | %.3f | %.3f | %d | %.2f | %s |\n' "$key" "$m" "$lo" "$hi" "$n" "$(median "${cpu[$key]}")" "$r"
  done

  ratio() {
    if [ -z "${wall[$1]:-}" ] || [ -z "${wall[$2]:-}" ]; then echo n/a; return; fi
    awk -v a="$(median "${wall[$1]}")" -v b="$(median "${wall[$2]}")" 'BEGIN {printf "%.2f", a / b}'
  }
  verdict() {
    [ "$1" != n/a ] || { echo "not measured"; return; }
    awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {print ((op == ">=" ? v >= t : v <= t) ? "met" : "**missed**")}'
  }
  row() {  # row TEXT VALUE OP TARGET
    printf '| %s | %s | %s %s | %s |\n' "$1" "$2" "$3" "$4" "$(verdict "$2" "$3" "$4")"
  }
  if [ "$ONLY" = scale ]; then
    scale_report
    return 0
  fi
  if [ "$ONLY" = wire ]; then
    wire_report
    return 0
  fi
  local v=n/a
  if [ -n "${rss[$apis_key]:-}" ] && [ "${largest_page:-0}" -gt 0 ]; then
    v=$(awk -v k="$(median "${rss[$apis_key]}")" -v s="$largest_page" 'BEGIN {printf "%.2f", (k * 1024 - 16 * 1048576) / s}')
  fi
  echo
  echo "| Tree backup of N dashboards, ${DELAY_MS} ms per answer | value | target | |"
  echo "|---|---:|---|---|"
  row "backup: App Platform lists (13.x) / classic (11.3), median wall time" "$(ratio "$apis_key" "$classic_key")" "<=" 0.2
  row "backup through /apis: (peak RSS - 16 MB) / largest list page of 100 ($(awk -v s="${largest_page:-0}" 'BEGIN {printf "%.2f MB", s / 1048576}'))" "$v" "<=" 3
  if [ "$ONLY" = app-platform ]; then
    echo
    echo "Command: ONLY=app-platform bench/run.sh $build_dir (N=$N DELAY_MS=$DELAY_MS APIS_RUNS=$APIS_RUNS)"
    return 0
  fi

  ideal=$(awk -v n="$N" -v d="$DELAY_MS" 'BEGIN {printf "%.3f", n * d / 1000}')
  echo
  echo "| Ratio of medians | value | target | |"
  echo "|---|---:|---|---|"
  row "export: shell script / dashferry" "$(ratio "export: shell script, curl + jq per dashboard" "export: dashferry")" ">=" 15
  row "export: dashferry / lower bound" "$(ratio "export: dashferry" "export: one curl, one connection (lower bound)")" "<=" 1.25
  per_dashboard() {  # per_dashboard KEY: median CPU milliseconds per dashboard
    if [ -z "${cpu[$1]:-}" ]; then echo n/a; return; fi
    awk -v c="$(median "${cpu[$1]}")" -v n="$N" 'BEGIN {printf "%.3f", c * 1000 / n}'
  }
  row "export: dashferry CPU (user + system) per dashboard, ms" "$(per_dashboard "export: dashferry")" "<=" 0.15
  row "import: curl loop / dashferry" "$(ratio "import: curl loop, jq + curl per file" "import: dashferry")" ">=" 15
  row "import: dashferry / lower bound" "$(ratio "import: dashferry" "import: one curl, one connection (lower bound)")" "<=" 1.0
  # over_ideal KEY: the median wall time over N x delay.
  over_ideal() {
    if [ -z "${wall[$1]:-}" ]; then echo n/a; return; fi
    awk -v a="$(median "${wall[$1]}")" -v i="$ideal" 'BEGIN {printf "%.3f", a / i}'
  }
  for what in export import; do
    row "$what with ${DELAY_MS} ms per answer: dashferry / (N x ${DELAY_MS} ms = ${ideal} s)" \
      "$(over_ideal "delay: $what, dashferry")" "<=" 1.05
    printf '| %s | %s | (reference) | |\n' "$what with ${DELAY_MS} ms per answer: lower bound / (N x ${DELAY_MS} ms)" \
      "$(over_ideal "delay: $what, one curl (lower bound)")"
  done
  local parallel_key="delay: export, dashferry, concurrency $K" parallel_ideal v
  parallel_ideal=$(awk -v i="$ideal" -v k="$K" 'BEGIN {printf "%.3f", i / k}')
  v=n/a
  if [ -n "${wall[$parallel_key]:-}" ]; then
    v=$(awk -v a="$(median "${wall[$parallel_key]}")" -v i="$parallel_ideal" 'BEGIN {printf "%.3f", a / i}')
  fi
  row "export with ${DELAY_MS} ms per answer, concurrency $K: dashferry / (N x ${DELAY_MS} ms / $K = ${parallel_ideal} s)" "$v" "<=" 1.25
  mb() {
    if [ -z "${rss[$1]:-}" ]; then echo n/a; return; fi
    awk -v k="$(median "${rss[$1]}")" 'BEGIN {printf "%.1f", k / 1024}'
  }
  local large_key="memory: %s, N = $SMALL_N + one of $((LARGE_KB / 1024)) MB" key v
  for what in export import; do
    row "$what: peak RSS at N = $SMALL_N, MB" "$(mb "memory: $what, N = $SMALL_N")" "<=" 16
    row "$what: peak RSS at N = $N, MB" "$(mb "$what: dashferry")" "<=" 16
    # shellcheck disable=SC2059
    key=$(printf "$large_key" "$what")
    v=n/a
    if [ -n "${rss[$key]:-}" ] && [ "${largest_large:-0}" -gt 0 ]; then
      v=$(awk -v k="$(median "${rss[$key]}")" -v s="$largest_large" 'BEGIN {printf "%.2f", k * 1024 / s}')
    fi
    printf '| %s | %s | (reference) | |\n' \
      "$what: peak RSS / largest dashboard ($(awk -v s="${largest_large:-0}" 'BEGIN {printf "%.1f MB", s / 1048576}'))" "$v"
    # The limit for one large dashboard: 3 times its size + 16 MB.
    v=n/a
    if [ -n "${rss[$key]:-}" ] && [ "${largest_large:-0}" -gt 0 ]; then
      v=$(awk -v k="$(median "${rss[$key]}")" -v s="$largest_large" 'BEGIN {printf "%.2f", (k * 1024 - 16 * 1048576) / s}')
    fi
    row "$what: (peak RSS - 16 MB) / largest dashboard" "$v" "<=" 3
    key="memory: $what, one document of $ZEROS_MB MB of zeros"
    v=n/a
    if [ -n "${rss[$key]:-}" ] && [ "${zeros_size:-0}" -gt 0 ]; then
      v=$(awk -v k="$(median "${rss[$key]}")" -v s="$zeros_size" 'BEGIN {printf "%.2f", k * 1024 / s}')
    fi
    row "$what: peak RSS / document of tiny values ($(awk -v s="${zeros_size:-0}" 'BEGIN {printf "%.1f MB", s / 1048576}'))" "$v" "<=" 5
  done
  for what in export import; do
    v=n/a
    if [ -n "${rss[memory: $what, N = $SMALL_N]:-}" ] && [ -n "${rss[$what: dashferry]:-}" ]; then
      v=$(awk -v a="$(median "${rss[memory: $what, N = $SMALL_N]}")" -v b="$(median "${rss[$what: dashferry]}")" \
        'BEGIN {printf "%.1f", (b - a) / 1024}')
    fi
    printf '| %s | %s | flat | |\n' "$what: peak RSS at N = $N minus at N = $SMALL_N, MB" "$v"
  done
  echo
  echo "Largest dashboard file: ${largest_small:-?} bytes at N = $SMALL_N, ${largest_large:-?} bytes with the large one."
  echo "Command: bench/run.sh $build_dir (N=$N RUNS=$RUNS SLOW_RUNS=$SLOW_RUNS DELAY_MS=$DELAY_MS DELAY_RUNS=$DELAY_RUNS K=$K ZEROS_MB=$ZEROS_MB APIS_RUNS=$APIS_RUNS)"
}

machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
machine+=" load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
log "machine: $machine"

# ---------------------------------------------------------------- N dashboards
transfer_runs() {
  start_standin main --seed "$N"
  addr=${standin_addr[main]}
  uid_list "$addr" >"$work/uids"
  [ "$(wc -l <"$work/uids")" -eq "$N" ] || fail "the search did not list $N dashboards"

  # Warm-up: the export whose files every import run reads.
  write_config "$work/warm.json" "$addr" "$work/files" "$work/files"
  "$dashferry" -c "$work/warm.json" -a export 2>"$work/warm.log"
  expect_files "$N" "$work/files" "warm-up export"
  write_fetch_list "$addr" "$work/uids" "$work/lb" >"$work/fetch.list"
  write_config "$work/export.json" "$addr" "$work/out" "$work/files"

  log "export of $N dashboards: $RUNS runs (the shell script: $SLOW_RUNS)"
  for ((run = 1; run <= RUNS; run++)); do
    rm -rf "$work/out" "$work/lb" "$work/op" && mkdir -p "$work/lb"
    timed "export: dashferry" "$dashferry" -c "$work/export.json" -a export
    expect_lines "$N" '^.\{20\}export dashboard .* success$' "$work/last.err" "dashferry export"
    timed "export: one curl, one connection (lower bound)" curl -s -K "$work/fetch.list"
    expect_files "$N" "$work/lb" "lower-bound export"
    if ((run <= SLOW_RUNS)); then
      timed "export: shell script, curl + jq per dashboard" bench/operator_export.sh "$addr" admin admin "$work/op"
      expect_files "$N" "$work/op" "shell-script export"
    fi
  done

  # A first import creates the target folder and its dashboards, so that every
  # timed import replaces the same dashboards.
  "$dashferry" -c "$work/warm.json" -a import -m dashboard 2>"$work/warm-import.log"
  expect_lines "$N" 'add dashboard success' "$work/warm-import.log" "warm-up import"
  wrap_bodies "$work/files" "$work/bodies"
  write_post_list "$addr" "$work/bodies" >"$work/post.list"

  log "import of $N files into one folder: $RUNS runs (the curl loop: $SLOW_RUNS)"
  for ((run = 1; run <= RUNS; run++)); do
    timed "import: dashferry" "$dashferry" -c "$work/export.json" -a import -m dashboard
    expect_lines "$N" 'add dashboard success' "$work/last.err" "dashferry import"
    timed "import: one curl, one connection (lower bound)" curl -s -K "$work/post.list"
    expect_lines "$N" '^200$' "$work/last.out" "lower-bound import"
    if ((run <= SLOW_RUNS)); then
      timed "import: curl loop, jq + curl per file" bench/operator_import.sh "$addr" admin admin bench-import "$work/files"
    fi
  done
  stop_standin main
}

# ------------------------------------------------------- a delaying server
delay_runs() {
  start_standin delay --seed "$N" --delay-ms "$DELAY_MS"
  addr=${standin_addr[delay]}
  uid_list "$addr" >"$work/uids"
  write_fetch_list "$addr" "$work/uids" "$work/lb" >"$work/fetch.list"
  write_post_list "$addr" "$work/bodies" >"$work/post.list"
  write_config "$work/delay.json" "$addr" "$work/out" "$work/files"
  write_config "$work/delay-parallel.json" "$addr" "$work/out" "$work/files" "\"concurrency\":$K"
  log "with ${DELAY_MS} ms before every answer: $DELAY_RUNS runs each"
  # The exports first: the imports add dashboards that an export would see.
  for ((run = 1; run <= DELAY_RUNS; run++)); do
    rm -rf "$work/out" "$work/lb" && mkdir -p "$work/lb"
    timed "delay: export, dashferry" "$dashferry" -c "$work/delay.json" -a export
    expect_lines "$N" '^.\{20\}export dashboard .* success$' "$work/last.err" "dashferry export (delay)"
    timed "delay: export, one curl (lower bound)" curl -s -K "$work/fetch.list"
    rm -rf "$work/out"
    timed "delay: export, dashferry, concurrency $K" "$dashferry" -c "$work/delay-parallel.json" -a export
    expect_lines "$N" '^.\{20\}export dashboard .* success$' "$work/last.err" "dashferry export (delay, concurrency $K)"
  done
  for ((run = 1; run <= DELAY_RUNS; run++)); do
    timed "delay: import, dashferry" "$dashferry" -c "$work/delay.json" -a import -m dashboard
    expect_lines "$N" 'add dashboard success' "$work/last.err" "dashferry import (delay)"
    timed "delay: import, one curl (lower bound)" curl -s -K "$work/post.list"
  done
  stop_standin delay
}

# ------------------------------------------------------------------ memory
memory_runs() {  # memory_runs LABEL STANDIN_ARGS...
  local label=$1
  shift
  start_standin mem "$@"
  local a=${standin_addr[mem]} run
  write_config "$work/mem.json" "$a" "$work/mem-out" "$work/mem-out"
  for ((run = 1; run <= 3; run++)); do
    rm -rf "$work/mem-out"
    timed "memory: export, $label" "$dashferry" -c "$work/mem.json" -a export
    timed "memory: import, $label" "$dashferry" -c "$work/mem.json" -a import -m dashboard
  done
  largest=$(find "$work/mem-out" -type f -printf '%s\n' | sort -n | tail -n 1)
  stop_standin mem
}

# One dashboard whose panels are ZEROS_MB megabytes of zeros, from a server
# that only copies bytes; the import reads the file the export wrote.
zeros_runs() {
  local ready=$work/zeros.ready answer=$work/zeros-answer.json pid run
  python3 -c 'import sys
n = int(sys.argv[2]) * 1048576 // 2
with open(sys.argv[1], "wb") as f:
    f.write(b"{\"dashboard\":{\"panels\":[" + b"0," * (n - 1) + b"0],\"title\":\"zeros\",\"uid\":\"zeros\"},\"meta\":{}}")' \
    "$answer" "$ZEROS_MB"
  python3 bench/zeros_server.py 127.0.0.1 "$answer" "$ready" 2>"$work/zeros.err" &
  pid=$!
  while [ ! -s "$ready" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  [ -s "$ready" ] || fail "cannot start the zeros server: $(cat "$work/zeros.err")"
  write_config "$work/zeros.json" "$(awk '{print $2}' "$ready")" "$work/zeros-out" "$work/zeros-out"
  for ((run = 1; run <= 3; run++)); do
    rm -rf "$work/zeros-out"
    timed "memory: export, one document of $ZEROS_MB MB of zeros" "$dashferry" -c "$work/zeros.json" -a export
    expect_lines 1 'export dashboard zeros content to .* success$' "$work/last.err" "export of the zeros"
    timed "memory: import, one document of $ZEROS_MB MB of zeros" "$dashferry" -c "$work/zeros.json" -a import -m dashboard
    expect_lines 1 'add dashboard success' "$work/last.err" "import of the zeros"
  done
  zeros_size=$(find "$work/zeros-out" -type f -printf '%s\n' | head -n 1)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$answer"
}

# ------------------------------------------- the backup through /apis
# A tree backup of N dashboards from 13.x, listed 100 a page through the App
# Platform API, against the classic tree backup (the search, then one request
# per dashboard) of the same seed on 11.3, which has no /apis; both servers
# hold every answer back DELAY_MS.

# largest_list_page ADDR: the size in bytes of the largest page of the
# dashboard list (limit=100) that the 13.x stand-in at ADDR gives.
largest_list_page() {
  local url="http://admin:admin@$1/apis/dashboard.grafana.app/v1/namespaces/default/dashboards?limit=100"
  local token="" largest=0 size
  while :; do
    curl -sf -o "$work/page.json" "$url${token:+&continue=$token}" || fail "cannot list the dashboards of $1"
    size=$(stat -c %s "$work/page.json")
    ((size <= largest)) || largest=$size
    token=$(jq -r '.metadata.continue // empty | @uri' "$work/page.json")
    [ -n "$token" ] || break
  done
  echo "$largest"
}

# expect_backup DIR V1_ENTRIES WHAT: the last run backed up N dashboards
# into DIR, V1_ENTRIES of them with the schema that the /apis path records.
expect_backup() {
  expect_lines "$N" '^.\{20\}backup dashboard .* success$' "$work/last.err" "$3"
  local got
  got=$(jq '[.dashboards[] | select(.schema == "v1")] | length' "$1/manifest.json")
  [ "$got" -eq "$2" ] || fail "$3: $got dashboards of schema v1 in the manifest, expected $2"
}

write_backup_config() {  # write_backup_config FILE ADDR EXPORT_DIR
  cat >"$1" <<EOF
{"grafana_addr":"$2","grafana_user":"admin","grafana_pass":"admin",
 "export":{"layout":"tree","export_path":"$3"}}
EOF
}

app_platform_runs() {
  start_standin apis --grafana-version 13.x --seed "$N" --delay-ms "$DELAY_MS"
  start_standin classic --grafana-version 11.3 --seed "$N" --delay-ms "$DELAY_MS"
  largest_page=$(largest_list_page "${standin_addr[apis]}")
  write_backup_config "$work/apis.json" "${standin_addr[apis]}" "$work/apis-out"
  write_backup_config "$work/classic.json" "${standin_addr[classic]}" "$work/classic-out"
  log "tree backup of $N dashboards, ${DELAY_MS} ms per answer, 13.x through /apis and 11.3: $APIS_RUNS runs each"
  for ((run = 1; run <= APIS_RUNS; run++)); do
    rm -rf "$work/apis-out" "$work/classic-out"
    timed "$apis_key" "$dashferry" -c "$work/apis.json" -a export
    expect_backup "$work/apis-out" "$N" "backup through /apis"
    timed "$classic_key" "$dashferry" -c "$work/classic.json" -a export
    expect_backup "$work/classic-out" 0 "classic backup"
  done
  stop_standin apis
  stop_standin classic
}

# --------------------------------------------- many small dashboards
# For each N of SCALE_NS: a stand-in (11.3, nested folders) seeded with N
# small dashboards in folders three deep, no delay; dashferry's flat export,
# tree backup, and restore of that backup into an empty stand-in.
declare -A standin_start=() standin_rss=()
scale_key() { echo "scale: $1, dashferry, N = $2"; }

scale_runs() {
  local n run round start end
  # Every N's stand-in is up for the whole measure, and the runs go round
  # the N in turn: the machine's slow and quick spells then fall on every N
  # alike, where one N after another gave each its own spell.
  for n in $SCALE_NS; do
    start=$EPOCHREALTIME
    start_standin "scale-$n" --grafana-version 11.3 --seed-small "$n"
    end=$EPOCHREALTIME
    standin_start[$n]=$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", e - s}')
    standin_rss[$n]=$(awk '$1 == "VmHWM:" {print $2}' "/proc/${standin_pid[scale-$n]}/status")
    write_config "$work/scale-export-$n.json" "${standin_addr[scale-$n]}" "$work/scale-flat" "$work/scale-flat"
    write_backup_config "$work/scale-backup-$n.json" "${standin_addr[scale-$n]}" "$work/scale-tree"
    log "$n small dashboards: stand-in ready in ${standin_start[$n]} s"
  done
  for ((round = 1; round <= SCALE_RUNS; round++)); do
    for n in $SCALE_NS; do
      # One run of 2,000 dashboards is under half a second of CPU, and
      # moves by a quarter from one run to the next on a shared machine: a
      # small N gets as many runs as make 20,000 dashboards, so that each
      # median stands on about as many dashboards as that of 20,000.
      for ((run = 1; run <= (n < 20000 ? (20000 + n - 1) / n : 1); run++)); do
        rm -rf "$work/scale-flat" "$work/scale-tree"
        timed "$(scale_key export "$n")" "$dashferry" -c "$work/scale-export-$n.json" -a export
        expect_lines "$n" '^.\{20\}export dashboard .* success$' "$work/last.err" "export of $n"
        timed "$(scale_key "tree backup" "$n")" "$dashferry" -c "$work/scale-backup-$n.json" -a export
        expect_lines "$n" '^.\{20\}backup dashboard .* success$' "$work/last.err" "backup of $n"
        # Each restore goes into a stand-in of its own that starts empty.
        start_standin empty --grafana-version 11.3
        printf '%s\n' "{\"grafana_addr\":\"${standin_addr[empty]}\",\"grafana_user\":\"admin\",\"grafana_pass\":\"admin\"," \
          " \"restore\":{\"path\":\"$work/scale-tree\",\"overwrite\":false,\"permissions\":true}}" \
          >"$work/scale-restore.json"
        timed "$(scale_key restore "$n")" "$dashferry" -c "$work/scale-restore.json" -m restore
        expect_lines 1 "finished, folders: .*; dashboards: $n restored, 0 failed" "$work/last.err" "restore of $n"
        stop_standin empty
      done
    done
    log "round $round of $SCALE_RUNS done"
  done
  for n in $SCALE_NS; do stop_standin "scale-$n"; done
}

scale_report() {
  local first last n what key cpus rsses v
  first=$(awk '{print $1}' <<<"$SCALE_NS")
  last=$(awk '{print $NF}' <<<"$SCALE_NS")
  echo
  echo "| Stand-in with N small dashboards (--seed-small N) | N | ready after, s | peak RSS, MB |"
  echo "|---|---:|---:|---:|"
  for n in $SCALE_NS; do
    printf '| start-up | %s | %s | %s |\n' "$n" "${standin_start[$n]:-n/a}" \
      "$(awk -v k="${standin_rss[$n]:-0}" 'BEGIN {printf "%.1f", k / 1024}')"
  done
  echo
  echo "| dashferry, N small dashboards | value | target | |"
  echo "|---|---:|---|---|"
  for what in export "tree backup" restore; do
    cpus=""
    rsses=""
    for n in $SCALE_NS; do
      key=$(scale_key "$what" "$n")
      [ -n "${cpu[$key]:-}" ] || continue
      v=$(awk -v c="$(median "${cpu[$key]}")" -v n="$n" 'BEGIN {printf "%.4f", c * 1000 / n}')
      cpus+="$v "
      printf '| %s | %s | (reference) | |\n' "$what: CPU (user + system) per dashboard at N = $n, ms" "$v"
      rsses+="$(median "${rss[$key]}") "
      if [ "$what" != restore ]; then
        v=$(awk -v k="$(median "${rss[$key]}")" -v n="$n" 'BEGIN {printf "%.1f", (k * 1024 - 16 * 1048576) / n}')
        row "$what: (peak RSS - 16 MB) / N at N = $n, bytes" "$v" "<=" 150
      fi
    done
    v=n/a
    [ -z "$cpus" ] || v=$(tr ' ' '\n' <<<"$cpus" | awk 'NF' | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f", hi / lo}')
    row "$what: CPU per dashboard, largest / smallest over N = ${SCALE_NS// /, }" "$v" "<=" 1.1
    if [ "$what" = restore ] && [ -n "$rsses" ]; then
      v=$(awk -v a="$(awk '{print $1}' <<<"$rsses")" -v b="$(awk '{print $NF}' <<<"$rsses")" \
        'BEGIN {printf "%.1f", (b - a) / 1024}')
      row "restore: peak RSS at N = $last minus at N = $first, MB" "$v" "<=" 1
    fi
  done
  echo
  echo "Command: ONLY=scale bench/run.sh $build_dir (SCALE_NS=\"$SCALE_NS\" SCALE_RUNS=$SCALE_RUNS)"
}

# --------------------------------------------- K = 8 against a delaying server
# N small dashboards (11.3, --seed-small N) behind a stand-in that holds
# every answer DELAY_MS, dashferry with "concurrency": K: the flat export,
# the tree backup, the restore of that backup into an empty stand-in of the
# same delay, and the folder import of the export's N files. The same runs
# against stand-ins without delay show what the two programs cost together;
# the stand-in's own CPU time (utime + stime from /proc) during each run is
# taken apart, so that dashferry's share shows.
declare -A standin_cpu=()
wire_key() { echo "wire: $1, dashferry, concurrency $K${2:+, $2}"; }

# cpu_ticks PID: the process's user + system clock ticks so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# wire_timed KEY STANDIN COMMAND...: timed, with the stand-in's CPU seconds
# during the run added to standin_cpu[KEY].
wire_timed() {
  local key=$1 pid=${standin_pid[$2]} before after
  shift 2
  before=$(cpu_ticks "$pid")
  timed "$key" "$@"
  after=$(cpu_ticks "$pid")
  standin_cpu[$key]+="$(awk -v a="$before" -v b="$after" -v t="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", (b - a) / t}') "
}

wire_pass() {  # wire_pass DELAY_MS LABEL
  local delay=$1 label=$2 addr run
  start_standin wire --grafana-version 11.3 --seed-small "$N" --delay-ms "$delay"
  addr=${standin_addr[wire]}
  write_config "$work/wire.json" "$addr" "$work/wire-flat" "$work/wire-files" "\"concurrency\":$K"
  printf '%s\n' "{\"grafana_addr\":\"$addr\",\"grafana_user\":\"admin\",\"grafana_pass\":\"admin\",\"concurrency\":$K," \
    " \"export\":{\"layout\":\"tree\",\"export_path\":\"$work/wire-tree\"}}" >"$work/wire-backup.json"
  log "concurrency $K, $label: $WIRE_RUNS runs of each"
  # The exports, backups and restores first: the imports add dashboards
  # that they would see.
  for ((run = 1; run <= WIRE_RUNS; run++)); do
    rm -rf "$work/wire-flat" "$work/wire-tree"
    wire_timed "$(wire_key export "$label")" wire "$dashferry" -c "$work/wire.json" -a export
    expect_lines "$N" '^.\{20\}export dashboard .* success$' "$work/last.err" "export ($label)"
    wire_timed "$(wire_key "tree backup" "$label")" wire "$dashferry" -c "$work/wire-backup.json" -a export
    expect_lines "$N" '^.\{20\}backup dashboard .* success$' "$work/last.err" "backup ($label)"
    start_standin empty --grafana-version 11.3 --delay-ms "$delay"
    printf '%s\n' "{\"grafana_addr\":\"${standin_addr[empty]}\",\"grafana_user\":\"admin\",\"grafana_pass\":\"admin\",\"concurrency\":$K," \
      " \"restore\":{\"path\":\"$work/wire-tree\",\"overwrite\":false,\"permissions\":true}}" >"$work/wire-restore.json"
    wire_timed "$(wire_key restore "$label")" empty "$dashferry" -c "$work/wire-restore.json" -m restore
    expect_lines 1 "finished, folders: .*; dashboards: $N restored, 0 failed" "$work/last.err" "restore ($label)"
    stop_standin empty
  done
  # The files every import reads (the last export's), and a first import that
  # makes the target folder and its dashboards, so that each timed import
  # replaces the same.
  rm -rf "$work/wire-files" && mv "$work/wire-flat" "$work/wire-files"
  "$dashferry" -c "$work/wire.json" -a import -m dashboard 2>"$work/wire-warm-import.log"
  expect_lines "$N" 'add dashboard success' "$work/wire-warm-import.log" "warm-up import ($label)"
  for ((run = 1; run <= WIRE_RUNS; run++)); do
    wire_timed "$(wire_key "folder import" "$label")" wire "$dashferry" -c "$work/wire.json" -a import -m dashboard
    expect_lines "$N" 'add dashboard success' "$work/last.err" "folder import ($label)"
  done
  stop_standin wire
}

wire_runs() {
  wire_pass "$DELAY_MS" "$DELAY_MS ms per answer"
  wire_pass 0 "no delay"
}

wire_report() {
  local ideal what key free v share
  ideal=$(awk -v n="$N" -v d="$DELAY_MS" -v k="$K" 'BEGIN {printf "%.3f", n * d / 1000 / k}')
  echo
  # dashferry's share: the wall time less the stand-in's own time for the
  # same requests (its CPU seconds in the pass without delay), over the bound.
  echo "| Concurrency $K, N = $N | wall s, $DELAY_MS ms per answer | / (N x $DELAY_MS ms / $K = $ideal s) | wall s, no delay | stand-in CPU s, no delay | per request, ms | (wall - stand-in CPU) / bound | target | | dashferry CPU s |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|---|---:|"
  for what in export "tree backup" restore "folder import"; do
    key=$(wire_key "$what" "$DELAY_MS ms per answer")
    free=$(wire_key "$what" "no delay")
    [ -n "${wall[$key]:-}" ] || continue
    local own=0
    [ -n "${standin_cpu[$free]:-}" ] && own=$(median "${standin_cpu[$free]}")
    v=$(awk -v a="$(median "${wall[$key]}")" -v i="$ideal" 'BEGIN {printf "%.3f", a / i}')
    share=$(awk -v a="$(median "${wall[$key]}")" -v o="$own" -v i="$ideal" 'BEGIN {printf "%.3f", (a - o) / i}')
    printf '| %s | %.3f | %s | %s | %s | %s | %s | <= 1.25 | %s | %s |\n' "$what" "$(median "${wall[$key]}")" "$v" \
      "$( [ -n "${wall[$free]:-}" ] && median "${wall[$free]}" || echo n/a)" \
      "$( [ -n "${standin_cpu[$free]:-}" ] && echo "$own" || echo n/a)" \
      "$( [ -n "${standin_cpu[$free]:-}" ] && awk -v c="$own" -v n="$N" 'BEGIN {printf "%.3f", c * 1000 / n}' || echo n/a)" \
      "$share" "$(verdict "$share" "<=" 1.25)" "$(median "${cpu[$key]}")"
  done
  echo
  echo "Command: ONLY=wire bench/run.sh $build_dir (N=$N DELAY_MS=$DELAY_MS K=$K WIRE_RUNS=$WIRE_RUNS)"
}

# ------------------------------------------------------------------ the runs
if [ "$ONLY" = app-platform ]; then
  app_platform_runs
elif [ "$ONLY" = scale ]; then
  scale_runs
elif [ "$ONLY" = wire ]; then
  wire_runs
else
  transfer_runs
  delay_runs
  log "peak memory"
  memory_runs "N = $SMALL_N" --seed "$SMALL_N"
  largest_small=$largest
  memory_runs "N = $SMALL_N + one of $((LARGE_KB / 1024)) MB" --seed "$SMALL_N" --seed-large "$LARGE_KB"
  largest_large=$largest
  log "peak memory with one document of $ZEROS_MB MB of zeros"
  zeros_runs
  app_platform_runs
fi
report
