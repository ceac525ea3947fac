// What a restore run carries from item to item, shared by the restore of
// classic files (restore.cpp) and of v2 files through the App Platform API
// (restore_app_platform.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/json_document.h"
#include "platform/result.h"
#include "service/api/endpoints.h"
#include "service/api/grafana.h"
#include "service/backup/manifest.h"
#include "service/content/datasource_refs.h"
#include "service/item_window.h"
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

// A user or team asked for once a run: its id, 0 when the server has none,
// nullopt when the question failed. The line of a failure is written with
// the lines of the first folder that names them, which may be planned after
// the question was asked.
struct PersonLookup {
  std::optional<std::int64_t> id;
  std::string failureLine;  // not yet written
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
  // The data sources the backup recorded, and those of the server, read
  // once before the first item (nullopt when the list could not be read:
  // references are then not checked). Sources the run creates are added.
  std::vector<KnownSource> recordedSources;
  std::optional<std::vector<KnownSource>> targetSources;
  // The server's users by login and teams by name, each asked for once.
  std::map<std::string, PersonLookup> userIds;
  std::map<std::string, PersonLookup> teamIds;
};

// restore.cpp: the JSON of a file the manifest names, read below the
// backup folder; an error names what is wrong.
platform::Result<json::Document> readBackedUpFile(const RestoreRun& run, const std::string& file);

// restore.cpp: the dashboard of the file, an object; an error names what is
// wrong.
platform::Result<json::Document> readBackedUpDashboard(const RestoreRun& run,
                                                       const ManifestDashboard& d);

// restore_datasources.cpp: the server's data sources (GET /api/datasources),
// into run.targetSources; a failure writes its line and fails a step.
void readTargetSources(RestoreRun& run);
// With restore.datasources, each recorded data source that the server has
// by neither uid nor name is created with its uid and the secrets that
// restore.secrets gives for its name; one line each.
void restoreDatasources(RestoreRun& run, const Manifest& manifest);
// Checks the data-source references of `document` against the server's
// data sources and, with map_datasources, rewrites those that the recorded
// source's name and type resolve (in place). Returns the references that
// stay unresolved (without map_datasources, also those the rewriting would
// have resolved), for a line ("name:prom type:prometheus uid:p1; ..."),
// empty when there are none or the server's list is not known.
std::string checkReferences(const RestoreRun& run, json::Document& document);

// restore_library_panels.cpp: the manifest's library panels, with their
// uids, after the folders and before the dashboards; one line each. With
// `width` above 1, that many requests at once (item_window.h). False when
// the run stopped.
bool restoreLibraryPanels(RestoreRun& run, const Manifest& manifest, std::size_t width);

// restore_permissions.cpp: the folder's recorded entries as the server
// knows the same people: users by login, teams by name, roles as they are.
// An entry that cannot be mapped is left out with a line, added to `lines`
// for the caller to write before the list is posted; `whole` is false then.
std::vector<api::FolderPermission> mappedPermissions(RestoreRun& run, const ManifestFolder& folder,
                                                     bool& whole, std::vector<std::string>& lines);
// Asks the server for the users and teams that the folder's entries name
// and the run has not asked for yet; no line (mappedPermissions adds the
// line of a failed question).
void lookUpPeople(RestoreRun& run, const ManifestFolder& folder);

// restore.cpp: a dashboard the server took is counted restored, or failed
// when its references stay unresolved (it is on the server all the same).
void countRestored(RestoreRun& run, bool resolved);

// restore_app_platform.cpp: a file of the v2 schema, created through the
// App Platform API in the version it was read in when the server serves it
// (else in the newest v2 version served); with overwrite, a dashboard that
// exists is replaced in its current resourceVersion. One line.
void restoreV2Dashboard(RestoreRun& run, const ManifestDashboard& d);

// A v2 file on its way, an item of an ItemWindow (service/item_window.h):
// POST; when it exists and overwrite is on, GET and PUT in the version the
// server has, once more on a 409.
struct V2Save {
  RestoreRun* run = nullptr;
  const ManifestDashboard* dashboard = nullptr;
  std::string title, file;  // escaped, for lines
  std::string label;        // "dashboard <title>"
  std::string slug;         // of its title
  std::string readError;    // the file could not be read: nothing is sent
  std::string noTarget;     // the failure line when the server keeps no v2 dashboard
  json::Document content;
  std::string unresolved;
  std::string version;  // of the dashboard group, that the server serves
  std::string apiVersion;
  ItemRequest request;
  bool exists = false;  // the POST was answered 409
  int replaced = 0;     // PUTs refused as stale
  api::Outcome outcome;

  const ItemRequest& toSend() const { return request; }
  // Where it goes; it points into this record and the run.
  api::ResourcePath path() const;
  bool answered(api::Outcome answer);
  void reportBefore() const;
  void report();
  // Sets the POST in the version and namespace the run found; else the
  // failure line, to be written by report().
  std::string targetFailure();
};
// The file read and its references checked; no line yet.
V2Save planV2Dashboard(RestoreRun& run, const ManifestDashboard& d);
// The run asked already where v2 files go (the first v2 file asks, alone).
bool knowsAppPlatformTarget(const RestoreRun& run);

// alerting_restore.cpp: the backup's alerting objects, when
// restore.alerting asks for them: templates, contact points, mute timings,
// the policy tree (only with restore.alerting_policies), then the rule
// groups. One line per object and a closing count line; each is counted in
// `count`. With `width` above 1, the rule groups go that many at once
// (item_window.h); the other kinds, few on any server, one at a time.
void restoreAlerting(RestoreRun& run, const ManifestAlerting& alerting, Count& count,
                     std::size_t width);

}  // namespace service
