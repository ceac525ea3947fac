// Folders and folder permissions.
#include <algorithm>
#include <ctime>
#include <optional>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Used for the folder itself and for a missing parent alike. UnknownFolderOfDashboard gives the
// different answer for a dashboard that names a missing folder.
Answer FolderNotFound() {
  return JsonAnswer(404, MessageStatusBody("folder not found", "not-found"));
}

// The folder object; `withParents` adds parentUid and parents for a nested
// folder (the parents' own objects carry neither).
void WriteFolder(json::Writer& w, const GrafanaState& st, const FolderRec& f, bool withParents) {
  // The access flags are constants and do not follow the folder's stored permissions. Creator and
  // updater are both the configured user.
  w.beginObject()
      .key("id")
      .integer(f.id)
      .key("uid")
      .string(f.uid)
      .key("title")
      .string(f.title)
      .key("url")
      .string(FolderUrl(f))
      .key("hasAcl")
      .boolean(false)
      .key("canSave")
      .boolean(true)
      .key("canEdit")
      .boolean(true)
      .key("canAdmin")
      .boolean(true)
      .key("createdBy")
      .string(st.options.user)
      .key("created")
      .string(f.created)
      .key("updatedBy")
      .string(st.options.user)
      .key("updated")
      .string(f.updated)
      .key("version")
      .integer(f.version);
  // The recursive call passes false, so a parent's object does not list its own parents in turn.
  // For C inside B inside A, parents holds A and then B.
  if (withParents && !f.parentUid.empty()) {
    w.key("parentUid").string(f.parentUid).key("parents").beginArray();
    for (const FolderRec* parent : Ancestors(st, f)) WriteFolder(w, st, *parent, false);
    w.endArray();
  }
  w.endObject();
}

// Renders from the current record at each request, so a change to the folder shows in the next
// answer.
std::string RenderFolder(const GrafanaState& st, const FolderRec& f) {
  json::Writer w;
  WriteFolder(w, st, f, true);
  return w.take();
}

// Maps the numeric level to its name: 1, 2 and 4 have one, and any other number, such as 0 or 3,
// gives an empty text.
std::string_view PermissionName(std::int64_t p) {
  switch (p) {
    case 1:
      return "View";
    case 2:
      return "Edit";
    case 4:
      return "Admin";
    default:
      return "";
  }
}

// Unlike RecordReader::list, null entries stay in the list as empty items.
template <typename ReadItem>
void ReadItems(json::RecordReader& r, const json::Value& v, std::vector<PermissionItem>& items,
               const ReadItem& read) {
  // A null list is accepted as an empty one and is not an error.
  if (v.isNull()) {
    items.clear();
    return;
  }
  if (v.kind() != json::Value::Kind::Array) {
    r.wrongKind(v, "items", "[]dtos.DashboardAclUpdateItem");
    return;
  }
  // The list gets its full size before reading starts, so the references handed to `read` stay
  // valid and entry i of the input lands in item i.
  items.assign(v.items().size(), PermissionItem{});
  for (std::size_t i = 0; i < v.items().size(); ++i) read(v.items()[i], items[i]);
}

}  // namespace

// With uid "abc" and slug "ops" this gives "/dashboards/f/abc/ops". The slug is the one stored by
// AddFolder.
std::string FolderUrl(const FolderRec& folder) {
  return "/dashboards/f/" + folder.uid + "/" + folder.slug;
}

// Returns a pointer into the state, not a copy, or nullptr for an unknown uid. Ancestors relies on
// the empty parentUid of a root folder finding nothing.
const FolderRec* FindFolder(const GrafanaState& st, std::string_view uid) {
  const auto it = st.folders.find(std::string(uid));
  return it == st.folders.end() ? nullptr : &it->second;
}

// Gives the chain above the folder, outermost first and without the folder itself. For C inside B
// inside A it collects B, A and then reverses them to A, B; a root folder gives an empty chain.
std::vector<const FolderRec*> Ancestors(const GrafanaState& st, const FolderRec& folder) {
  std::vector<const FolderRec*> chain;
  // A parent that cannot be found ends the walk as a root does. The limit of 64 keeps a loop of
  // parentUid values from running forever.
  for (const FolderRec* f = FindFolder(st, folder.parentUid); f != nullptr && chain.size() < 64;
       f = FindFolder(st, f->parentUid)) {
    chain.push_back(f);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// A dashboard's missing folder is a fault in the request, so this is a 400 where the folder routes
// answer 404. The releases differ in the capital letter alone.
Answer UnknownFolderOfDashboard(const GrafanaState& st) {
  return JsonAnswer(
      400, MessageBody(st.options.generation.lowerCaseFolderNotFound() ? "folder not found"
                                                                       : "Folder not found"));
}

// The folder's id must be set before the first call, as internalUid is derived from it once and
// then kept. resourceVersion comes from a counter in the state, while generation counts the stamps
// of this one folder.
void StampFolderWrite(GrafanaState& st, FolderRec& folder) {
  if (folder.app.internalUid.empty()) folder.app.internalUid = InternalUid(folder.id);
  folder.app.resourceVersion = ++st.resourceVersion;
  ++folder.app.generation;
}

// Does no checking: the caller must have made sure that the uid is free, since an existing record
// under it would be overwritten. The returned reference is to the stored record, so the caller can
// still change it.
FolderRec& AddFolder(GrafanaState& st, std::string uid, std::string title, std::string created,
                     std::string parentUid) {
  FolderRec f;
  f.parentUid = std::move(parentUid);
  f.id = st.nextId++;
  f.uid = std::move(uid);
  // The slug is made before the next line moves the title away.
  f.slug = Slugify(title);
  f.title = std::move(title);
  // The same time serves for both members; the first assignment copies it so that the second can
  // move it.
  f.created = created;
  f.updated = std::move(created);
  // Starting rows, Editor with Edit and Viewer with View. PostFolderHandler replaces them right
  // after the call with those of the release.
  f.permissions = {PermissionItem{"Editor", 0, 0, 2}, PermissionItem{"Viewer", 0, 0, 1}};
  StampFolderWrite(st, f);
  // Keeps the index from numeric id to uid in step with the folder map.
  st.folderUidById[f.id] = f.uid;
  // The key is a copy of its own because f, and its uid with it, is moved from two lines below.
  const std::string key = f.uid;
  FolderRec& stored = st.folders[key];
  stored = std::move(f);
  return stored;
}

// Without nested folders every folder; with them only the children of the
// parentUid parameter (root folders when it is absent), as 11.x lists them.
Answer ListFoldersHandler(const GrafanaState& st, const Request& req) {
  const bool nested = st.options.generation.nestedFolders();
  std::string parentUid;
  // When the parameter is repeated, its last value counts.
  for (const auto& [key, value] : req.params) {
    if (key == "parentUid") parentUid = value;
  }
  // Releases without nested folders ignore the parameter, so an unknown parent is a 404 only with
  // them.
  if (nested && !parentUid.empty() && FindFolder(st, parentUid) == nullptr) return FolderNotFound();
  std::vector<const FolderRec*> list;
  for (const auto& [uid, f] : st.folders) {
    // When the parameter is absent, parentUid is empty, which is also what root folders store, so
    // the same comparison picks them out.
    if (!nested || f.parentUid == parentUid) list.push_back(&f);
  }
  // Titles that differ just in case are ordered by id: "ops" with id 3 comes before "Ops" with id
  // 7. The tie-break makes the order independent of the map.
  std::sort(list.begin(), list.end(), [](const FolderRec* a, const FolderRec* b) {
    const std::string la = text::LowerAscii(a->title);
    const std::string lb = text::LowerAscii(b->title);
    return la != lb ? la < lb : a->id < b->id;
  });
  json::Writer w;
  w.beginArray();
  for (const FolderRec* f : list) {
    w.beginObject().key("id").integer(f->id).key("uid").string(f->uid).key("title").string(
        f->title);
    if (!f->parentUid.empty()) w.key("parentUid").string(f->parentUid);
    w.endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer GetFolderHandler(const GrafanaState& st, const std::string& uid) {
  const FolderRec* f = FindFolder(st, uid);
  if (f == nullptr) return FolderNotFound();
  return JsonAnswer(200, RenderFolder(st, *f));
}

namespace {

// A title the release refuses for a new folder under `parentUid`: before
// nested folders a root title must be free among folders and root-level
// dashboards (by slug); 11.0 to 11.2 compare siblings; from 11.3 titles
// may repeat.
std::optional<Answer> CheckFolderTitle(const GrafanaState& st, const std::string& title,
                                       const std::string& parentUid) {
  // An empty result means the title may be used; otherwise the result is the finished 409 answer.
  const Generation& g = st.options.generation;
  if (!g.uniqueTitles()) return std::nullopt;
  // Slugs are compared, not titles, so two different titles that reduce to the same slug clash.
  const std::string slug = Slugify(title);
  if (g.nestedFolders()) {
    for (const auto& [fuid, f] : st.folders) {
      // For a root folder both parentUid values are empty, so root folders count as siblings of
      // each other.
      if (f.parentUid == parentUid && f.slug == slug) {
        return JsonAnswer(
            409, MessageBody("a folder with the same name already exists in the current location"));
      }
    }
    return std::nullopt;
  }
  // The empty first part of the key stands for the root level, so a dashboard inside a folder does
  // not block the title.
  bool taken = st.dashboardUidBySlug.count(SlugKey("", slug)) > 0;
  for (const auto& [fuid, f] : st.folders) taken = taken || f.slug == slug;
  if (taken) {
    return JsonAnswer(
        409, MessageBody(
                 "a folder or dashboard in the general folder with the same name already exists"));
  }
  return std::nullopt;
}

}  // namespace

// The two legacy default rows before RBAC; with RBAC the creator as Admin,
// plus Editor and Viewer for a root folder (a nested one inherits those).
std::vector<PermissionItem> CreatedFolderPermissions(const Generation& g, bool nested) {
  // The row order is the reverse of the one in AddFolder, and it shows, because
  // GetPermissionsHandler does not sort without RBAC.
  if (!g.rbac()) return {PermissionItem{"Viewer", 0, 0, 1}, PermissionItem{"Editor", 0, 0, 2}};
  // The members are role, userId, teamId and permission, so this is user 1 with level 4, Admin.
  // The creator is taken to be user 1 whoever posts.
  std::vector<PermissionItem> items = {PermissionItem{"", 1, 0, 4}};
  if (!nested) {
    items.push_back(PermissionItem{"Editor", 0, 0, 2});
    items.push_back(PermissionItem{"Viewer", 0, 0, 1});
  }
  return items;
}

// The checks run in a fixed order that decides which message a request with several faults gets.
// They all come before AddFolder, so a refused post adds nothing.
Answer PostFolderHandler(GrafanaState& st, const Request& req) {
  std::string uid;
  std::string title;
  std::string parentUid;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return JsonAnswer(400, MessageBody("bad request data"));
  json::RecordReader r;
  r.object(doc.value,
           {TextField(r, "uid", uid), TextField(r, "title", title),
            TextField(r, "parentUid", parentUid)},
           "folder");
  if (!r.ok()) return JsonAnswer(400, MessageBody("bad request data"));
  if (title.empty()) return JsonAnswer(400, MessageBody("folder title cannot be empty"));
  // An empty uid passes here and is generated further down, once the other checks are through.
  if (!uid.empty() && !IsShortUid(uid))
    return JsonAnswer(400, MessageBody("uid contains illegal characters"));
  if (uid.size() > 40) return JsonAnswer(400, MessageBody("uid too long, max 40 characters"));
  // Folders and dashboards share one set of uids, so both maps are searched.
  if (!uid.empty() && (st.folders.count(uid) || st.dashboards.count(uid))) {
    return JsonAnswer(409, MessageBody("a folder/dashboard with the same uid already exists"));
  }
  // Without nested folders the member is unknown and ignored.
  if (!st.options.generation.nestedFolders()) parentUid.clear();
  if (!parentUid.empty()) {
    const FolderRec* parent = FindFolder(st, parentUid);
    if (parent == nullptr) return FolderNotFound();
    if (parentUid == uid) return JsonAnswer(400, MessageBody("Circular reference detected"));
    // The new folder sits one level below its parent. A parent with 3 ancestors is on level 4 and
    // may take a child on level 5; one with 4 ancestors is on level 5 and is refused.
    if (Ancestors(st, *parent).size() >= 4) {
      return JsonAnswer(400, ErrutilBody(400, "Maximum nested folder depth reached",
                                         "folder.maximum-depth-reached"));
    }
  }
  if (auto refused = CheckFolderTitle(st, title, parentUid)) return std::move(*refused);
  if (uid.empty()) {
    // The empty uid forces the first draw, and further draws follow while the result is taken by a
    // folder or dashboard. The count bounds the loop.
    for (int attempt = 0;
         attempt < 1000 && (uid.empty() || st.folders.count(uid) || st.dashboards.count(uid));
         ++attempt) {
      uid = NewUid(st.rng);
    }
  }
  // parentUid is passed as a copy because the next line still needs it. f refers to the stored
  // record, so the new permissions land in the state.
  FolderRec& f = AddFolder(st, uid, title, FormatRfc3339(std::time(nullptr)), parentUid);
  f.permissions = CreatedFolderPermissions(st.options.generation, !parentUid.empty());
  return JsonAnswer(200, RenderFolder(st, f));
}

namespace {

// One entry of a permission list, with the members of the release: the
// 5.1 to 9.x struct, or from 10.0 the one with userUid, teamUid and (for a
// nested folder) the parent's folderUid. role only for role entries.
void WritePermission(json::Writer& w, const GrafanaState& st, const FolderRec& f,
                     const PermissionItem& p) {
  const Generation& g = st.options.generation;
  const bool uids = g.permissionUids();
  // Entries for ids that name no user or team (kept unless the stand-in
  // checks them) get made-up logins and team names.
  MemberView user;
  // A userId of 0 means the entry is not for a user, and the user members stay blank. An unknown
  // id 7 is shown as "user7".
  if (p.userId != 0) {
    user = FindUserView(st, p.userId)
               .value_or(MemberView{"user" + std::to_string(p.userId),
                                    "user" + std::to_string(p.userId) + "-uid", "", ""});
  }
  // Three cases follow from this lookup: a known team shows its own data, teamId 0 gives empty
  // texts, and an unknown id 7 becomes "team7" as both name and uid.
  const TeamRec* known = p.teamId == 0 ? nullptr : FindTeam(st, p.teamId);
  const std::string team = known != nullptr ? known->name
                           : p.teamId == 0  ? ""
                                            : "team" + std::to_string(p.teamId);
  const std::string teamUid = known != nullptr ? known->uid : team;
  // A known team without an email gets its avatar from its name instead.
  const std::string teamAvatar = known != nullptr
                                     ? AvatarUrl(known->email.empty() ? known->name : known->email)
                                 : team.empty() ? ""
                                                : "/avatar/" + team;
  // folderId is the id of this folder, although folderUid below holds the uid of its parent.
  w.beginObject().key("folderId").integer(f.id);
  if (uids && !f.parentUid.empty()) w.key("folderUid").string(f.parentUid);
  // Entries carry no times of their own, so the folder's are shown.
  w.key("created").string(f.created).key("updated").string(f.updated).key("userId").integer(
      p.userId);
  if (uids) w.key("userUid").string(user.uid);
  w.key("userLogin")
      .string(user.login)
      .key("userEmail")
      .string(user.email)
      .key("userAvatarUrl")
      .string(user.avatarUrl)
      .key("teamId")
      .integer(p.teamId);
  if (uids) w.key("teamUid").string(teamUid);
  w.key("teamEmail")
      .string(known != nullptr ? known->email : "")
      .key("teamAvatarUrl")
      .string(teamAvatar)
      .key("team")
      .string(team);
  if (!p.role.empty()) w.key("role").string(p.role);
  // From 11.0 the slug member is sent empty, but the url is still built with the folder's slug.
  w.key("permission")
      .integer(p.permission)
      .key("permissionName")
      .string(PermissionName(p.permission))
      .key("uid")
      .string(f.uid)
      .key("title")
      .string(f.title)
      .key("slug")
      .string(g.since(11, 0) ? "" : f.slug)
      .key("isFolder")
      .boolean(true)
      .key("url")
      .string(FolderUrl(f))
      .key("inherited")
      .boolean(false)
      .endObject();
}

// RBAC lists users, then teams, then basic roles.
int Group(const PermissionItem& p) { return p.userId > 0 ? 0 : p.teamId > 0 ? 1 : 2; }

}  // namespace

// Grants made on a parent folder never show here: RBAC leaves them out and
// reports every entry as not inherited.
Answer GetPermissionsHandler(const GrafanaState& st, const std::string& uid) {
  const FolderRec* f = FindFolder(st, uid);
  if (f == nullptr) return FolderNotFound();
  // Sorting works on a copy, so the stored list keeps the order in which it was posted.
  std::vector<PermissionItem> items = f->permissions;
  if (st.options.generation.rbac()) {
    // A stored order of role, team, user comes out as user, team, role. The stable sort keeps
    // entries of the same group in stored order.
    std::stable_sort(
        items.begin(), items.end(),
        [](const PermissionItem& a, const PermissionItem& b) { return Group(a) < Group(b); });
  }
  json::Writer w;
  w.beginArray();
  for (const PermissionItem& p : items) WritePermission(w, st, *f, p);
  w.endArray();
  return JsonAnswer(200, w.take());
}

// The body is read before the folder is looked up, so a malformed body is a 400 even for an
// unknown folder. Every item is checked before the list is replaced, and one bad item leaves the
// old permissions in place.
Answer PostPermissionsHandler(GrafanaState& st, const Request& req, const std::string& uid) {
  const Answer badData = JsonAnswer(400, MessageBody("bad request data"));
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return badData;
  // Stays empty when items is absent or null, and the folder then ends up with no entries.
  std::vector<PermissionItem> items;
  json::RecordReader r;
  // A null entry is an item with no role, user, team or permission.
  const auto readItem = [&r](const json::Value& v, PermissionItem& item) {
    r.object(v,
             {TextField(r, "role", item.role), IntField(r, "userId", item.userId),
              IntField(r, "teamId", item.teamId), IntField(r, "permission", item.permission)},
             "items");
  };
  // The outer object and the items share one reader, so a fault in a single item also fails the
  // check below.
  r.object(doc.value, {{"items", [&](const json::Value& v) { ReadItems(r, v, items, readItem); }}},
           "permissions");
  if (!r.ok()) return badData;
  auto it = st.folders.find(uid);
  if (it == st.folders.end()) return FolderNotFound();
  for (const PermissionItem& item : items) {
    if (item.userId > 0 && item.teamId > 0) {
      return JsonAnswer(400, MessageBody("Permission cannot have both userId and teamId"));
    }
    if (!item.role.empty() && (item.userId > 0 || item.teamId > 0)) {
      return JsonAnswer(400, MessageBody("Permission cannot have both role and userId or teamId"));
    }
    // The checks on combinations above apply in either mode; whether the user or team exists
    // matters only in strict mode. Otherwise unknown ids are stored, and WritePermission makes up
    // names for them.
    if (!st.options.strictPermissions) continue;
    if (item.userId > 0 && !FindUserView(st, item.userId))
      return JsonAnswer(400, MessageBody("user not found"));
    if (item.teamId > 0 && FindTeam(st, item.teamId) == nullptr)
      return JsonAnswer(400, MessageBody("team not found"));
  }
  FolderRec& f = it->second;
  f.permissions = std::move(items);  // the list is replaced as a whole
  // The update time moves, while the folder's version and the values set by StampFolderWrite stay
  // as they were.
  f.updated = FormatRfc3339(std::time(nullptr));
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(f.id)
      .key("message")
      .string("Folder permissions updated")
      .key("title")
      .string(f.title)
      .endObject();
  return JsonAnswer(200, w.take());
}

}  // namespace standin
