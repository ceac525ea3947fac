// The check's plan: what the import would do with the folders, their
// dashboards and Chronograf, what the export would take; and the order of
// the whole check.
#include <map>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/manifest.h"
#include "service/backup/restore.h"
#include "service/check/check.h"
#include "service/export/selection.h"
#include "service/modules.h"

namespace service {
namespace {

void checkFolderDashboards(const conf::Folder& folder, std::int64_t sizeLimitMb,
                           const std::vector<DashboardInfo>* hits, RunTally& tally, Count& checks) {
  const std::optional<std::vector<std::string>> titles =
      checkDashboardDir(folder, sizeLimitMb, tally, checks);
  if (!titles) return;
  logging::Printf("check: folder %s: %v dashboard files would be posted", folder.Title,
                  std::to_string(titles->size()));
  passed(tally, checks);
  if (hits == nullptr) return;
  // The import sends no uid, so the server matches a dashboard by its title
  // within the folder.
  for (const std::string& title : *titles) {
    bool exists = false;
    for (const DashboardInfo& hit : *hits)
      exists |= hit.FolderUid == folder.Uid && hit.Title == title;
    if (!exists) continue;
    if (folder.DashboardOverwrite) {
      logging::Printf("check: folder %s: dashboard %s exists already and would be replaced",
                      folder.Title, text::EscapeControls(title));
      passed(tally, checks);
    } else {
      logging::Printf(
          "check: folder %s: dashboard %s exists already: the import would get a conflict",
          folder.Title, text::EscapeControls(title));
      problem(tally, checks);
    }
  }
}

void checkFolders(const conf::Config& config, const Grafana* grafana,
                  const std::vector<DashboardInfo>* hits, RunTally& tally, Count& checks) {
  std::optional<json::Value> folders;
  if (grafana != nullptr)
    folders = getJson(*grafana, api::listFolders(), "the folders", tally, checks);
  const std::set<std::string> uids = folders ? listed(*folders, "uid") : std::set<std::string>();
  for (const conf::Folder& folder : config.Folders) {
    if (tally.interrupted()) return;
    if (!folders) {
      // Without the server only the directory can be looked at.
    } else if (uids.count(folder.Uid) > 0) {
      logging::Printf("check: folder %s (uid %s) exists already: the import would get a conflict",
                      folder.Title, folder.Uid);
      problem(tally, checks);
    } else {
      logging::Printf("check: folder %s (uid %s) would be created", folder.Title, folder.Uid);
      passed(tally, checks);
    }
    if (!folder.DashboardPath.empty())
      checkFolderDashboards(folder, config.SizeLimitMb, hits, tally, checks);
  }
}

void checkExport(const conf::Config& config, const std::vector<DashboardInfo>& hits,
                 RunTally& tally, Count& checks) {
  const std::vector<const DashboardInfo*> selected = filterDashboard(config.Export, hits);
  std::map<std::string, std::size_t> perFolder;
  for (const DashboardInfo* d : selected) ++perFolder[d->FolderUid];
  logging::Printf("check: the export would write %v dashboards", std::to_string(selected.size()));
  passed(tally, checks);
  for (const auto& [folderUid, n] : perFolder) {
    logging::Printf("check: export: %v from folder %s", std::to_string(n),
                    folderUid.empty() ? std::string("General") : text::EscapeControls(folderUid));
  }
  if (!config.Export) return;
  for (const MissingSelection& missing : missingSelections(*config.Export, hits)) {
    logging::Printf("check: export %s %s is not on the server", missing.member, missing.uid);
    problem(tally, checks);
  }
}

void checkChronograf(const conf::Config& config, const api::Chronograf& chronograf, RunTally& tally,
                     Count& checks) {
  const std::string& splitError = chronograf.splitError();
  const std::string& url = chronograf.sourcesUrl();
  if (!splitError.empty()) {
    logging::Printf("check: grafana_addr %s cannot be split for Chronograf: %v", config.GrafanaAddr,
                    splitError);
    problem(tally, checks);
  }
  const api::Outcome outcome = chronograf.listSources();
  const http::Result& result = outcome.result;
  if (tally.interrupted()) return;
  if (!outcome.ok) {
    const RespInfo info = getRespInfo(result);
    logging::Printf("check: chronograf %s cannot be read, err:%v, status:%s", url,
                    logging::ErrorText(result.error), info.status);
    problem(tally, checks);
    return;
  }
  const json::ParseResult parsed = json::Parse(result.answer->body);
  const json::Value* sources =
      parsed.ok() && parsed.value.isObject() ? parsed.value.find("sources") : nullptr;
  if (sources != nullptr && listed(*sources, "id").count("1") > 0) {
    logging::Printf("check: chronograf %s has source 1: nothing would be added", url);
  } else {
    logging::Printf(
        "check: chronograf %s has no source 1: the source and its Kapacitor would be added", url);
  }
  passed(tally, checks);
}

// The backup manifest, read as the restore reads it. Asking for the restore
// (-m) without a "restore" member is a problem too: that run would restore
// nothing.
void checkRestore(const conf::Config& config, RunTally& tally, Count& checks) {
  if (!config.Restore) {
    logging::Printf(
        "check: the restore is selected but the configuration has no restore member: nothing would "
        "be restored");
    problem(tally, checks);
    return;
  }
  const std::string dir =
      config.Restore->Path.empty() ? fs::WorkingDirectory() : config.Restore->Path;
  const std::string manifestPath = dir + "/" + std::string(kManifestName);
  // Read as the restore reads it: no link followed, nothing above the limit.
  const platform::Result<std::string> text =
      fs::ReadFileBelow(dir, std::string(kManifestName), config.SizeLimitMb);
  if (!text.ok()) {
    logging::Printf("check: restore manifest %s cannot be read, err:%s", manifestPath, text.error);
    problem(tally, checks);
    return;
  }
  const platform::Result<Manifest> manifest = readManifest(text.value);
  if (!manifest.ok()) {
    logging::Printf("check: restore manifest %s is not a backup manifest, err:%v", manifestPath,
                    manifest.error);
    problem(tally, checks);
    return;
  }
  if (const std::string twice = duplicateUids(manifest.value); !twice.empty()) {
    logging::Printf("check: restore manifest %s is not a backup manifest, err:%v", manifestPath,
                    twice);
    problem(tally, checks);
    return;
  }
  logging::Printf("check: restore from %s: %v folders and %v dashboards would be restored", dir,
                  std::to_string(manifest.value.Folders.size()),
                  std::to_string(manifest.value.Dashboards.size()));
  passed(tally, checks);
}

}  // namespace

void CheckGrafanaData(const conf::Config& config, const Grafana& grafana,
                      const api::Chronograf& chronograf, const std::string& modules,
                      RunTally& tally) {
  tally.failWith(1);
  Count& checks = tally.open("checking", "passed", "checks", 0);
  checkConfigFile(config, tally, checks);
  if (!anyModuleSelected(modules)) {
    // The import runs no module for such a text and says only "finished".
    std::string keys;
    for (const char* key : kModuleKeys) keys += (keys.empty() ? "" : ", ") + std::string(key);
    logging::Printf("check: -m %s names no module (%s); an import with it sends nothing", modules,
                    keys);
    problem(tally, checks);
  }

  std::string version;
  const bool reachable = checkGrafana(config, grafana, version, tally, checks);
  std::optional<std::vector<DashboardInfo>> hits;
  if (reachable) hits = searchAll(grafana, tally, checks);
  if (reachable && moduleSelected(modules, "apiKeys") && !config.ApiKeys.empty()) {
    checkApiKeys(config, grafana, version, tally, checks);
  }
  if (reachable && moduleSelected(modules, "datasource") && !config.Datasource.empty()) {
    checkDatasources(config, grafana, tally, checks);
  }
  if (moduleSelected(modules, "dashboard") && !config.Folders.empty()) {
    checkFolders(config, reachable ? &grafana : nullptr, hits ? &*hits : nullptr, tally, checks);
  }
  if (config.Chronograf && moduleSelected(modules, "connection") && !tally.interrupted())
    checkChronograf(config, chronograf, tally, checks);
  if (moduleSelected(modules, "restore") && (config.Restore || !modules.empty()))
    checkRestore(config, tally, checks);
  if (hits) checkExport(config, *hits, tally, checks);
  if (tally.interrupted()) return;

  if (checks.failed == 0) {
    logging::Printf("check: no problem found in %v checks", std::to_string(checks.total));
  } else {
    logging::Printf("check: %v problems found in %v checks", std::to_string(checks.failed),
                    std::to_string(checks.total));
  }
}

}  // namespace service
