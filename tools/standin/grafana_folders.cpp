// Folders and folder permissions.
#include <algorithm>
#include <ctime>

#include "grafana.h"
#include "json_out.h"
#include "text_util.h"

namespace standin {

namespace {

Answer FolderNotFound() { return JsonAnswer(404, json::MessageStatusBody("folder not found", "not-found")); }

std::string RenderFolder(const GrafanaState& st, const FolderRec& f) {
  json::Writer w;
  w.Open()
      .Key("id").Int(f.id)
      .Key("uid").Str(f.uid)
      .Key("title").Str(f.title)
      .Key("url").Str(FolderUrl(f))
      .Key("hasAcl").Bool(false)
      .Key("canSave").Bool(true)
      .Key("canEdit").Bool(true)
      .Key("canAdmin").Bool(true)
      .Key("createdBy").Str(st.options.user)
      .Key("created").Str(f.created)
      .Key("updatedBy").Str(st.options.user)
      .Key("updated").Str(f.updated)
      .Key("version").Int(f.version)
      .Close();
  return w.Take();
}

std::string_view PermissionName(std::int64_t p) {
  switch (p) {
    case 1: return "View";
    case 2: return "Edit";
    case 4: return "Admin";
    default: return "";
  }
}

}  // namespace

std::string FolderUrl(const FolderRec& folder) { return "/dashboards/f/" + folder.uid + "/" + folder.slug; }

const FolderRec* FindFolder(const GrafanaState& st, std::string_view uid) {
  const auto it = st.folders.find(std::string(uid));
  return it == st.folders.end() ? nullptr : &it->second;
}

FolderRec& AddFolder(GrafanaState& st, std::string uid, std::string title, std::string created) {
  FolderRec f;
  f.id = st.nextId++;
  f.uid = std::move(uid);
  f.slug = Slugify(title);
  f.title = std::move(title);
  f.created = created;
  f.updated = std::move(created);
  f.permissions = {PermissionItem{"Editor", 0, 0, 2}, PermissionItem{"Viewer", 0, 0, 1}};
  st.folderUidById[f.id] = f.uid;
  const std::string key = f.uid;
  FolderRec& stored = st.folders[key];
  stored = std::move(f);
  return stored;
}

Answer ListFoldersHandler(const GrafanaState& st) {
  std::vector<const FolderRec*> list;
  for (const auto& [uid, f] : st.folders) list.push_back(&f);
  std::sort(list.begin(), list.end(), [](const FolderRec* a, const FolderRec* b) {
    const std::string la = LowerAscii(a->title);
    const std::string lb = LowerAscii(b->title);
    return la != lb ? la < lb : a->id < b->id;
  });
  json::Writer w;
  w.OpenArray();
  for (const FolderRec* f : list) w.Open().Key("id").Int(f->id).Key("uid").Str(f->uid).Key("title").Str(f->title).Close();
  w.CloseArray();
  return JsonAnswer(200, w.Take());
}

Answer GetFolderHandler(const GrafanaState& st, const std::string& uid) {
  const FolderRec* f = FindFolder(st, uid);
  if (f == nullptr) return FolderNotFound();
  return JsonAnswer(200, RenderFolder(st, *f));
}

Answer PostFolderHandler(GrafanaState& st, const Request& req) {
  json::Tree tree;
  std::string error;
  std::string uid;
  std::string title;
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0) ||
      json::GetString(tree, 0, "uid", uid) == json::Got::Wrong ||
      json::GetString(tree, 0, "title", title) == json::Got::Wrong) {
    return JsonAnswer(400, json::MessageBody("bad request data"));
  }
  if (title.empty()) return JsonAnswer(400, json::MessageBody("folder title cannot be empty"));
  if (!uid.empty() && !IsShortUid(uid)) return JsonAnswer(400, json::MessageBody("uid contains illegal characters"));
  if (uid.size() > 40) return JsonAnswer(400, json::MessageBody("uid too long, max 40 characters"));
  if (!uid.empty() && (st.folders.count(uid) || st.dashboards.count(uid))) {
    return JsonAnswer(409, json::MessageBody("a folder/dashboard with the same uid already exists"));
  }
  // Folders live at the root: the title must not repeat a folder's or a
  // root-level dashboard's (compared by slug).
  const std::string slug = Slugify(title);
  bool taken = st.dashboardUidBySlug.count(SlugKey("", slug)) > 0;
  for (const auto& [fuid, f] : st.folders) taken = taken || f.slug == slug;
  if (taken) {
    return JsonAnswer(409, json::MessageBody("a folder or dashboard in the general folder with the same name already exists"));
  }
  if (uid.empty()) {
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
  w.OpenArray();
  for (const PermissionItem& p : f->permissions) {
    w.Open()
        .Key("folderId").Int(f->id)
        .Key("folderUid").Str(f->uid)
        .Key("created").Str(f->created)
        .Key("updated").Str(f->updated)
        .Key("userId").Int(p.userId)
        .Key("teamId").Int(p.teamId)
        .Key("role").Str(p.role)
        .Key("permission").Int(p.permission)
        .Key("permissionName").Str(PermissionName(p.permission))
        .Key("uid").Str(f->uid)
        .Key("title").Str(f->title)
        .Key("slug").Str(f->slug)
        .Key("isFolder").Bool(true)
        .Key("url").Str(FolderUrl(*f))
        .Key("inherited").Bool(false)
        .Close();
  }
  w.CloseArray();
  return JsonAnswer(200, w.Take());
}

Answer PostPermissionsHandler(GrafanaState& st, const Request& req, const std::string& uid) {
  json::Tree tree;
  std::string error;
  const Answer badData = JsonAnswer(400, json::MessageBody("bad request data"));
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0)) return badData;
  std::vector<PermissionItem> items;
  const std::uint32_t list = json::FindMemberFold(tree, 0, "items");
  if (list != json::kNone && tree.nodes[list].kind != json::Kind::Null) {
    if (tree.nodes[list].kind != json::Kind::Array) return badData;
    for (std::uint32_t c : json::Children(tree, list)) {
      if (tree.nodes[c].kind == json::Kind::Null) {
        items.emplace_back();
        continue;
      }
      if (tree.nodes[c].kind != json::Kind::Object) return badData;
      PermissionItem item;
      if (json::GetString(tree, c, "role", item.role) == json::Got::Wrong ||
          json::GetInt(tree, c, "userId", item.userId) == json::Got::Wrong ||
          json::GetInt(tree, c, "teamId", item.teamId) == json::Got::Wrong ||
          json::GetInt(tree, c, "permission", item.permission) == json::Got::Wrong) {
        return badData;
      }
      items.push_back(std::move(item));
    }
  }
  auto it = st.folders.find(uid);
  if (it == st.folders.end()) return FolderNotFound();
  for (const PermissionItem& item : items) {
    if (item.userId > 0 && item.teamId > 0) {
      return JsonAnswer(400, json::MessageBody("Permission cannot have both userId and teamId"));
    }
    if (!item.role.empty() && (item.userId > 0 || item.teamId > 0)) {
      return JsonAnswer(400, json::MessageBody("Permission cannot have both role and userId or teamId"));
    }
  }
  FolderRec& f = it->second;
  f.permissions = std::move(items);  // the list is replaced as a whole
  f.updated = FormatRfc3339(std::time(nullptr));
  json::Writer w;
  w.Open().Key("id").Int(f.id).Key("message").Str("Folder permissions updated").Key("title").Str(f.title).Close();
  return JsonAnswer(200, w.Take());
}

}  // namespace standin
