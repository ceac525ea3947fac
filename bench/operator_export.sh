#!/usr/bin/env bash
# The export as operators write it by hand today: curl for the search, jq for
# the uids, then one curl and one jq per dashboard into a file.
#   bench/operator_export.sh HOST:PORT USER PASSWORD OUT_DIR
set -euo pipefail
addr=$1 user=$2 pass=$3 out=$4
mkdir -p "$out"
curl -sf -u "$user:$pass" "http://$addr/api/search?type=dash-db&limit=5000" |
  jq -r '.[].uid' |
  while read -r uid; do
    curl -sf -u "$user:$pass" "http://$addr/api/dashboards/uid/$uid" | jq -c '.dashboard' >"$out/$uid.json"
  done
