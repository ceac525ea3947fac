// Dashboards: fetch, save (with the 10.x overwrite and folder rules), delete.
#include <ctime>

#include "grafana.h"
#include "json_out.h"
#include "text_util.h"

namespace standin {

namespace {

// Fetches, saves and deletes dashboards held in GrafanaState by uid, with two side indexes: id to
// uid, and folder plus slug to uid. A save resolves the folder and the existing dashboard, checks
// version and title, then hands a record to StoreDashboard, which renders the whole fetch answer
// once and replaces the old entry. Fetching only passes on that prepared text. The map and both
// indexes must change together, so removal goes through Unindex before the record is erased.
Answer BadRequestData() { return JsonAnswer(400, json::MessageBody("bad request data")); }

// For values spliced in as ready JSON, as in StoreDashboard: a uid needs quotes and escapes there,
// while an id goes in as bare digits.
std::string Quoted(std::string_view text) {
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

std::vector<std::string> TagsOf(const json::Tree& t, std::uint32_t root) {
  // All or nothing, as a string-array read of the document does.
  std::vector<std::string> tags;
  const std::uint32_t node = json::FindMember(t, root, "tags");
  if (node == json::kNone || t.nodes[node].kind != json::Kind::Array) return tags;
  for (std::uint32_t c : json::Children(t, node)) {
    // One entry of another kind empties the result: ["a", 1] gives no tags rather than just "a".
    if (t.nodes[c].kind != json::Kind::String) return {};
    tags.emplace_back(t.nodes[c].text);
  }
  return tags;
}

// Runs when a dashboard is saved, and its text is kept inside the stored answer. The record's
// slug, dates and version must therefore be set before the call. Without a folder, or with one
// that is not found, the dashboard is shown under General with folder id 0.
std::string RenderMeta(const GrafanaState& st, const DashboardRec& d) {
  const FolderRec* folder = d.folderUid.empty() ? nullptr : FindFolder(st, d.folderUid);
  json::Writer w;
  w.Open()
      .Key("isStarred").Bool(false)
      .Key("type").Str("db")
      .Key("canSave").Bool(true)
      .Key("canEdit").Bool(true)
      .Key("canAdmin").Bool(true)
      .Key("canStar").Bool(true)
      .Key("canDelete").Bool(true)
      .Key("slug").Str(d.slug)
      .Key("url").Str(DashboardUrl(d.uid, d.slug))
      .Key("expires").Str("0001-01-01T00:00:00Z")
      .Key("created").Str(d.created)
      .Key("updated").Str(d.updated)
      .Key("updatedBy").Str(st.options.user)
      .Key("createdBy").Str(st.options.user)
      .Key("version").Int(d.version)
      .Key("hasAcl").Bool(false)
      .Key("isFolder").Bool(false)
      .Key("folderId").Int(folder ? folder->id : 0)
      .Key("folderUid").Str(folder ? folder->uid : "")
      .Key("folderTitle").Str(folder ? folder->title : "General")
      .Key("folderUrl").Str(folder ? FolderUrl(*folder) : "")
      .Key("provisioned").Bool(false)
      .Key("provisionedExternalId").Str("");
  w.Key("annotationsPermissions").Open();
  for (const char* scope : {"dashboard", "organization"}) {
    w.Key(scope).Open().Key("canAdd").Bool(true).Key("canEdit").Bool(true).Key("canDelete").Bool(true).Close();
  }
  w.Close();
  w.Key("publicDashboardAccessToken").Str("").Key("publicDashboardUid").Str("").Key("publicDashboardEnabled").Bool(false);
  w.Close();
  return w.Take();
}

// Folders and dashboards share one space of uids, so a draw must be free in both maps. The bound
// keeps the loop finite; after 1000 taken draws the uid is built from the id counter.
std::string NewDashboardUid(GrafanaState& st) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string uid = NewUid(st.rng);
    if (!st.dashboards.count(uid) && !st.folders.count(uid)) return uid;
  }
  return "standin" + std::to_string(st.nextId);
}

// Reads the record, so it must run before the record is erased from st.dashboards, which is left
// to the caller. The slug entry goes only if it still names this dashboard; otherwise it belongs
// to another one and must stay.
void Unindex(GrafanaState& st, const DashboardRec& d) {
  const auto it = st.dashboardUidBySlug.find(SlugKey(d.folderUid, d.slug));
  if (it != st.dashboardUidBySlug.end() && it->second == d.uid) st.dashboardUidBySlug.erase(it);
  st.dashboardUidById.erase(d.id);
}

const FolderRec* FolderById(const GrafanaState& st, std::int64_t id) {
  const auto it = st.folderUidById.find(id);
  return it == st.folderUidById.end() ? nullptr : FindFolder(st, it->second);
}

// Goes from id to uid to record, and gives null if either step finds nothing. The pointer leads
// into st.dashboards, so it must not be used after that entry is erased.
const DashboardRec* DashboardById(const GrafanaState& st, std::int64_t id) {
  const auto it = st.dashboardUidById.find(id);
  if (it == st.dashboardUidById.end()) return nullptr;
  const auto d = st.dashboards.find(it->second);
  return d == st.dashboards.end() ? nullptr : &d->second;
}

Answer TypeMismatch() {
  return JsonAnswer(400, json::MessageStatusBody("Dashboard cannot be changed to a folder", "type-mismatch"));
}

}  // namespace

// The newline keeps the two parts apart: without it, folder "ab" with slug "c" and folder "a" with
// slug "bc" would share a key. The root level is the empty folder uid.
std::string SlugKey(std::string_view folderUid, std::string_view slug) {
  std::string key(folderUid);
  key.push_back('\n');
  key += slug;
  return key;
}

std::string DashboardUrl(std::string_view uid, std::string_view slug) {
  return "/d/" + std::string(uid) + "/" + std::string(slug);
}

// The caller sets id, uid, title, folder, version and dates; slug, tags and the answer text are
// worked out here. No clash is checked, as PostDashboardHandler has done that before the call.
const DashboardRec& StoreDashboard(GrafanaState& st, DashboardRec rec, const json::Tree& tree, std::uint32_t root) {
  // Must come before RenderMeta, which writes the slug and the URL made from it.
  rec.slug = Slugify(rec.title);
  rec.tags = TagsOf(tree, root);
  const std::string meta = RenderMeta(st, rec);
  std::string answer;
  // A rough guess to save regrowth: with 10 nodes it reserves 64 + 160 bytes beyond the meta text.
  answer.reserve(64 + meta.size() + (tree.nodes.empty() ? 0 : tree.nodes.size() * 16));
  answer += "{\"dashboard\":";
  // The record's own id, uid and version are passed along, so that the answer shows what was
  // stored rather than what the client sent.
  json::AppendSortedWith(answer, tree, root,
                         {{"id", std::to_string(rec.id)}, {"uid", Quoted(rec.uid)}, {"version", std::to_string(rec.version)}});
  answer += ",\"meta\":";
  answer += meta;
  answer += "}";
  // With 800 bytes of text, a capacity above 900 asks for a shrink.
  if (answer.capacity() > answer.size() + answer.size() / 8) answer.shrink_to_fit();  // memory ~ content
  // A later save puts a new string in place instead of changing this one, so an Answer that still
  // holds the pointer keeps its full body.
  rec.answer = std::make_shared<const std::string>(std::move(answer));

  // Looks up by id, so the old entry is found even if the uid differs. Dropping its slug entry
  // frees the former title after a rename. The uid is copied first because old points into the
  // record that the erase destroys.
  if (const DashboardRec* old = DashboardById(st, rec.id)) {
    const std::string oldUid = old->uid;
    Unindex(st, *old);
    st.dashboards.erase(oldUid);
  }
  // Index entries are written only after Unindex, which would otherwise remove the new ones when
  // id and slug are unchanged.
  st.dashboardUidById[rec.id] = rec.uid;
  st.dashboardUidBySlug[SlugKey(rec.folderUid, rec.slug)] = rec.uid;
  const std::string uid = rec.uid;
  DashboardRec& stored = st.dashboards[uid];
  stored = std::move(rec);
  return stored;
}

Answer GetDashboardHandler(const GrafanaState& st, const std::string& uid) {
  const auto it = st.dashboards.find(uid);
  if (it == st.dashboards.end()) return JsonAnswer(404, json::MessageBody("Dashboard not found"));
  Answer a;
  // Shares the stored text instead of copying it.
  a.sharedBody = it->second.answer;
  return a;
}

Answer DeleteDashboardHandler(GrafanaState& st, const std::string& uid) {
  const auto it = st.dashboards.find(uid);
  if (it == st.dashboards.end()) return JsonAnswer(404, json::MessageBody("Dashboard not found"));
  const DashboardRec& d = it->second;
  json::Writer w;
  // The answer and Unindex both read d, which refers into the map, so both come before the erase.
  w.Open().Key("id").Int(d.id).Key("message").Str("Dashboard " + d.title + " deleted").Key("title").Str(d.title).Close();
  Unindex(st, d);
  st.dashboards.erase(it);
  return JsonAnswer(200, w.Take());
}

Answer PostDashboardHandler(GrafanaState& st, const Request& req) {
  json::Tree tree;
  std::string error;
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0)) return BadRequestData();
  std::string folderUid;
  std::int64_t folderId = 0;
  bool overwrite = false;
  std::string message;
  if (json::GetString(tree, 0, "folderUid", folderUid) == json::Got::Wrong ||
      json::GetInt(tree, 0, "folderId", folderId) == json::Got::Wrong ||
      json::GetBool(tree, 0, "overwrite", overwrite) == json::Got::Wrong ||
      json::GetString(tree, 0, "message", message) == json::Got::Wrong) {
    return BadRequestData();
  }

  // The dashboard document is read loosely: a member of another kind counts as absent.
  const std::uint32_t dash = json::FindMemberFold(tree, 0, "dashboard");
  // Gives null for a missing member and for one of another kind, so a numeric title ends up as an
  // empty one and is refused below.
  const auto member = [&](std::string_view name, json::Kind kind) -> const json::Node* {
    const std::uint32_t n = json::FindMember(tree, dash, name);
    return n != json::kNone && tree.nodes[n].kind == kind ? &tree.nodes[n] : nullptr;
  };
  const json::Node* titleNode = member("title", json::Kind::String);
  const json::Node* idNode = member("id", json::Kind::Number);
  const json::Node* uidNode = member("uid", json::Kind::String);
  const json::Node* versionNode = member("version", json::Kind::Number);
  const std::string title = titleNode ? std::string(titleNode->text) : std::string();
  const std::int64_t id = idNode ? static_cast<std::int64_t>(json::LiteralToDouble(idNode->text)) : 0;
  std::string uid = uidNode ? std::string(uidNode->text) : std::string();
  std::int64_t version =
      versionNode && (idNode || uidNode) ? static_cast<std::int64_t>(json::LiteralToDouble(versionNode->text)) : 0;

  const FolderRec* folder = nullptr;
  // folderUid wins if both are given. An unknown uid answers 400 but an unknown folderId 404; with
  // neither, the dashboard goes to the root level.
  if (!folderUid.empty()) {
    folder = FindFolder(st, folderUid);
    if (folder == nullptr) return JsonAnswer(400, json::MessageBody("Folder not found"));
  } else if (folderId != 0) {
    folder = FolderById(st, folderId);
    if (folder == nullptr) return JsonAnswer(404, json::MessageBody("Folder not found"));
  }
  const std::string targetFolder = folder ? folder->uid : std::string();

  if (title.empty()) return JsonAnswer(400, json::MessageStatusBody("Dashboard title cannot be empty", "empty-name"));
  if (!uid.empty() && !IsShortUid(uid)) return JsonAnswer(400, json::MessageBody("uid contains illegal characters"));
  if (uid.size() > 40) return JsonAnswer(400, json::MessageBody("uid too long, max 40 characters"));

  // An existing dashboard named by uid or id is updated, if its version matches.
  const DashboardRec* byUid = nullptr;
  const DashboardRec* byId = nullptr;
  if (!uid.empty()) {
    if (FindFolder(st, uid)) return TypeMismatch();
    const auto it = st.dashboards.find(uid);
    if (it != st.dashboards.end()) byUid = &it->second;
  }
  // An id of 0 or less counts as not given. A positive one must exist already, since clients
  // cannot choose ids for new dashboards. Folders draw from the same nextId counter, so an id that
  // is not a dashboard's may be a folder's.
  if (id > 0) {
    byId = DashboardById(st, id);
    if (byId == nullptr) {
      if (FolderById(st, id)) return TypeMismatch();
      return JsonAnswer(404, json::MessageBody("Dashboard not found"));
    }
    if (uid.empty()) uid = byId->uid;
  }
  // Sending the id of one dashboard with the uid of another is ambiguous, and overwrite does not
  // settle it.
  if (byId && byUid && byId != byUid) {
    return JsonAnswer(400, json::MessageBody("A dashboard with the same uid already exists"));
  }
  std::int64_t targetId = 0;
  if (const DashboardRec* existing = byId ? byId : byUid) {
    targetId = existing->id;
    // The stored uid is kept, even if the id was sent with a different, unused uid.
    uid = existing->uid;
    // With version 5 stored and 4 sent, the save is refused; with overwrite it goes on from 5 and
    // stores 6. A version that was not sent reads as 0 and so does not match 5 either.
    if (version != existing->version) {
      if (!overwrite) {
        return JsonAnswer(412, json::MessageStatusBody("The dashboard has been changed by someone else", "version-mismatch"));
      }
      version = existing->version;
    }
  }

  // Titles: never a folder's, and unique (by slug) within the target folder.
  const std::string slug = Slugify(title);
  // Checks the folders wherever the dashboard is going, and overwrite does not lift this rule.
  for (const auto& [fuid, f] : st.folders) {
    if (f.slug == slug) {
      return JsonAnswer(400, json::MessageStatusBody("Dashboard name cannot be the same as folder", "name-match"));
    }
  }
  const auto same = st.dashboardUidBySlug.find(SlugKey(targetFolder, slug));
  if (same != st.dashboardUidBySlug.end()) {
    const DashboardRec& other = st.dashboards.at(same->second);
    // Finding the dashboard's own entry is no clash, as when it is saved again under the same
    // title. With overwrite, the save moves to the other dashboard and takes over its id, uid and
    // version.
    if (other.id != targetId) {
      if (!overwrite) {
        return JsonAnswer(412, json::MessageStatusBody("A dashboard with the same name in the folder already exists",
                                                       "name-exists"));
      }
      targetId = other.id;
      uid = other.uid;
      version = other.version;
    }
  }

  const std::string now = FormatRfc3339(std::time(nullptr));
  DashboardRec rec;
  rec.title = title;
  rec.folderUid = targetFolder;
  rec.updated = now;
  // A targetId of 0 means nothing matched, so this is a new dashboard.
  if (targetId == 0) {
    rec.id = st.nextId++;
    rec.uid = uid.empty() ? NewDashboardUid(st) : uid;
    rec.version = 1;
    rec.created = now;
  } else {
    rec.id = targetId;
    rec.uid = uid;
    rec.version = version + 1;
    // Read now, because StoreDashboard erases the old record.
    rec.created = st.dashboards.at(uid).created;
  }
  const DashboardRec& saved = StoreDashboard(st, std::move(rec), tree, dash);

  json::Writer w;
  w.Open()
      .Key("id").Int(saved.id)
      .Key("slug").Str(saved.slug)
      .Key("status").Str("success")
      .Key("uid").Str(saved.uid)
      .Key("url").Str(DashboardUrl(saved.uid, saved.slug))
      .Key("version").Int(saved.version)
      .Close();
  return JsonAnswer(200, w.Take());
}

}  // namespace standin
