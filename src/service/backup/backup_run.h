// What a backup run carries from step to step, shared by the backup through
// the search (backup.cpp) and through the App Platform
// (backup_app_platform.cpp). Defined in backup.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/fs.h"
#include "platform/json_document.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/backup/backup.h"
#include "service/backup/manifest.h"
#include "service/tally.h"

namespace service {

// A file written to a temporary in its folder, not yet renamed into place.
// A backup of a hundred thousand dashboards holds one for each, so a
// dashboard's path is not kept twice: its file is that of its manifest
// record, and of the temporary's name only the random part is kept.
struct StagedFile {
  static constexpr std::uint32_t kNoDashboard = ~std::uint32_t{0};
  std::string file;                        // relative to the export folder; empty for a dashboard
  std::uint32_t dashboard = kNoDashboard;  // its index in the manifest's dashboards
  // the temporary's name in the same folder less fs::kTemporaryPrefix
  std::array<char, 6> temp{};
};

struct BackupRun {
  const Grafana& grafana;
  RunTally& tally;
  Count& count;  // the dashboards
  std::string exportPath;
  bool indent = false;
  int failures = 0;  // of any step; each one also fails the run's tally
  // Relative paths of the files this run wrote other than its dashboards,
  // whose paths are those of the manifest's records (see wroteFile).
  std::set<std::string> written;
  // The manifest's dashboards in the order of their files, made when asked
  // for by wroteFile.
  std::vector<std::uint32_t> dashboardsByFile;
  Manifest manifest;
  // The run's files wait in temporaries beside their places until every
  // one and the manifest are written; a failed run removes them and the
  // folders it made, so that the earlier backup stays as it was.
  std::vector<StagedFile> staged;
  std::vector<std::string> createdDirs;  // relative, parents first
  // The folders of the export tree, each opened once for all the files
  // staged in it and their renames.
  fs::TreeBelow tree;
  bool alerting = false;  // export.alerting: read the alerting objects too
  std::size_t width = 1;  // concurrency: dashboard reads under way at once
};

// A run for the configuration's export section: its folder made, the
// manifest's time set.
BackupRun openBackup(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                     Count& count);

// `compact` indented, or as it is, with a line naming `what`, when its
// nesting would make the indented writing too large (json::IndentFits).
std::string indented(std::string compact, const std::string& what);

// Stages `content` as the file `file` (relative, in the folder `dir`, which
// is made when missing) and records it as written by the run; the error is
// the file system's.
platform::Status stageFile(BackupRun& run, const std::string& dir, const std::string& file,
                           const std::string& content);

// True when the run wrote the file at the relative path `file`: one in
// `written` or a dashboard's.
bool wroteFile(BackupRun& run, const std::string& file);

// Stages the file of a dashboard (`content`, indented when asked) at its
// place in the tree and records `entry` with that place in the manifest;
// writes the dashboard's line, or its failure line and counts the failure.
void stageDashboard(BackupRun& run, const BackupFolders& folders, ManifestDashboard entry,
                    std::string content);

// Backs up the folders the selection wants and those that hold a backed-up
// dashboard (`holding`), with their ancestors and permission lists.
void backUpFolders(BackupRun& run, BackupFolders& folders, const conf::Export& selection,
                   const std::set<std::string>& holding);

// `compact` indented, or as it is, with a line naming `what`, when its
// nesting would make the indented writing too large (json::IndentFits).
std::string indented(std::string compact, const std::string& what);

// Stages `content` as the file `file` (relative) in the folder `dir`
// (relative, made when missing) and records it as written by the run; the
// error says why it could not.
platform::Status stageFile(BackupRun& run, const std::string& dir, const std::string& file,
                           const std::string& content);

// alerting_backup.cpp: reads the organisation's alerting objects through
// the provisioning API and stages a file for each, recorded in the
// manifest's "alerting"; a read that fails writes its line and counts as a
// failure of the run, so that no manifest is written.
void backUpAlerting(BackupRun& run);

// backup_datasources.cpp: the manifest's data sources, those of `list`
// (the server's list answer), each completed from its own answer with what
// a restore needs to create it; each failed answer writes its line and
// fails the run, but a 404 (deleted since the list was read) keeps it as
// listed without a line.
void recordDatasources(BackupRun& run, const json::Document& list);

// backup_library_panels.cpp: every library panel of the server, page by
// page, each staged as a file in the folder tree beside the dashboards of
// its folder and recorded in the manifest. A server without library panels
// (Grafana 7 and older answer 404) has none, without a line; any other
// failure writes its line and fails the run.
void backUpLibraryPanels(BackupRun& run, const BackupFolders& folders);

// Ends the run: the alerting objects when asked for, the data sources and
// the server's version, then the files
// and the manifest put into place when nothing failed (removed when
// something did or the run was interrupted), and the line that counts the
// files the run did not write.
void closeBackup(BackupRun& run);

}  // namespace service
