// The folder module: for each configured folder, create it, give the Viewer
// role view access, then import the dashboards of its directory.
#include <cstdint>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "service/import.h"
#include "service/request.h"

namespace service {
namespace {

struct PermissionItem {
  std::int64_t UserId = 0;      // userId
  std::int64_t TeamId = 0;      // teamId
  std::string Role;             // role
  std::int64_t Permission = 0;  // permission
};

struct Permissions {
  std::vector<PermissionItem> Items;  // items
};

std::string writePermissions(const Permissions& permissions) {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  for (const PermissionItem& item : permissions.Items) {
    w.beginObject()
        .key("userId").integer(item.UserId)
        .key("teamId").integer(item.TeamId)
        .key("role").string(item.Role)
        .key("permission").integer(item.Permission)
        .endObject();
  }
  w.endArray().endObject();
  return w.take();
}

}  // namespace

void addFolder(const conf::Config& config, http::Client& client, const std::string& modules,
               RunTally& tally) {
  if (!moduleSelected(modules, "dashboard") || config.Folders.empty()) return;
  Count& folders = tally.open("adding folders", "added", "folders", config.Folders.size());
  Count& permissionsSet =
      tally.open("setting permissions", "set", "folder permissions", config.Folders.size());
  // Its total grows as each folder's directory is listed.
  Count& dashboards = tally.open("importing dashboards", "imported", "dashboards", 0);
  const Grafana grafana(config, client);
  const std::string url = grafana.url("/api/folders");

  // Permission 1 is "View". The server replaces the folder's whole list with
  // this one entry.
  const Permissions permissions{{PermissionItem{0, 0, "Viewer", 1}}};
  const std::string permissionsBody = writePermissions(permissions);

  for (const conf::Folder& folder : config.Folders) {
    // Every step runs whatever the earlier ones gave: a folder that exists
    // already still gets its permission and its dashboards.
    if (tally.interrupted()) return;
    const std::string body = conf::WriteFolder(folder);
    const http::Result result = grafana.post(url, body);
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!succeeded(result)) {
      logging::Printf("add folder %s failed, params: %s, err:%v, status:%s, message:%s", folder.Title,
                      body, logging::ErrorText(result.error), info.status, info.message);
      tally.failed(folders);
    } else {
      logging::Printf("add folder %s success, resp: %s", folder.Title, info.message);
      tally.succeeded(folders);
    }

    // Grafana uids are letters, digits, "-" and "_", which pass the escaping
    // unchanged; anything else must not turn into extra path segments or
    // dot segments that the client would resolve.
    const std::string permissionsUrl = grafana.url("/api/folders/" + escapeSegment(folder.Uid) + "/permissions");
    const http::Result permissionsResult = grafana.post(permissionsUrl, permissionsBody);
    if (tally.interrupted()) return;
    const RespInfo permissionsInfo = getRespInfo(permissionsResult);
    if (!succeeded(permissionsResult)) {
      logging::Printf("add permissions %s failed, params: %s, err:%v, status:%s, message:%s",
                      folder.Title, permissionsBody, logging::ErrorText(permissionsResult.error), permissionsInfo.status,
                      permissionsInfo.message);
      tally.failed(permissionsSet);
    } else {
      logging::Printf("add permissions %s success, resp: %s", folder.Title, permissionsInfo.message);
      tally.succeeded(permissionsSet);
    }

    if (!folder.DashboardPath.empty()) {
      importDashboard(grafana, folder, tally, dashboards);
    }
  }
}

}  // namespace service
