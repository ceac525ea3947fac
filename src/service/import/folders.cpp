// The folder module: for each configured folder, create it, give the Viewer
// role view access (keeping the folder's other permissions when asked), then
// import the dashboards of its directory.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/api/permissions.h"
#include "service/import/folders.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {
namespace {

// The permission request of one folder, its outcome line and its count.
// False when the run was interrupted meanwhile: then there is no line.
bool postPermissions(const Grafana& grafana, const conf::Folder& folder,
                     const std::string& permissionsBody, RunTally& tally, Count& permissionsSet) {
  tally.sending("the permissions of folder " + folder.Title);
  const api::Outcome outcome = grafana.send(api::setFolderPermissions(folder.Uid), permissionsBody);
  const http::Result& permissionsResult = outcome.result;
  if (tally.interrupted()) return false;
  const RespInfo permissionsInfo = getRespInfo(permissionsResult);
  if (!outcome.ok) {
    logging::Printf("add permissions %s failed, params: %s, err:%v, status:%s, message:%s",
                    folder.Title, permissionsBody, logging::ErrorText(permissionsResult.error),
                    permissionsInfo.status, permissionsInfo.message);
    tally.failed(permissionsSet);
  } else {
    logging::Printf("add permissions %s success, resp: %s", folder.Title, permissionsInfo.message);
    tally.succeeded(permissionsSet);
  }
  return true;
}

// The folder's permission list read back and posted again with the Viewer
// item, since the server replaces the whole list with what is posted. When
// the list cannot be read (or is not a list of entries) nothing is posted:
// a partial list would take access away. False when the run was
// interrupted meanwhile.
bool keepPermissions(const Grafana& grafana, const conf::Folder& folder, RunTally& tally,
                     Count& permissionsSet) {
  const api::Outcome outcome = grafana.send(api::getFolderPermissions(folder.Uid));
  const http::Result& listed = outcome.result;
  if (tally.interrupted()) return false;
  std::optional<std::string> body;
  if (outcome.ok) {
    const platform::Result<api::PermissionList> list = api::readPermissionList(listed.answer->body);
    if (list.ok() && list.value.objectsOnly) body = api::keepingBody(list.value.entries);
  }
  if (!body) {
    const RespInfo info = getRespInfo(listed);
    logging::Printf("add permissions %s failed, params: %s, err:%v, status:%s, message:%s",
                    folder.Title, "", logging::ErrorText(listed.error), info.status, info.message);
    tally.failed(permissionsSet);
    return true;
  }
  return postPermissions(grafana, folder, *body, tally, permissionsSet);
}

// datasource_map's data sources of this Grafana, listed once for the run;
// a failed list leaves the files with nothing to resolve to, so each file
// with an input or a mapped reference is named rather than posted.
DatasourceMapping listMappingTarget(const conf::Config& config, const Grafana& grafana,
                                    RunTally& tally) {
  DatasourceMapping mapping;
  mapping.map = &*config.DatasourceMap;
  const api::Outcome outcome = grafana.send(api::listDatasources());
  const http::Result& result = outcome.result;
  if (tally.interrupted()) return mapping;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    logging::Printf("get datasources failed, err:%v, status:%s, message:%s",
                    logging::ErrorText(result.error), info.status, info.message);
    return mapping;
  }
  platform::Result<std::vector<KnownSource>> sources = readKnownSources(result.answer->body);
  if (!sources.ok()) {
    logging::Printf("get datasources failed, err:%v", sources.error);
    return mapping;
  }
  mapping.target = std::move(sources.value);
  return mapping;
}

}  // namespace

void addFolder(const conf::Config& config, const Grafana& grafana, const std::string& modules,
               RunTally& tally) {
  if (!moduleSelected(modules, "dashboard") || config.Folders.empty()) return;
  Count& folders = tally.open("adding folders", "added", "folders", config.Folders.size());
  Count& permissionsSet =
      tally.open("setting permissions", "set", "folder permissions", config.Folders.size());
  // Its total grows as each folder's directory is listed.
  Count& dashboards = tally.open("importing dashboards", "imported", "dashboards", 0);

  // The server replaces the folder's whole list with this one entry, unless
  // the folder keeps its existing permissions.
  const std::string permissionsBody = api::viewerOnlyBody();

  std::optional<DatasourceMapping> mapping;
  const bool anyFiles = std::any_of(config.Folders.begin(), config.Folders.end(),
                                    [](const conf::Folder& f) { return !f.DashboardPath.empty(); });
  if (config.DatasourceMap && anyFiles) {
    mapping = listMappingTarget(config, grafana, tally);
    if (tally.interrupted()) return;
  }

  for (const conf::Folder& folder : config.Folders) {
    // Every step runs whatever the earlier ones gave: a folder that exists
    // already still gets its permission and its dashboards.
    if (tally.stopped()) return;
    const std::string body = api::folderBody(folder);
    tally.sending("folder " + folder.Title);
    const api::Outcome outcome = grafana.send(api::createFolder(), body);
    const http::Result& result = outcome.result;
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!outcome.ok) {
      logging::Printf("add folder %s failed, params: %s, err:%v, status:%s, message:%s",
                      folder.Title, body, logging::ErrorText(result.error), info.status,
                      info.message);
      api::folderUidTaken(result) ? tally.existing(folders) : tally.failed(folders);
    } else {
      logging::Printf("add folder %s success, resp: %s", folder.Title, info.message);
      tally.succeeded(folders);
    }

    const bool goOn =
        folder.PermissionKeepExisting
            ? keepPermissions(grafana, folder, tally, permissionsSet)
            : postPermissions(grafana, folder, permissionsBody, tally, permissionsSet);
    if (!goOn) return;

    if (!folder.DashboardPath.empty()) {
      importDashboard(grafana, folder, config.SizeLimitMb, mapping ? &*mapping : nullptr,
                      static_cast<std::size_t>(config.Concurrency), tally, dashboards);
    }
  }
}

}  // namespace service
