// Dashboards: fetch, save (with the overwrite and folder rules of the
// release played), delete.
#include <ctime>
#include <optional>

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Keeps the dashboards of the shared state and serves the classic fetch, save and delete calls. A
// save goes from ReadSaveRequest through ResolveFolder, MatchExisting and CheckTitle, which
// together fill a SaveTarget, to Save and StoreDashboard. StoreDashboard renders the complete
// fetch answer once, so that a fetch only hands out shared text. It and RemoveDashboard keep the
// dashboards map in step with the indexes by id and by slug; code that changes the map without
// them would leave stale entries.
Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

// The member `name` of a dashboard document when it is of `kind`, as the
// server's loose reading of the document sees it (last one of that name).
const json::Value* Member(const json::Value& doc, std::string_view name, json::Value::Kind kind) {
  if (!doc.isObject()) return nullptr;
  const json::Value* found = nullptr;
  // The kind is tested after the search, so the last duplicate decides alone: with a title "a"
  // followed by a title 5, the title counts as absent.
  for (const json::Member& m : doc.members()) {
    if (m.first == name) found = &m.second;
  }
  return found != nullptr && found->kind() == kind ? found : nullptr;
}

std::vector<std::string> TagsOf(const json::Value& doc) {
  // All or nothing, as a string-array read of the document does.
  std::vector<std::string> tags;
  const json::Value* list = Member(doc, "tags", json::Value::Kind::Array);
  if (list == nullptr) return tags;
  for (const json::Value& tag : list->items()) {
    // One element of another kind empties the whole list: ["a", 1] gives no tags, not just "a".
    if (tag.kind() != json::Value::Kind::String) return {};
    tags.push_back(tag.text());
  }
  return tags;
}

// Builds the meta half of a fetch answer. It reads the record's slug, so the slug must be set
// before the call. Permissions are constants, and both authors are the configured user.
std::string RenderMeta(const GrafanaState& st, const DashboardRec& d) {
  // A folder that is not found is shown like none at all: id 0, an empty uid and the title
  // General.
  const FolderRec* folder = d.folderUid.empty() ? nullptr : FindFolder(st, d.folderUid);
  json::Writer w;
  w.beginObject()
      .key("isStarred")
      .boolean(false)
      .key("type")
      .string("db")
      .key("canSave")
      .boolean(true)
      .key("canEdit")
      .boolean(true)
      .key("canAdmin")
      .boolean(true)
      .key("canStar")
      .boolean(true)
      .key("canDelete")
      .boolean(true)
      .key("slug")
      .string(d.slug)
      .key("url")
      .string(DashboardUrl(d.uid, d.slug))
      .key("expires")
      .string("0001-01-01T00:00:00Z")
      .key("created")
      .string(d.created)
      .key("updated")
      .string(d.updated)
      .key("updatedBy")
      .string(st.options.user)
      .key("createdBy")
      .string(st.options.user)
      .key("version")
      .integer(d.version)
      .key("hasAcl")
      .boolean(false)
      .key("isFolder")
      .boolean(false)
      .key("folderId")
      .integer(folder ? folder->id : 0)
      .key("folderUid")
      .string(folder ? folder->uid : "")
      .key("folderTitle")
      .string(folder ? folder->title : "General")
      .key("folderUrl")
      .string(folder ? FolderUrl(*folder) : "")
      .key("provisioned")
      .boolean(false)
      .key("provisionedExternalId")
      .string("");
  w.key("annotationsPermissions").beginObject();
  for (const char* scope : {"dashboard", "organization"}) {
    w.key(scope)
        .beginObject()
        .key("canAdd")
        .boolean(true)
        .key("canEdit")
        .boolean(true)
        .key("canDelete")
        .boolean(true)
        .endObject();
  }
  w.endObject();
  w.key("publicDashboardAccessToken")
      .string("")
      .key("publicDashboardUid")
      .string("")
      .key("publicDashboardEnabled")
      .boolean(false);
  w.endObject();
  return w.take();
}

std::string NewDashboardUid(GrafanaState& st) {
  // Tries again when the uid is taken by a dashboard or by a folder, since the two share one space
  // of uids.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string uid = NewUid(st.rng);
    if (!st.dashboards.count(uid) && !st.folders.count(uid)) return uid;
  }
  return "standin" + std::to_string(st.nextId);
}

// Drops the index entries of a record that is about to leave the map. It works from the record's
// current folder, slug and id, so call it while the record is still intact.
void Unindex(GrafanaState& st, const DashboardRec& d) {
  const auto it = st.dashboardUidBySlug.find(SlugKey(d.folderUid, d.slug));
  // Where titles may repeat, two dashboards can share a slug key and the one saved last owns it.
  // Removing the earlier one must leave that entry alone, hence the comparison of uids.
  if (it != st.dashboardUidBySlug.end() && it->second == d.uid) st.dashboardUidBySlug.erase(it);
  st.dashboardUidById.erase(d.id);
}

// Goes from id to uid through the index and then to the record; null when either step finds
// nothing.
const FolderRec* FolderById(const GrafanaState& st, std::int64_t id) {
  const auto it = st.folderUidById.find(id);
  return it == st.folderUidById.end() ? nullptr : FindFolder(st, it->second);
}

const DashboardRec* DashboardById(const GrafanaState& st, std::int64_t id) {
  const auto it = st.dashboardUidById.find(id);
  if (it == st.dashboardUidById.end()) return nullptr;
  const auto d = st.dashboards.find(it->second);
  return d == st.dashboards.end() ? nullptr : &d->second;
}

// Given when the uid or the id of a save belongs to a folder.
Answer TypeMismatch() {
  return JsonAnswer(400,
                    MessageStatusBody("Dashboard cannot be changed to a folder", "type-mismatch"));
}

}  // namespace

// Fixed by the record's id, so that the same seed gives the same ids on
// every run (and the shared random stream is left alone).
std::string InternalUid(std::int64_t id) {
  Rng rng = StreamRng(0xa990b, static_cast<std::uint64_t>(id));
  return RandomAlnum(rng, 40);
}

// The newline keeps the two parts apart: without it, folder "a" with slug "bc" and folder "ab"
// with slug "c" would share a key. Dashboards in no folder have a key that starts with the
// newline.
std::string SlugKey(std::string_view folderUid, std::string_view slug) {
  std::string key(folderUid);
  key.push_back('\n');
  key += slug;
  return key;
}

std::string DashboardUrl(std::string_view uid, std::string_view slug) {
  return "/d/" + std::string(uid) + "/" + std::string(slug);
}

// Stores a new or changed dashboard. The caller fills id, uid, title, folder, version and times;
// slug, tags, answer text and the AppObject values are worked out here. An id already in the index
// means a replacement.
const DashboardRec& StoreDashboard(GrafanaState& st, DashboardRec rec, const json::Value& doc) {
  // Comes first, because both the meta text and the slug index below use it.
  rec.slug = Slugify(rec.title);
  rec.tags = TagsOf(doc);
  // The replacement members are inserted as ready JSON text, so the uid needs its quotes and
  // escapes, while the two numbers can go in as they are.
  std::string quotedUid;
  json::AppendQuoted(quotedUid, rec.uid);
  std::string text;
  // The stored document shows the id, uid and version the store settled on, whatever the request
  // carried.
  AppendGoWith(text, doc,
               {{"id", std::to_string(rec.id)},
                {"uid", quotedUid},
                {"version", std::to_string(rec.version)}});
  // Escaped piece by piece: both are whole JSON values, so this is what
  // escaping the whole answer gives.
  UseGoEscapes(text);
  std::string meta = RenderMeta(st, rec);
  UseGoEscapes(meta);
  std::string answer = "{\"dashboard\":";
  // The offsets are measured on escaped text: escaping after this point could change lengths, and
  // DashboardText would cut in the wrong place. The opening is 13 characters long, so textStart is
  // 13.
  rec.textStart = answer.size();
  rec.textSize = text.size();
  answer += text;
  answer += ",\"meta\":";
  answer += meta;
  answer += "}";
  // Shrinks only when more than an eighth is spare: for 8000 characters a capacity of 9000 stays
  // and 9001 is cut, which spares a copy when little would be gained.
  if (answer.capacity() > answer.size() + answer.size() / 8)
    answer.shrink_to_fit();  // memory ~ content
  // A new string is made for each save and never changed afterwards, so answers already handed out
  // keep their text. ClassicSpec also compares this pointer to tell whether its cached spec is out
  // of date.
  rec.answer = std::make_shared<const std::string>(std::move(answer));

  // One counter serves the whole state, so each save gets a higher resourceVersion than the save
  // before it, whichever dashboard it concerns.
  rec.app.resourceVersion = ++st.resourceVersion;
  if (const DashboardRec* old = DashboardById(st, rec.id)) {
    // The internal uid stays with the dashboard for life, while generation rises by one with each
    // save.
    rec.app.internalUid = old->app.internalUid;
    rec.app.generation = old->app.generation + 1;
    // A copy, because old->uid lives inside the element being erased. Unindex has to run before
    // the erase too, as it reads the old folder and slug.
    const std::string oldUid = old->uid;
    Unindex(st, *old);
    st.dashboards.erase(oldUid);
  } else {
    rec.app.internalUid = InternalUid(rec.id);
    rec.app.generation = 1;
  }
  // Written after the old entries are gone; the other way round, Unindex would remove the new ones
  // whenever folder and title are unchanged.
  st.dashboardUidById[rec.id] = rec.uid;
  st.dashboardUidBySlug[SlugKey(rec.folderUid, rec.slug)] = rec.uid;
  const std::string uid = rec.uid;
  DashboardRec& stored = st.dashboards[uid];
  stored = std::move(rec);
  return stored;
}

// A view into the shared answer, without the meta half. It needs a record that StoreDashboard has
// filled, and it dangles once that answer is released.
std::string_view DashboardText(const DashboardRec& rec) {
  return std::string_view(*rec.answer).substr(rec.textStart, rec.textSize);
}

// An unknown uid is ignored. References to the record are dead afterwards, so callers build their
// reply first.
void RemoveDashboard(GrafanaState& st, const std::string& uid) {
  const auto it = st.dashboards.find(uid);
  if (it == st.dashboards.end()) return;
  Unindex(st, it->second);
  st.dashboards.erase(it);
}

Answer GetDashboardHandler(const GrafanaState& st, const std::string& uid) {
  const auto it = st.dashboards.find(uid);
  if (it == st.dashboards.end()) return JsonAnswer(404, MessageBody("Dashboard not found"));
  // 12.x refuses to show a v2 dashboard in the classic form; 13.x shows the
  // v1 rendition kept with it.
  const DashboardRec& d = it->second;
  if (d.v2Spec && !st.options.generation.classicReadsDownConvert()) {
    return JsonAnswer(
        406, MessageBody("dashboard api version not supported, use /apis/dashboard.grafana.app/" +
                         d.storedVersion + "/namespaces/default/dashboards/" + d.uid + " instead"));
  }
  Answer a;
  // Shares the text made at save time instead of copying it.
  a.sharedBody = it->second.answer;
  return a;
}

Answer DeleteDashboardHandler(GrafanaState& st, const std::string& uid) {
  const auto it = st.dashboards.find(uid);
  if (it == st.dashboards.end()) return JsonAnswer(404, MessageBody("Dashboard not found"));
  const DashboardRec& d = it->second;
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(d.id)
      .key("message")
      .string("Dashboard " + d.title + " deleted")
      .key("title")
      .string(d.title)
      .endObject();
  // Comes after the reply is written, since d refers to the record that is destroyed here.
  RemoveDashboard(st, uid);
  return JsonAnswer(200, w.take());
}

namespace {

// A save request as the server reads it: the body's fields strictly, the
// dashboard document loosely (a member of another kind counts as absent).
struct SaveRequest {
  std::string folderUid;
  std::int64_t folderId = 0;
  // Lets a save pass over a version mismatch and, where titles are unique, take the place of the
  // dashboard with the same title.
  bool overwrite = false;
  json::Value body;
  const json::Value* dashboard = nullptr;  // within body
  std::string title;
  // 0 when the document has no numeric id; MatchExisting looks up positive ids only.
  std::int64_t id = 0;
  std::string uid;
  std::int64_t version = 0;
};

// Where a save lands: `id` 0 makes a new dashboard.
struct SaveTarget {
  std::string folderUid;
  std::int64_t id = 0;
  // Empty asks Save to make up a uid; it is used as given for a new dashboard.
  std::string uid;
  // The version now stored when a dashboard is replaced; Save writes the next one.
  std::int64_t version = 0;
};

// Returns false for a body that is not an object or has a field the record reader refuses, which
// the caller answers with a 400. On success out.dashboard points at a value inside out.body or at
// the static below, never at null.
bool ReadSaveRequest(std::string_view text, SaveRequest& out) {
  json::ParseResult doc = json::ParseOrdered(text);
  if (!doc.ok() || !doc.value.isObject()) return false;
  out.body = std::move(doc.value);
  // Read along with the other fields and then dropped; nothing keeps it.
  std::string message;
  json::RecordReader r;
  r.object(out.body,
           {TextField(r, "folderUid", out.folderUid),
            IntField(r, "folderId", out.folderId),
            BoolField(r, "overwrite", out.overwrite),
            TextField(r, "message", message),
            {"dashboard", [&](const json::Value& v) { out.dashboard = &v; }}},
           "dashboard command");
  if (!r.ok()) return false;
  // Static, because out.dashboard still points at it after the return. Member finds nothing in it,
  // so the title is empty and PostDashboardHandler answers with empty-name.
  static const json::Value kAbsent;
  if (out.dashboard == nullptr) out.dashboard = &kAbsent;  // saved as an empty document
  const json::Value* title = Member(*out.dashboard, "title", json::Value::Kind::String);
  const json::Value* id = Member(*out.dashboard, "id", json::Value::Kind::Number);
  const json::Value* uid = Member(*out.dashboard, "uid", json::Value::Kind::String);
  const json::Value* version = Member(*out.dashboard, "version", json::Value::Kind::Number);
  out.title = title ? title->text() : std::string();
  out.id = id ? LiteralToInt(id->text()) : 0;
  out.uid = uid ? uid->text() : std::string();
  // A version means something only together with an id or uid; a document with just a title and
  // version 3 reads as version 0.
  out.version = version && (id || uid) ? LiteralToInt(version->text()) : 0;
  return true;
}

// The folder named by uid (or by the old numeric id), "" for the General folder.
std::optional<Answer> ResolveFolder(const GrafanaState& st, const SaveRequest& req,
                                    std::string& folderUid) {
  const FolderRec* folder = nullptr;
  // The uid wins when both are sent; the numeric id is looked at only without one, and 0 there
  // means the General folder.
  if (!req.folderUid.empty()) {
    folder = FindFolder(st, req.folderUid);
    if (folder == nullptr) return UnknownFolderOfDashboard(st);
  } else if (req.folderId != 0) {
    folder = FolderById(st, req.folderId);
    if (folder == nullptr) return JsonAnswer(404, MessageBody("Folder not found"));
  }
  folderUid = folder ? folder->uid : std::string();
  return std::nullopt;
}

// An existing dashboard named by uid or id is updated, if its version matches.
std::optional<Answer> MatchExisting(const GrafanaState& st, const SaveRequest& req,
                                    SaveTarget& target) {
  target.uid = req.uid;
  target.version = req.version;
  const DashboardRec* byUid = nullptr;
  const DashboardRec* byId = nullptr;
  if (!req.uid.empty()) {
    // Checked before dashboards, so that a save can never place a dashboard under the uid of a
    // folder.
    if (FindFolder(st, req.uid)) return TypeMismatch();
    const auto it = st.dashboards.find(req.uid);
    if (it != st.dashboards.end()) byUid = &it->second;
  }
  if (req.id > 0) {
    byId = DashboardById(st, req.id);
    // An unknown id is an error, while an unknown uid without an id passes and becomes the uid of
    // a new dashboard.
    if (byId == nullptr) {
      if (FolderById(st, req.id)) return TypeMismatch();
      return JsonAnswer(404, MessageBody("Dashboard not found"));
    }
    if (target.uid.empty()) target.uid = byId->uid;
  }
  // Both were found but are different dashboards, so it is unclear which one is meant. Comparing
  // pointers is enough, as both lead into the same map.
  if (byId && byUid && byId != byUid) {
    return JsonAnswer(400, MessageBody("A dashboard with the same uid already exists"));
  }
  if (const DashboardRec* existing = byId ? byId : byUid) {
    target.id = existing->id;
    // The stored uid wins: a save that names a dashboard by id with a new, unused uid keeps the
    // old uid.
    target.uid = existing->uid;
    // With version 5 stored, a save sent with 4 gets the 412. With overwrite the target takes 5,
    // and Save then stores 6.
    if (target.version != existing->version) {
      if (!req.overwrite) {
        return JsonAnswer(412, MessageStatusBody("The dashboard has been changed by someone else",
                                                 "version-mismatch"));
      }
      target.version = existing->version;
    }
  }
  return std::nullopt;
}

// Titles up to 11.2: never a folder's, and unique (by slug) within the
// target folder unless the request overwrites the other dashboard. From
// 11.3 titles may repeat: a dashboard without uid is always a new one.
std::optional<Answer> CheckTitle(const GrafanaState& st, const SaveRequest& req,
                                 SaveTarget& target) {
  if (!st.options.generation.uniqueTitles()) return std::nullopt;
  const std::string slug = Slugify(req.title);
  // Covers every folder at any depth, not only the target one, and overwrite does not get around
  // it. Slugs are compared, so titles that differ only in ways the slug drops clash as well.
  for (const auto& [fuid, f] : st.folders) {
    if (f.slug == slug)
      return JsonAnswer(
          400, MessageStatusBody("Dashboard name cannot be the same as folder", "name-match"));
  }
  const auto same = st.dashboardUidBySlug.find(SlugKey(target.folderUid, slug));
  if (same == st.dashboardUidBySlug.end()) return std::nullopt;
  const DashboardRec& other = st.dashboards.at(same->second);
  // The match is the dashboard being saved, which is normal when its title and folder have not
  // changed.
  if (other.id == target.id) return std::nullopt;
  if (!req.overwrite) {
    return JsonAnswer(
        412, MessageStatusBody("A dashboard with the same name in the folder already exists",
                               "name-exists"));
  }
  // Overwriting redirects the save to the other dashboard, which keeps its id and uid and moves on
  // from its own version. All three must change together, because Save looks the record up by uid.
  target.id = other.id;
  target.uid = other.uid;
  target.version = other.version;
  return std::nullopt;
}

Answer Save(GrafanaState& st, const SaveRequest& req, const SaveTarget& target) {
  const std::string now = FormatRfc3339(std::time(nullptr));
  DashboardRec rec;
  rec.title = req.title;
  rec.folderUid = target.folderUid;
  rec.updated = now;
  // Id 0 takes the next free id and starts at version 1. Otherwise id and uid name a stored
  // dashboard, which the at() below depends on.
  if (target.id == 0) {
    rec.id = st.nextId++;
    rec.uid = target.uid.empty() ? NewDashboardUid(st) : target.uid;
    rec.version = 1;
    rec.created = now;
  } else {
    rec.id = target.id;
    rec.uid = target.uid;
    rec.version = target.version + 1;
    // Copied here because StoreDashboard erases the old record, and the creation time would go
    // with it.
    rec.created = st.dashboards.at(target.uid).created;
  }
  const DashboardRec& saved = StoreDashboard(st, std::move(rec), *req.dashboard);
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(saved.id)
      .key("slug")
      .string(saved.slug)
      .key("status")
      .string("success")
      .key("uid")
      .string(saved.uid)
      .key("url")
      .string(DashboardUrl(saved.uid, saved.slug))
      .key("version")
      .integer(saved.version)
      .endObject();
  return JsonAnswer(200, w.take());
}

}  // namespace

// The order of the checks decides which error a request with several faults gets. It also carries
// data: CheckTitle needs the folder from ResolveFolder and the id from MatchExisting. Nothing is
// stored before Save.
Answer PostDashboardHandler(GrafanaState& st, const Request& request) {
  SaveRequest req;
  if (!ReadSaveRequest(request.body, req)) return BadRequestData();
  SaveTarget target;
  if (auto refused = ResolveFolder(st, req, target.folderUid)) return std::move(*refused);
  if (req.title.empty())
    return JsonAnswer(400, MessageStatusBody("Dashboard title cannot be empty", "empty-name"));
  if (!req.uid.empty() && !IsShortUid(req.uid))
    return JsonAnswer(400, MessageBody("uid contains illegal characters"));
  if (req.uid.size() > 40) return JsonAnswer(400, MessageBody("uid too long, max 40 characters"));
  if (auto refused = MatchExisting(st, req, target)) return std::move(*refused);
  if (auto refused = CheckTitle(st, req, target)) return std::move(*refused);
  return Save(st, req, target);
}

}  // namespace standin
