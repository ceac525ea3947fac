/*
 * Converts a folder's permission list between the server's JSON and FolderPermission records, and
 * writes the bodies that set a list. readPermissionList() fills the records; keepingBody() then
 * filters and reduces them, while entriesBody() writes what it is given without filtering. In a
 * record an id of 0 or an empty role means that the member is absent, and the writers choose their
 * output by that. Entries keep their input order.
 */
#include "service/api/permissions.h"

#include "platform/json_view.h"
#include "platform/record.h"

namespace service::api {
namespace {

// Permission 1 is "View".
const FolderPermission kViewerItem{0, 0, "Viewer", 1};

// An item in the full form, as the Viewer item has always been sent.
void writeFullItem(json::Writer& w, const FolderPermission& item) {
  // Ids of 0 are written out here, whereas writeEntry() leaves them out.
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

}  // namespace

// Fails either on text that is not JSON or on a member of the wrong kind. In both cases the
// returned list is empty, so entries read before the fault are not passed on.
platform::Result<PermissionList> readPermissionList(std::string_view answer) {
  const platform::Result<json::Document> read = json::Document::Read(std::string(answer));
  if (!read.ok()) return {{}, read.error};
  const json::View parsed(read.value);
  PermissionList list;
  json::RecordReader r;
  r.list<FolderPermission>(
      parsed, list.entries, "permissions", [&](const json::View& v, FolderPermission& p) {
        r.object(
            v,
            {
                {"userId", [&](const json::View& m) { r.integer(m, p.UserId, "userId"); }},
                {"teamId", [&](const json::View& m) { r.integer(m, p.TeamId, "teamId"); }},
                {"role", [&](const json::View& m) { r.text(m, p.Role, "role"); }},
                {"permission",
                 [&](const json::View& m) { r.integer(m, p.Permission, "permission"); }},
                {"inherited", [&](const json::View& m) { r.boolean(m, p.Inherited, "inherited"); }},
                {"userLogin", [&](const json::View& m) { r.text(m, p.UserLogin, "userLogin"); }},
                {"team", [&](const json::View& m) { r.text(m, p.Team, "team"); }},
                {"teamUid", [&](const json::View& m) { r.text(m, p.TeamUid, "teamUid"); }},
            },
            "permission");
      });
  if (!r.ok()) return {{}, r.error()};
  // Null entries are missing from `entries`, so only this flag tells that they were there. "[]"
  // gives true because the loop finds nothing against it, "null" gives false, and
  // [null,{"userId":4}] gives false with one entry kept.
  list.objectsOnly = parsed.kind() == json::Kind::Array;
  for (const json::View& item : parsed.items()) list.objectsOnly &= item.isObject();
  return {std::move(list), {}};
}

namespace {

// Members in byte order, numbers as doubles: the form backups have always
// held.
void writeEntry(json::Writer& w, const FolderPermission& p, bool names) {
  w.beginObject().key("permission").number(static_cast<double>(p.Permission));
  if (!p.Role.empty()) w.key("role").string(p.Role);
  if (names && !p.Team.empty()) w.key("team").string(p.Team);
  if (p.TeamId != 0) w.key("teamId").number(static_cast<double>(p.TeamId));
  if (names && !p.TeamUid.empty()) w.key("teamUid").string(p.TeamUid);
  if (p.UserId != 0) w.key("userId").number(static_cast<double>(p.UserId));
  if (names && !p.UserLogin.empty()) w.key("userLogin").string(p.UserLogin);
  w.endObject();
}

}  // namespace

void writePermission(json::Writer& w, const FolderPermission& p) { writeEntry(w, p, true); }

std::string viewerOnlyBody() {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  writeFullItem(w, kViewerItem);
  w.endArray().endObject();
  return w.take();
}

// A user id wins over a team id, and a team id over a role, so each item names one holder. Given
// user 4 with permission 2 and an inherited entry, the items are user 4 and then the full Viewer
// item.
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
      // Any permission counts: a Viewer entry with 2 is kept as it is, and the default item with 1
      // is not added beside it.
      viewerKept = viewerKept || p.Role == kViewerItem.Role;
    } else {
      // No object has been opened on this path, so it must not reach the shared line below that
      // writes the permission and closes one.
      continue;
    }
    w.key("permission").integer(p.Permission).endObject();
  }
  if (!viewerKept) writeFullItem(w, kViewerItem);
  w.endArray().endObject();
  return w.take();
}

// Inherited entries are not dropped here, so the caller must leave them out first. An Admin role
// is written, unlike in keepingBody().
std::string entriesBody(const std::vector<FolderPermission>& entries) {
  json::Writer w;
  w.beginObject().key("items").beginArray();
  for (const FolderPermission& p : entries) writeEntry(w, p, false);
  w.endArray().endObject();
  return w.take();
}

}  // namespace service::api
