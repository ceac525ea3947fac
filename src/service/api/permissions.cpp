#include "service/api/permissions.h"

#include "platform/record.h"

namespace service::api {
namespace {

// Permission 1 is "View".
const FolderPermission kViewerItem{0, 0, "Viewer", 1};

// An item in the full form, as the Viewer item has always been sent.
void writeFullItem(json::Writer& w, const FolderPermission& item) {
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

json::Value integerValue(std::int64_t n) { return json::Value::Number(static_cast<double>(n)); }

}  // namespace

platform::Result<PermissionList> readPermissionList(std::string_view answer) {
  const json::ParseResult parsed = json::ParseOrdered(answer);
  if (!parsed.ok()) return {{}, parsed.error};
  PermissionList list;
  json::RecordReader r;
  r.list<FolderPermission>(
      parsed.value, list.entries, "permissions", [&](const json::Value& v, FolderPermission& p) {
        r.object(v,
                 {
                     {"userId", [&](const json::Value& m) { r.integer(m, p.UserId, "userId"); }},
                     {"teamId", [&](const json::Value& m) { r.integer(m, p.TeamId, "teamId"); }},
                     {"role", [&](const json::Value& m) { r.text(m, p.Role, "role"); }},
                     {"permission",
                      [&](const json::Value& m) { r.integer(m, p.Permission, "permission"); }},
                     {"inherited",
                      [&](const json::Value& m) { r.boolean(m, p.Inherited, "inherited"); }},
                 },
                 "permission");
      });
  if (!r.ok()) return {{}, r.error()};
  list.objectsOnly = parsed.value.kind() == json::Value::Kind::Array;
  for (const json::Value& item : parsed.value.items()) list.objectsOnly &= item.isObject();
  return {std::move(list), {}};
}

json::Value permissionValue(const FolderPermission& p) {
  json::Value v = json::Value::EmptyObject();
  if (p.UserId != 0) v.set("userId", integerValue(p.UserId));
  if (p.TeamId != 0) v.set("teamId", integerValue(p.TeamId));
  if (!p.Role.empty()) v.set("role", json::Value::String(p.Role));
  v.set("permission", integerValue(p.Permission));
  return v;
}

std::string viewerOnlyBody() {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  writeFullItem(w, kViewerItem);
  w.endArray().endObject();
  return w.take();
}

std::string keepingBody(const std::vector<FolderPermission>& listed) {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  bool viewerKept = false;
  for (const FolderPermission& p : listed) {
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
  if (!viewerKept) writeFullItem(w, kViewerItem);
  w.endArray().endObject();
  return w.take();
}

std::string entriesBody(const std::vector<FolderPermission>& entries) {
  json::Value items = json::Value::EmptyArray();
  for (const FolderPermission& p : entries) items.items().push_back(permissionValue(p));
  json::Value permissions = json::Value::EmptyObject();
  permissions.set("items", std::move(items));
  return json::Write(permissions);
}

}  // namespace service::api
