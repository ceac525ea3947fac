#!/usr/bin/env bash
# One folder's dashboard import at scale: N dashboard files of about 40 KB
# each, imported into one folder of the stand-in Grafana. Prints the wall time
# and peak memory of dashferry (GNU time) and checks that every file was
# posted once, in ascending byte order of the names. Run on demand; it is no
# test.
#
#   bench/import_one_folder.sh [BUILD_DIR] [N]      (defaults: build, 1000)
#
# Needs python3 (to write the files) and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
n=${2:-1000}
standin=$build_dir/grafana-standin
dashferry=$build_dir/dashferry
for program in "$standin" "$dashferry"; do
  [ -x "$program" ] || { echo "bench: $program is missing; build first" >&2; exit 1; }
done
unset HTTP_PROXY http_proxy NO_PROXY no_proxy

work=$(mktemp -d /tmp/dashferry-import.XXXXXX)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Names "board-0.json" to "board-<N-1>.json": byte order differs from numeric
# order (board-10 comes before board-9). Each file is a dashboard as Grafana
# exports it: 25 time-series panels with queries, field config and options,
# templating, annotations and the members that the import drops (id, uid,
# version).
python3 - "$work/dashboards" "$n" <<'EOF'
import json, os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
def panel(d, p):
    return {
        "id": p + 1, "type": "timeseries", "title": f"Panel {p} of board {d}",
        "datasource": {"type": "influxdb", "uid": "influx"},
        "gridPos": {"h": 8, "w": 12, "x": (p % 2) * 12, "y": (p // 2) * 8},
        "targets": [{"refId": r, "datasource": {"type": "influxdb", "uid": "influx"},
                     "query": f'SELECT mean("value") FROM "metric_{d}_{p}_{r}" WHERE $timeFilter '
                              f'AND "host" =~ /^$host$/ GROUP BY time($__interval), "host" fill(null)',
                     "rawQuery": True, "resultFormat": "time_series", "alias": f"$tag_host {r}"}
                    for r in "ABC"],
        "fieldConfig": {"defaults": {"unit": "percent", "min": 0, "max": 100, "decimals": 1.5,
                                     "color": {"mode": "palette-classic"},
                                     "custom": {"lineWidth": 1, "fillOpacity": 10, "spanNulls": False,
                                                "drawStyle": "line", "pointSize": 5},
                                     "thresholds": {"mode": "absolute", "steps": [
                                         {"color": "green", "value": None},
                                         {"color": "red", "value": 80}]}},
                        "overrides": []},
        "options": {"legend": {"displayMode": "list", "placement": "bottom", "calcs": ["mean", "max"]},
                    "tooltip": {"mode": "single", "sort": "none"}},
        "description": "Utilisation per host <with> & without limits " * 3,
    }
for d in range(count):
    board = {
        "id": d + 1, "uid": f"uid{d:06d}", "version": 7, "title": f"Board {d}",
        "tags": ["ops", f"team-{d % 7}"], "timezone": "browser", "schemaVersion": 36,
        "refresh": "30s", "time": {"from": "now-6h", "to": "now"}, "editable": True,
        "annotations": {"list": [{"builtIn": 1, "name": "Annotations & Alerts", "enable": True}]},
        "templating": {"list": [{"name": "host", "type": "query", "multi": True,
                                 "query": "SHOW TAG VALUES WITH KEY = \"host\"",
                                 "current": {"text": "All", "value": "$__all"}}]},
        "panels": [panel(d, p) for p in range(25)],
    }
    with open(os.path.join(folder, f"board-{d}.json"), "w") as f:
        json.dump(board, f, separators=(",", ":"))
EOF
bytes=$(du -sb "$work/dashboards" | cut -f1)
echo "files: $n, $((bytes / n)) bytes on average"

ready=$work/ready
"$standin" --listen 127.0.0.1:0 --ready-file "$ready" --log 2>"$work/standin.log" >/dev/null &
standin_pid=$!
while [ ! -s "$ready" ] && kill -0 "$standin_pid" 2>/dev/null; do sleep 0.05; done
[ -s "$ready" ] || { echo "bench: the stand-in did not start" >&2; cat "$work/standin.log" >&2; exit 1; }
addr=$(awk '$1 == "grafana" {print $2}' "$ready")

cat >"$work/config.json" <<EOF
{"grafana_addr":"$addr","grafana_user":"admin","grafana_pass":"admin",
 "folders":[{"uid":"bench","title":"Bench","dashboard_path":"$work/dashboards","dashboard_overwrite":false}]}
EOF

/usr/bin/time -v "$dashferry" -c "$work/config.json" -m dashboard 2>"$work/run.err"

# The log's file names, the server's requests and the files on disk agree.
grep -o 'add dashboard success, filename:[^,]*' "$work/run.err" | sed 's/.*filename://' >"$work/posted"
(cd "$work/dashboards" && ls -1 | LC_ALL=C sort) >"$work/expected"
requests=$(grep -c '^grafana POST /api/dashboards/db -> 200' "$work/standin.log" || true)
failures=$(grep -c '^[0-9/]* [0-9:]* import dashboard failed' "$work/run.err" || true)
if cmp -s "$work/posted" "$work/expected" && [ "$requests" -eq "$n" ]; then
  echo "check: $n files posted once each, in byte order of the names"
else
  echo "check FAILED: $(wc -l <"$work/posted") success lines, $requests requests, $failures failures" >&2
  diff "$work/expected" "$work/posted" | head >&2 || true
  exit 1
fi
awk '/POST \/api\/dashboards\/db/ {gsub(/[(]/, "", $0); for (i = 1; i <= NF; i++) if ($i == "ms)") s += $(i - 1)} END {printf "server time in the dashboard posts: %.2f s\n", s / 1000}' "$work/standin.log"
grep -E 'Elapsed \(wall clock\)|Maximum resident set size|User time|System time' "$work/run.err"
# Wall time counts the waits for the server too, and other work on the machine.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
