// Folders and folder permissions.
#include <algorithm>
#include <ctime>

#include "platform/text.h"

#include "grafana.h"
#include "go_json.h"
#include "formats.h"

namespace standin {

namespace {

// Lists, fetches and creates folders, and reads or replaces their permissions, all in
// GrafanaState. Folders are kept by uid, with an index from id to uid that AddFolder fills. They
// share the id counter and the space of uids with dashboards, so creating one also looks at the
// dashboards. Bodies are read into locals through a RecordReader that gathers errors, and the
// state is changed only after all checks have passed.
Answer FolderNotFound() { return JsonAnswer(404, MessageStatusBody("folder not found", "not-found")); }

std::string RenderFolder(const GrafanaState& st, const FolderRec& f) {
  json::Writer w;
  w.beginObject()
      .key("id").integer(f.id)
      .key("uid").string(f.uid)
      .key("title").string(f.title)
      .key("url").string(FolderUrl(f))
      .key("hasAcl").boolean(false)
      .key("canSave").boolean(true)
      .key("canEdit").boolean(true)
      .key("canAdmin").boolean(true)
      .key("createdBy").string(st.options.user)
      .key("created").string(f.created)
      .key("updatedBy").string(st.options.user)
      .key("updated").string(f.updated)
      .key("version").integer(f.version)
      .endObject();
  return w.take();
}

// Any other number, such as the 0 of an empty item, gets an empty name.
std::string_view PermissionName(std::int64_t p) {
  switch (p) {
    case 1: return "View";
    case 2: return "Edit";
    case 4: return "Admin";
    default: return "";
  }
}

// Unlike RecordReader::list, null entries stay in the list as empty items.
template <typename ReadItem>
void ReadItems(json::RecordReader& r, const json::Value& v, std::vector<PermissionItem>& items, const ReadItem& read) {
  // A null list is accepted as an empty one, so posting it removes all of the folder's
  // permissions.
  if (v.isNull()) {
    items.clear();
    return;
  }
  if (v.kind() != json::Value::Kind::Array) {
    r.wrongKind(v, "items", "[]dtos.DashboardAclUpdateItem");
    return;
  }
  // The list is sized up front with default items and each is then filled in place, so two entries
  // always give two items in the same order.
  items.assign(v.items().size(), PermissionItem{});
  for (std::size_t i = 0; i < v.items().size(); ++i) read(v.items()[i], items[i]);
}

}  // namespace

std::string FolderUrl(const FolderRec& folder) { return "/dashboards/f/" + folder.uid + "/" + folder.slug; }

// The pointer leads into st.folders, and is null for an unknown uid.
const FolderRec* FindFolder(const GrafanaState& st, std::string_view uid) {
  const auto it = st.folders.find(std::string(uid));
  return it == st.folders.end() ? nullptr : &it->second;
}

// Checks nothing itself: the caller must pass a uid that is free, because an existing folder with
// that uid would be overwritten.
FolderRec& AddFolder(GrafanaState& st, std::string uid, std::string title, std::string created) {
  FolderRec f;
  f.id = st.nextId++;
  f.uid = std::move(uid);
  // Has to precede the next assignment, which moves title away.
  f.slug = Slugify(title);
  f.title = std::move(title);
  f.created = created;
  f.updated = std::move(created);
  // A new folder starts with Edit (2) for the Editor role and View (1) for Viewer; the zeros mean
  // no user and no team.
  f.permissions = {PermissionItem{"Editor", 0, 0, 2}, PermissionItem{"Viewer", 0, 0, 1}};
  st.folderUidById[f.id] = f.uid;
  // Copied because f, and its uid with it, is moved into the map entry.
  const std::string key = f.uid;
  FolderRec& stored = st.folders[key];
  stored = std::move(f);
  return stored;
}

Answer ListFoldersHandler(const GrafanaState& st) {
  std::vector<const FolderRec*> list;
  for (const auto& [uid, f] : st.folders) list.push_back(&f);
  // Titles are ordered without regard to ASCII case. Equal ones, such as "Ops" and "ops", fall
  // back to the id, which gives a fixed order that std::sort alone would not promise.
  std::sort(list.begin(), list.end(), [](const FolderRec* a, const FolderRec* b) {
    const std::string la = text::LowerAscii(a->title);
    const std::string lb = text::LowerAscii(b->title);
    return la != lb ? la < lb : a->id < b->id;
  });
  json::Writer w;
  w.beginArray();
  for (const FolderRec* f : list) w.beginObject().key("id").integer(f->id).key("uid").string(f->uid).key("title").string(f->title).endObject();
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer GetFolderHandler(const GrafanaState& st, const std::string& uid) {
  const FolderRec* f = FindFolder(st, uid);
  if (f == nullptr) return FolderNotFound();
  return JsonAnswer(200, RenderFolder(st, *f));
}

Answer PostFolderHandler(GrafanaState& st, const Request& req) {
  std::string uid;
  std::string title;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return JsonAnswer(400, MessageBody("bad request data"));
  json::RecordReader r;
  r.object(doc.value, {TextField(r, "uid", uid), TextField(r, "title", title)}, "folder");
  // Wrong kinds do not stop the read but are kept in r, so uid and title may be relied on only
  // after this check.
  if (!r.ok()) return JsonAnswer(400, MessageBody("bad request data"));
  if (title.empty()) return JsonAnswer(400, MessageBody("folder title cannot be empty"));
  if (!uid.empty() && !IsShortUid(uid)) return JsonAnswer(400, MessageBody("uid contains illegal characters"));
  if (uid.size() > 40) return JsonAnswer(400, MessageBody("uid too long, max 40 characters"));
  // Both maps are searched, since PostDashboardHandler likewise refuses a uid that belongs to a
  // folder.
  if (!uid.empty() && (st.folders.count(uid) || st.dashboards.count(uid))) {
    return JsonAnswer(409, MessageBody("a folder/dashboard with the same uid already exists"));
  }
  // Folders live at the root: the title must not repeat a folder's or a
  // root-level dashboard's (compared by slug).
  const std::string slug = Slugify(title);
  // The empty folder uid selects root-level dashboards; one with the same slug inside a folder
  // does not clash.
  bool taken = st.dashboardUidBySlug.count(SlugKey("", slug)) > 0;
  for (const auto& [fuid, f] : st.folders) taken = taken || f.slug == slug;
  if (taken) {
    return JsonAnswer(409, MessageBody("a folder or dashboard in the general folder with the same name already exists"));
  }
  if (uid.empty()) {
    // The empty test forces the first draw, and further draws follow only while the uid is taken,
    // up to 1000 in all.
    for (int attempt = 0; attempt < 1000 && (uid.empty() || st.folders.count(uid) || st.dashboards.count(uid)); ++attempt) {
      uid = NewUid(st.rng);
    }
  }
  const FolderRec& f = AddFolder(st, uid, title, FormatRfc3339(std::time(nullptr)));
  return JsonAnswer(200, RenderFolder(st, f));
}

Answer GetPermissionsHandler(const GrafanaState& st, const std::string& uid) {
  const FolderRec* f = FindFolder(st, uid);
  if (f == nullptr) return FolderNotFound();
  json::Writer w;
  w.beginArray();
  // Gives one entry per permission in stored order, each repeating the folder's own data.
  for (const PermissionItem& p : f->permissions) {
    w.beginObject()
        .key("folderId").integer(f->id)
        .key("folderUid").string(f->uid)
        .key("created").string(f->created)
        .key("updated").string(f->updated)
        .key("userId").integer(p.userId)
        .key("teamId").integer(p.teamId)
        .key("role").string(p.role)
        .key("permission").integer(p.permission)
        .key("permissionName").string(PermissionName(p.permission))
        .key("uid").string(f->uid)
        .key("title").string(f->title)
        .key("slug").string(f->slug)
        .key("isFolder").boolean(true)
        .key("url").string(FolderUrl(*f))
        .key("inherited").boolean(false)
        .endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer PostPermissionsHandler(GrafanaState& st, const Request& req, const std::string& uid) {
  const Answer badData = JsonAnswer(400, MessageBody("bad request data"));
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return badData;
  std::vector<PermissionItem> items;
  json::RecordReader r;
  // A null entry is an item with no role, user, team or permission.
  const auto readItem = [&r](const json::Value& v, PermissionItem& item) {
    r.object(v,
             {TextField(r, "role", item.role), IntField(r, "userId", item.userId), IntField(r, "teamId", item.teamId),
              IntField(r, "permission", item.permission)},
             "items");
  };
  r.object(doc.value, {{"items", [&](const json::Value& v) { ReadItems(r, v, items, readItem); }}}, "permissions");
  if (!r.ok()) return badData;
  // The folder is looked up only after the body is read, so a bad body sent to an unknown folder
  // answers 400, not 404.
  auto it = st.folders.find(uid);
  if (it == st.folders.end()) return FolderNotFound();
  // All items are checked before any change, so one bad item leaves the old list whole. An id of 0
  // means not given: role "Viewer" with userId 0 passes, with userId 3 it is refused.
  for (const PermissionItem& item : items) {
    if (item.userId > 0 && item.teamId > 0) {
      return JsonAnswer(400, MessageBody("Permission cannot have both userId and teamId"));
    }
    if (!item.role.empty() && (item.userId > 0 || item.teamId > 0)) {
      return JsonAnswer(400, MessageBody("Permission cannot have both role and userId or teamId"));
    }
  }
  FolderRec& f = it->second;
  f.permissions = std::move(items);  // the list is replaced as a whole
  f.updated = FormatRfc3339(std::time(nullptr));
  json::Writer w;
  w.beginObject().key("id").integer(f.id).key("message").string("Folder permissions updated").key("title").string(f.title).endObject();
  return JsonAnswer(200, w.take());
}

}  // namespace standin
