// folder.grafana.app: list (every depth, flat), get, create, update (also a
// move, by the parent annotation) and delete folders, over the same store
// as /api/folders.
#include <algorithm>
#include <ctime>

#include "apis.h"
#include "formats.h"

namespace standin::apis {

namespace {

// Serves the folder resource over the folders map of the shared state. Folders picks the operation
// from the method and from whether a name was given; writes pass through ReadWritten first, then
// Create or Update run their checks, and the store changes only once all of them have passed. A
// folder's parent travels as the folder annotation of its metadata, so moving one is an ordinary
// update. PUT on an unknown name creates the folder.
constexpr std::string_view kResource = "folders";
constexpr std::size_t kMaxAncestors = 4;  // five levels in all

Details DetailsOf(std::string_view name) { return Details{name, kFolderGroup, kResource, {}}; }

// Folders keep no stored version: the requested one is used both for the object and for its
// managedFields entry.
std::string Render(const GrafanaState& st, const FolderRec& f, std::string_view version) {
  json::Writer w;
  const std::string apiVersion = std::string(kFolderGroup) + "/" + std::string(version);
  w.beginObject().key("kind").string("Folder").key("apiVersion").string(apiVersion);
  WriteMetadata(w, st, Meta{f.uid, &f.app, f.id, f.parentUid, f.created, f.updated, apiVersion});
  w.key("spec").beginObject().key("title").string(f.title).endObject();
  w.key("status").beginObject().endObject().endObject();
  return w.take();
}

// A title that is not a string counts as missing. Needs written.spec to be set, so ReadWritten
// must have accepted the body first.
std::optional<Answer> CheckTitle(const Written& written, std::string& title) {
  const json::Value* t = written.spec->find("title");
  title = t != nullptr && t->kind() == json::Value::Kind::String ? t->text() : std::string();
  if (title.empty()) return BadRequest("folder title cannot be empty");
  return std::nullopt;
}

// The parent a folder may be put under: it exists, is not the folder or
// below it, and leaves the folder within five levels.
std::optional<Answer> CheckParent(const GrafanaState& st, const std::string& parentUid,
                                  const std::string& uid) {
  // No parent means the top level, where there is neither a loop nor a depth to check.
  if (parentUid.empty()) return std::nullopt;
  const FolderRec* parent = FindFolder(st, parentUid);
  if (parent == nullptr) return NotFound(DetailsOf(parentUid));
  const std::vector<const FolderRec*> above = Ancestors(st, *parent);
  // If a holds b and b holds c, moving a under c finds a among the ancestors of c and is refused.
  // Without this the parent chain would become a ring with no top.
  const bool loops =
      parentUid == uid ||
      std::any_of(above.begin(), above.end(), [&](const FolderRec* f) { return f->uid == uid; });
  if (loops) return BadRequest("a folder cannot be moved under itself or one of its subfolders");
  // Counts the folders above the parent: with three, the parent is on level four and the new child
  // on level five, the last one allowed.
  if (above.size() >= kMaxAncestors) return BadRequest("Maximum nested folder depth reached");
  return std::nullopt;
}

// Also reached from Update for a name that is not stored yet. Every check comes before AddFolder,
// so a refused request leaves no folder behind.
Answer Create(GrafanaState& st, const Written& written, std::string name,
              std::string_view version) {
  std::string title;
  if (auto refused = CheckTitle(written, title)) return std::move(*refused);
  if (name.empty() && !written.generateName.empty())
    name = written.generateName + RandomAlnum(st.rng, 5);
  // Generated names are checked like sent ones: a generateName of 36 characters grows to 41 with
  // its suffix and is refused.
  if (name.empty() || !IsShortUid(name) || name.size() > 40)
    return Failure(
        422, "Invalid",
        "Folder.folder.grafana.app \"" + name + "\" is invalid: metadata.name: Invalid value");
  // Folders and dashboards share one space of uids, so a dashboard of this name blocks the folder
  // too.
  if (FindFolder(st, name) != nullptr || st.dashboards.count(name) > 0) {
    const Details d = DetailsOf(name);
    return Failure(409, "AlreadyExists",
                   "folders.folder.grafana.app \"" + name + "\" already exists", &d);
  }
  if (auto refused = CheckParent(st, written.folder, name)) return std::move(*refused);
  FolderRec& f = AddFolder(st, name, title, FormatRfc3339(std::time(nullptr)), written.folder);
  // The permissions set at creation depend on whether the folder has a parent as well as on the
  // generation.
  f.permissions = CreatedFolderPermissions(st.options.generation, !written.folder.empty());
  return JsonAnswer(201, Render(st, f, version));
}

Answer Update(GrafanaState& st, const Written& written, const std::string& name,
              std::string_view version) {
  const auto it = st.folders.find(name);
  if (it == st.folders.end()) {
    // With nothing stored there is no resourceVersion to compare, so only the name rule of
    // CheckUpdate is applied here.
    if (!written.name.empty() && written.name != name)
      return BadRequest("the name of the object (" + written.name +
                        ") does not match the name on the URL (" + name + ")");
    return Create(st, written, name, version);
  }
  FolderRec& f = it->second;
  if (auto refused = CheckUpdate(written, name, f.app, DetailsOf(name))) return std::move(*refused);
  std::string title;
  if (auto refused = CheckTitle(written, title)) return std::move(*refused);
  // The update replaces the object in full: a body without the folder annotation has an empty
  // parent here and moves the folder to the top level.
  if (auto refused = CheckParent(st, written.folder, name)) return std::move(*refused);
  f.title = title;
  f.slug = Slugify(title);
  f.parentUid = written.folder;
  f.updated = FormatRfc3339(std::time(nullptr));
  ++f.version;
  StampFolderWrite(st, f);
  return JsonAnswer(200, Render(st, f, version));
}

// A folder that holds dashboards or folders is not deleted.
Answer Delete(GrafanaState& st, const std::string& name, std::string_view version) {
  const auto it = st.folders.find(name);
  if (it == st.folders.end()) return NotFound(DetailsOf(name));
  // Looking at direct children is enough, since anything deeper hangs from one of them.
  const bool holdsFolders = std::any_of(st.folders.begin(), st.folders.end(),
                                        [&](const auto& f) { return f.second.parentUid == name; });
  const bool holdsDashboards =
      std::any_of(st.dashboards.begin(), st.dashboards.end(),
                  [&](const auto& d) { return d.second.folderUid == name; });
  if (holdsFolders || holdsDashboards)
    return BadRequest("folder is not empty: it holds dashboards or folders");
  // The answer shows the folder as it was, so it is rendered before the erase destroys the record.
  // The id index goes first for the same reason: it needs the record's id.
  Answer answer = JsonAnswer(200, Render(st, it->second, version));
  st.folderUidById.erase(it->second.id);
  st.folders.erase(it);
  return answer;
}

}  // namespace

// Both GET and HEAD read. Method and name must fit together: POST goes to the collection, PUT and
// DELETE to a named folder, and other combinations end in the 405.
Answer Folders(GrafanaState& st, const Request& req, std::string_view version,
               const std::string& name) {
  const bool get = req.method == "GET" || req.method == "HEAD";
  const std::string apiVersion = std::string(kFolderGroup) + "/" + std::string(version);
  if (name.empty() && get) {
    std::vector<std::string> names;
    names.reserve(st.folders.size());
    for (const auto& [uid, f] : st.folders) names.push_back(uid);  // a sorted map
    return List(st, req, "FolderList", apiVersion, names,
                [&](const std::string& uid) { return Render(st, st.folders.at(uid), version); });
  }
  if (!name.empty() && get) {
    const FolderRec* f = FindFolder(st, name);
    return f ? JsonAnswer(200, Render(st, *f, version)) : NotFound(DetailsOf(name));
  }
  if (!name.empty() && req.method == "DELETE") return Delete(st, name, version);
  const bool create = name.empty() && req.method == "POST";
  if (create || (!name.empty() && req.method == "PUT")) {
    Written written;
    if (auto refused = ReadWritten(req.body, "Folder", apiVersion, written))
      return std::move(*refused);
    if (!create) return Update(st, written, name, version);
    // Checked only for POST; on PUT a sent resourceVersion is what CheckUpdate compares.
    if (!written.resourceVersion.empty())
      return BadRequest("resourceVersion should not be set on objects to be created");
    return Create(st, written, written.name, version);
  }
  return Failure(405, "MethodNotAllowed",
                 "the server does not allow this method on the requested resource");
}

}  // namespace standin::apis
