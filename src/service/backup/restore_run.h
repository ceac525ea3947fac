// What a restore run carries from item to item, shared by the restore of
// classic files (restore.cpp) and of v2 files through the App Platform API
// (restore_app_platform.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/json_document.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/backup/manifest.h"
#include "service/tally.h"

namespace service {

// What the closing line counts; the run's tally counts the same items for
// the failure status, the terminal summary and interrupts.
struct RestoreCounts {
  int foldersCreated = 0, foldersExisting = 0, foldersFailed = 0;
  int dashboardsRestored = 0, dashboardsFailed = 0;
  // A skipped list counts as failed since only folders that are not the
  // backup's own are skipped; "skipped" stays in the line, always 0.
  int permissionsRestored = 0, permissionsSkipped = 0, permissionsFailed = 0;
};

// Where the v2 files go: asked for at the first of them, once a run.
struct AppPlatformTarget {
  api::Outcome discovery;           // GET /apis
  std::vector<std::string> served;  // the versions of the dashboard group
  api::Outcome organisation;        // GET /api/org, when grafana_org_id is not set
  std::string space;                // the namespace; empty when not known
};

struct RestoreRun {
  const Grafana& grafana;
  const conf::Restore& settings;
  std::string dir;  // the backup folder
  // The folders that were there before this run under a uid of the backup
  // but with another title or parent: not the ones the backup recorded, so
  // their permissions stay. Those whose uid, title and parent are the
  // backup's (left by an interrupted restore of it, or the backed-up folder
  // itself) are not here: they get their recorded permissions.
  std::set<std::string> othersExisting;
  RestoreCounts counts;
  RunTally& tally;
  Count& folders;
  Count& dashboards;
  Count& permissions;
  std::int64_t sizeLimitMb = 256;  // no file above it is read
  std::int64_t orgId = 0;          // grafana_org_id
  std::optional<AppPlatformTarget> appPlatform;
};

// restore.cpp: the JSON of a file the manifest names, read below the
// backup folder; an error names what is wrong.
platform::Result<json::Document> readBackedUpFile(const RestoreRun& run, const std::string& file);

// restore.cpp: the dashboard of the file, an object; an error names what is
// wrong.
platform::Result<json::Document> readBackedUpDashboard(const RestoreRun& run,
                                                       const ManifestDashboard& d);

// restore_app_platform.cpp: a file of the v2 schema, created through the
// App Platform API in the version it was read in when the server serves it
// (else in the newest v2 version served); with overwrite, a dashboard that
// exists is replaced in its current resourceVersion. One line.
void restoreV2Dashboard(RestoreRun& run, const ManifestDashboard& d);

// alerting_restore.cpp: the backup's alerting objects, when
// restore.alerting asks for them: templates, contact points, mute timings,
// the policy tree (only with restore.alerting_policies), then the rule
// groups. One line per object and a closing count line; each is counted in
// `count`.
void restoreAlerting(RestoreRun& run, const ManifestAlerting& alerting, Count& count);

}  // namespace service
