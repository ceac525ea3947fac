#!/usr/bin/env bash
# The main job of dashferry from start to end, against the stand-in Grafana
# and Chronograf on a free loopback address: export, import of the exported
# files into a new folder together with an API key, a data source and the
# Chronograf registration, and the deletion of one dashboard. `./dev demo`
# builds first and then runs this.
#
#   tools/standin/demo.sh [BUILD_DIR]      (default: build)
#
# Everything is kept in BUILD_DIR/demo (configuration, exported files, the
# stand-in's request log) and is replaced by the next run. Nothing leaves the
# loopback interface: the stand-ins refuse other addresses, and the proxy
# variables are cleared so that dashferry's requests cannot go to a proxy.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
standin=$build_dir/grafana-standin
dashferry=$build_dir/dashferry
for program in "$standin" "$dashferry"; do
  [ -x "$program" ] || { echo "demo: $program is missing; run ./dev build first" >&2; exit 1; }
done
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

work=$(pwd)/$build_dir/demo
rm -rf "$work"
mkdir -p "$work"

section() { printf '\n=== %s\n' "$*"; }

# Start the stand-ins on the first 127.0.0.N whose port 8888 is free (the
# Chronograf port is fixed; Grafana takes any free port). They stop by
# themselves after ten minutes should this script be killed.
pid=
stop_standin() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap stop_standin EXIT

grafana_addr=
for n in $(shuf -i 2-250 -n 40); do
  rm -f "$work/ready"
  "$standin" --listen "127.0.0.$n:0" --chronograf --seed 12 --time-limit 600 --log \
    --ready-file "$work/ready" >"$work/standin.out" 2>"$work/standin.log" &
  pid=$!
  for _ in $(seq 100); do
    [ -s "$work/ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$work/ready" ]; then
    grafana_addr=$(awk '$1 == "grafana" {print $2}' "$work/ready")
    break
  fi
  wait "$pid" 2>/dev/null || true
  pid=
done
[ -n "$grafana_addr" ] || { echo "demo: no loopback address with port 8888 free" >&2; exit 1; }
host=${grafana_addr%:*}

section "stand-in Grafana on $grafana_addr, Chronograf on $host:8888"
head -n 1 "$work/standin.log"

cat >"$work/config.json" <<EOF
{
  "grafana_addr": "$grafana_addr",
  "grafana_user": "admin",
  "grafana_pass": "admin",
  "apiKeys": [
    {"name": "demo-reader", "role": "Viewer"}
  ],
  "datasource": [
    {"name": "demo-influx", "type": "influxdb", "url": "http://127.0.0.1:8086", "database": "telegraf",
     "access": "proxy", "basicAuth": false, "isDefault": true, "jsonData": {"defaultDatabase": "telegraf"}}
  ],
  "folders": [
    {"uid": "demo-copy", "title": "Demo copy", "dashboard_path": "$work/export", "dashboard_overwrite": true}
  ],
  "export": {
    "export_path": "$work/export"
  }
}
EOF
section "configuration ($work/config.json)"
cat "$work/config.json"

run() {
  echo "\$ dashferry $*"
  "$dashferry" "$@" 2>&1 | tee -a "$work/dashferry.log"
  local status=${PIPESTATUS[0]}
  echo "(exit status $status)"
  return "$status"
}

section "export: every dashboard into a file of its own"
run -c "$work/config.json" -a export

section "files written"
ls -l "$work/export"

section "import: API key, data source, folder with the exported files, Chronograf"
run -c "$work/config.json" -a import

# The uid of the last dashboard the import created, from the server's answer
# in its success line.
uid=$(sed -n 's/.*add dashboard success, .*"uid":"\([^"]*\)".*/\1/p' "$work/dashferry.log" | tail -n 1)
[ -n "$uid" ] || { echo "demo: the import created no dashboard" >&2; exit 1; }

section "delete: the dashboard $uid"
run -c "$work/config.json" -d "$uid"

section "what the stand-ins were asked (their request log, $work/standin.log)"
awk '{n[$1 " " $2 " " $3 " -> " $5]++} END {for (k in n) printf "%4d  %s\n", n[k], k}' \
  <(grep -- ' -> ' "$work/standin.log" | sed 's|/api/dashboards/uid/[^ ]*|/api/dashboards/uid/:uid|') | sort -k2

stop_standin
section "stand-ins stopped; the files stay in $work"
