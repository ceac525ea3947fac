#!/usr/bin/env bash
# The import as operators write it by hand today: a loop that wraps each file
# with jq the way dashferry does (eight members, folder uid, overwrite,
# message) and posts it with curl.
#   bench/operator_import.sh HOST:PORT USER PASSWORD FOLDER_UID DIR
set -euo pipefail
addr=$1 user=$2 pass=$3 folder=$4 dir=$5
for f in "$dir"/*.json; do
  jq -c --arg folder "$folder" \
    '{dashboard: {title, panels, templating, tags, timezone, schemaVersion, refresh, time},
      folderUid: $folder, overwrite: true, message: "import dashboard"}' "$f" |
    curl -sf -u "$user:$pass" -H 'Content-Type: application/json;charset=utf-8' --data-binary @- \
      "http://$addr/api/dashboards/db" >/dev/null
done
