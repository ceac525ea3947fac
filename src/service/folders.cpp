// The folder module: for each configured folder, create it, give the Viewer
// role view access (keeping the folder's other permissions when asked), then
// import the dashboards of its directory.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/record.h"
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

// Permission 1 is "View".
const PermissionItem kViewerItem{0, 0, "Viewer", 1};

// An item in the full form, as the Viewer item has always been sent.
void writeItem(json::Writer& w, const PermissionItem& item) {
  w.beginObject()
      .key("userId")
      .integer(item.UserId)
      .key("teamId")
      .integer(item.TeamId)
      .key("role")
      .string(item.Role)
      .key("permission")
      .integer(item.Permission)
      .endObject();
}

std::string writePermissions(const Permissions& permissions) {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  for (const PermissionItem& item : permissions.Items) writeItem(w, item);
  w.endArray().endObject();
  return w.take();
}

// One entry of the permission list a server gives: a user, a team or a
// basic role, with what it may do.
struct ListedPermission {
  std::int64_t UserId = 0;      // userId
  std::int64_t TeamId = 0;      // teamId
  std::string Role;             // role
  std::int64_t Permission = 0;  // permission
  bool Inherited = false;       // inherited: granted on a parent, not ours to post
};

// The permission body that keeps what the list `text` holds: each entry of
// the folder's own in the one form the server accepts for it (it refuses a
// role next to a user or team), then the Viewer item unless a kept role
// entry is the Viewer's. Nothing when the text is not a list of entries.
std::optional<std::string> keptPermissionsBody(std::string_view text) {
  const json::ParseResult doc = json::Parse(text);
  if (!doc.ok() || doc.value.kind() != json::Value::Kind::Array) return std::nullopt;
  json::RecordReader r;
  std::vector<ListedPermission> listed(doc.value.items().size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const json::Value& v = doc.value.items()[i];
    if (!v.isObject()) return std::nullopt;
    ListedPermission& p = listed[i];
    r.object(
        v,
        {{"userId", [&](const json::Value& m) { r.integer(m, p.UserId, "userId"); }},
         {"teamId", [&](const json::Value& m) { r.integer(m, p.TeamId, "teamId"); }},
         {"role", [&](const json::Value& m) { r.text(m, p.Role, "role"); }},
         {"permission", [&](const json::Value& m) { r.integer(m, p.Permission, "permission"); }},
         {"inherited", [&](const json::Value& m) { r.boolean(m, p.Inherited, "inherited"); }}},
        "permission");
  }
  if (!r.ok()) return std::nullopt;

  json::Writer w;
  w.beginObject().key("items").beginArray();
  bool viewerKept = false;
  for (const ListedPermission& p : listed) {
    if (p.Inherited) continue;
    if (p.UserId > 0) {
      w.beginObject().key("userId").integer(p.UserId);
    } else if (p.TeamId > 0) {
      w.beginObject().key("teamId").integer(p.TeamId);
    } else if (!p.Role.empty() && p.Role != "Admin") {
      // Admins always have access, and the server does not take the role here.
      w.beginObject().key("role").string(p.Role);
      viewerKept = viewerKept || p.Role == kViewerItem.Role;
    } else {
      continue;
    }
    w.key("permission").integer(p.Permission).endObject();
  }
  if (!viewerKept) writeItem(w, kViewerItem);
  w.endArray().endObject();
  return w.take();
}

// The folder's uid is taken already (a re-run): 400 "... with the same uid
// already exists" up to 8.0.4, then 409, or 412 on some 9.x and 10.x. A
// conflict that names the title is a clash with another folder, a failure.
bool folderExistsAlready(const http::Result& result) {
  if (!result.answer) return false;
  const std::string& body = result.answer->body;
  switch (result.answer->code) {
    case 409:
    case 412:
      return body.find("same name") == std::string::npos;
    case 400:
      return body.find("same uid already exists") != std::string::npos;
    default:
      return false;
  }
}

// The permission request of one folder, its outcome line and its count.
// False when the run was interrupted meanwhile: then there is no line.
bool postPermissions(const Grafana& grafana, const conf::Folder& folder,
                     const std::string& permissionsUrl, const std::string& permissionsBody,
                     RunTally& tally, Count& permissionsSet) {
  tally.sending("the permissions of folder " + folder.Title);
  const http::Result permissionsResult = grafana.post(permissionsUrl, permissionsBody);
  if (tally.interrupted()) return false;
  const RespInfo permissionsInfo = getRespInfo(permissionsResult);
  if (!succeeded(permissionsResult)) {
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
// the list cannot be read nothing is posted: a partial list would take
// access away. False when the run was interrupted meanwhile.
bool keepPermissions(const Grafana& grafana, const conf::Folder& folder,
                     const std::string& permissionsUrl, RunTally& tally, Count& permissionsSet) {
  const http::Result listed = grafana.get(permissionsUrl);
  if (tally.interrupted()) return false;
  std::optional<std::string> body;
  if (succeeded(listed)) body = keptPermissionsBody(listed.answer->body);
  if (!body) {
    const RespInfo info = getRespInfo(listed);
    logging::Printf("add permissions %s failed, params: %s, err:%v, status:%s, message:%s",
                    folder.Title, "", logging::ErrorText(listed.error), info.status, info.message);
    tally.failed(permissionsSet);
    return true;
  }
  return postPermissions(grafana, folder, permissionsUrl, *body, tally, permissionsSet);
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

  // The server replaces the folder's whole list with this one entry, unless
  // the folder keeps its existing permissions.
  const std::string permissionsBody = writePermissions(Permissions{{kViewerItem}});

  for (const conf::Folder& folder : config.Folders) {
    // Every step runs whatever the earlier ones gave: a folder that exists
    // already still gets its permission and its dashboards.
    if (tally.stopped()) return;
    const std::string body = conf::WriteFolder(folder);
    tally.sending("folder " + folder.Title);
    const http::Result result = grafana.post(url, body);
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!succeeded(result)) {
      logging::Printf("add folder %s failed, params: %s, err:%v, status:%s, message:%s",
                      folder.Title, body, logging::ErrorText(result.error), info.status,
                      info.message);
      folderExistsAlready(result) ? tally.existing(folders) : tally.failed(folders);
    } else {
      logging::Printf("add folder %s success, resp: %s", folder.Title, info.message);
      tally.succeeded(folders);
    }

    // Grafana uids are letters, digits, "-" and "_", which pass the escaping
    // unchanged; anything else must not turn into extra path segments or
    // dot segments that the client would resolve.
    const std::string permissionsUrl =
        grafana.url("/api/folders/" + escapeSegment(folder.Uid) + "/permissions");
    const bool goOn = folder.PermissionKeepExisting
                          ? keepPermissions(grafana, folder, permissionsUrl, tally, permissionsSet)
                          : postPermissions(grafana, folder, permissionsUrl, permissionsBody, tally,
                                            permissionsSet);
    if (!goOn) return;

    if (!folder.DashboardPath.empty()) {
      importDashboard(grafana, folder, config.SizeLimitMb, tally, dashboards);
    }
  }
}

}  // namespace service
