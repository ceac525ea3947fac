// The manifest of a tree backup: manifest.json at the top of the backup
// folder, which says what the backup holds and where. The backup writes it,
// the restore reads it. Defined in manifest.cpp.
//
// The written form is a JSON object whose members come in byte order, with
// every list sorted by uid, so that two backups of the same server differ
// only where the server did (and in "time").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/record.h"
#include "platform/result.h"
#include "service/api/permissions.h"

namespace service {

// The value of the manifest's "format" member. A backup that holds a file
// of the v2 schema says so with the second value, which a restore that
// knows only the first refuses rather than post that file as a classic
// dashboard; any other backup keeps the first. The restore takes nothing
// else for a manifest.
inline constexpr std::string_view kManifestFormat = "dashferry-backup/1";
inline constexpr std::string_view kManifestFormatV2 = "dashferry-backup/2";
inline constexpr std::string_view kManifestName = "manifest.json";

struct ManifestFolder {
  std::string Uid;        // uid
  std::string Title;      // title
  std::string ParentUid;  // parentUid: empty for a folder at the root
  // permissions: the folder's direct entries, as api::writePermission
  // writes them
  std::vector<api::FolderPermission> Permissions;
};

struct ManifestDashboard {
  std::string Uid;           // uid
  std::string Title;         // title
  std::string FolderUid;     // folderUid: empty for the General folder
  std::int64_t Version = 0;  // version on the server that was backed up
  std::string File;          // file: path below the backup folder, "/" between parts
  // A dashboard read through the App Platform API: the schema of its file,
  // "v1" (the classic dashboard) or "v2" (the whole v2 object), and the
  // apiVersion it was read in ("dashboard.grafana.app/v2"). Both empty, and
  // not written, for one read through the classic API.
  std::string Schema;      // schema
  std::string ApiVersion;  // apiVersion
};

// One alerting object of the backup and its file.
struct ManifestAlertingEntry {
  // name: a rule group's title, a contact point's, template's or mute
  // timing's name
  std::string Name;
  // uid: a contact point's; for a rule group its folder's, written as
  // folderUid; not written for templates and mute timings
  std::string Uid;
  std::string File;  // file: path below the backup folder
};

// alerting: what the backup holds of the organisation's alerting, when it
// was asked to (export.alerting); each list sorted by uid, then name.
struct ManifestAlerting {
  std::vector<ManifestAlertingEntry> RuleGroups;     // ruleGroups
  std::vector<ManifestAlertingEntry> ContactPoints;  // contactPoints
  std::string Policies;                              // policies: the file of the tree
  std::vector<ManifestAlertingEntry> Templates;      // templates
  std::vector<ManifestAlertingEntry> MuteTimings;    // muteTimings
};

// An organisation of a backup of every organisation: its own backup, with
// its own manifest, is in the folder `Dir` below the backup folder.
struct ManifestOrganization {
  std::int64_t Id = 0;  // id: on the server backed up
  std::string Name;     // name: what the restore matches organisations by
  std::string Dir;      // dir
};

// A library panel: its file holds uid, name, kind, folderUid and model.
struct ManifestLibraryPanel {
  std::string Uid;        // uid
  std::string Name;       // name
  std::int64_t Kind = 1;  // kind: 1 a panel
  std::string FolderUid;  // folderUid: empty for the General folder
  std::string File;       // file: path below the backup folder
};

struct Manifest {
  std::string Time;                           // time: UTC, "2026-01-31T23:59:59Z"
  std::string ServerVersion;                  // serverVersion: empty when the server did not say
  std::vector<ManifestFolder> Folders;        // folders
  std::vector<ManifestDashboard> Dashboards;  // dashboards
  // datasources: the server's list (an array), written without the members
  // that hold secrets (passwords, secureJsonData, what secureJsonFields
  // names); an empty document when none was read. Each entry holds what a
  // creation takes (see backup_run.h); older backups hold what the list
  // gave.
  json::Document Datasources;
  // alerting: written only when the backup read it
  std::optional<ManifestAlerting> Alerting;
  // organizations: written only for a backup of every organisation, whose
  // own manifest then holds nothing else
  std::vector<ManifestOrganization> Organizations;
  // libraryPanels: written only when there is one, so that a backup of a
  // server without library panels keeps the bytes it always had
  std::vector<ManifestLibraryPanel> LibraryPanels;
};

// A dashboard of the manifest as its writer takes it, the texts borrowed
// from whatever holds the dashboards.
struct ManifestDashboardItem {
  std::string_view Uid;
  std::string_view Title;
  std::string_view FolderUid;
  std::int64_t Version = 0;
  std::string_view File;
  std::string_view Schema;
  std::string_view ApiVersion;
};

// Gives `take` each dashboard of a manifest, in the order of their uids
// (those of one uid in the order they came): the backup keeps its
// dashboards in a record of its own, not as ManifestDashboard.
using EachManifestDashboard =
    std::function<void(const std::function<void(const ManifestDashboardItem&)>& take)>;

// The manifest's text, compact; the backup indents it when asked
// (json::Indent).
std::string writeManifest(const Manifest& manifest);
// The same, its dashboards those that `dashboards` gives, in place of
// manifest.Dashboards.
std::string writeManifest(const Manifest& manifest, const EachManifestDashboard& dashboards);

// The same text given to `put` piece by piece, so that a manifest of many
// dashboards is not held whole.
void writeManifest(const Manifest& manifest, const std::function<void(std::string_view)>& put);
void writeManifest(const Manifest& manifest, const EachManifestDashboard& dashboards,
                   const std::function<void(std::string_view)>& put);

// Reads a manifest. The error says why the text is none: not JSON, no
// "format" member of our value, or members of the wrong kind.
[[nodiscard]] platform::Result<Manifest> readManifest(std::string text);

// Reads one entry of the manifest's "dashboards" (not null) into `d`, as
// readManifest reads each; `r` holds the first failure.
void readManifestDashboard(json::RecordReader& r, const json::View& entry, ManifestDashboard& d);
// The same for one entry of "folders".
void readManifestFolder(json::RecordReader& r, const json::View& entry, ManifestFolder& f);

}  // namespace service
