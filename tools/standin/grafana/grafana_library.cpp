// Library panels and variables: /api/library-elements.
#include <algorithm>
#include <ctime>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Answers the list, read, create, change and delete requests for library elements, which live in
// st.libraryElements. LibraryElementsHandler picks the operation by the method and by whether a
// uid came. A post or patch is read into an ElementWrite, checked step by step and only then
// stored, so a refused one leaves the stored elements as they were. Replies that show an element
// go through WriteElement, which looks up its folder and counts its connected dashboards at that
// moment.
Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

Answer ElementNotFound() {
  return JsonAnswer(404, MessageBody("library element could not be found"));
}

Answer ElementExists() {
  return JsonAnswer(400, MessageBody("library element with that name or UID already exists"));
}

// Returns a pointer into st.libraryElements, or null when no uid matches. Adding or erasing an
// element can move the others, so the pointer must not be used after either.
LibraryElementRec* FindElement(GrafanaState& st, std::string_view uid) {
  for (LibraryElementRec& e : st.libraryElements) {
    if (e.uid == uid) return &e;
  }
  return nullptr;
}

// True when `text` holds a libraryPanel object naming `uid`.
bool NamesLibraryPanel(std::string_view text, std::string_view uid) {
  // The closing quote is part of the search: uid ab gives "uid":"ab", which does not match an
  // element abc. There is no space after the colon, so only compact JSON matches.
  const std::string wanted = "\"uid\":\"" + std::string(uid) + "\"";
  for (std::size_t at = text.find("\"libraryPanel\":{"); at != std::string_view::npos;
       at = text.find("\"libraryPanel\":{", at + 1)) {
    // Only the text up to the first closing brace is searched, so the uid of the panel itself or
    // of a later object does not count. Without a brace, end is npos and substr takes the rest of
    // the text.
    const std::size_t end = text.find('}', at);
    if (text.substr(at, end - at).find(wanted) != std::string_view::npos) return true;
  }
  return false;
}

// The dashboards whose panels (or, for a v2 dashboard, elements) use the
// element: the connections Grafana records when a dashboard is saved.
std::int64_t ConnectedDashboards(const GrafanaState& st, std::string_view uid) {
  std::int64_t count = 0;
  // Worked out from the dashboards' text on each call, so no counter has to follow dashboard saves
  // and deletes. A dashboard counts once, however many of its panels use the element.
  for (const auto& [duid, d] : st.dashboards) {
    const bool v2 = d.v2Spec != nullptr && NamesLibraryPanel(*d.v2Spec, uid);
    if (v2 || NamesLibraryPanel(DashboardText(d), uid)) ++count;
  }
  return count;
}

// Both createdBy and updatedBy are written with this, so they name the configured user under id 1,
// the id FindUserView gives that user too.
void WriteUserRef(json::Writer& w, const GrafanaState& st) {
  w.beginObject()
      .key("id")
      .integer(1)
      .key("name")
      .string(st.options.user)
      .key("avatarUrl")
      .string("/avatar/46d229b033af06a191ff2267bca9ae56")
      .endObject();
}

void WriteElement(json::Writer& w, const GrafanaState& st, const LibraryElementRec& e) {
  // Null both for an empty uid and for one that finds no folder; the reply then says folder id 0
  // and "General", while folderUid is written as stored.
  const FolderRec* folder = e.folderUid.empty() ? nullptr : FindFolder(st, e.folderUid);
  w.beginObject()
      .key("id")
      .integer(e.id)
      .key("orgId")
      .integer(st.orgId)
      .key("folderId")
      .integer(folder != nullptr ? folder->id : 0)
      .key("folderUid")
      .string(e.folderUid)
      .key("uid")
      .string(e.uid)
      .key("name")
      .string(e.name)
      .key("kind")
      .integer(e.kind)
      .key("type")
      .string(e.type)
      .key("description")
      .string(e.description)
      .key("model")
      .written(e.model)
      .key("version")
      .integer(e.version)
      .key("meta")
      .beginObject()
      .key("folderName")
      .string(folder != nullptr ? folder->title : "General")
      .key("folderUid")
      .string(e.folderUid)
      .key("connectedDashboards")
      .integer(ConnectedDashboards(st, e.uid))
      .key("created")
      .string(e.created)
      .key("updated")
      .string(e.updated)
      .key("createdBy");
  WriteUserRef(w, st);
  w.key("updatedBy");
  WriteUserRef(w, st);
  w.endObject().endObject();
}

Answer ResultAnswer(const GrafanaState& st, const LibraryElementRec& e) {
  json::Writer w;
  w.beginObject().key("result");
  WriteElement(w, st, e);
  w.endObject();
  std::string body = w.take();
  // Runs over the finished body, so the stored model and the fields around it get the same
  // escapes.
  UseGoEscapes(body);
  return JsonAnswer(200, std::move(body));
}

// Sorted by name (alpha-asc, the default; alpha-desc reverses), filtered by
// kind, folders and a part of the name; perPage (default 100) entries a page.
Answer ListElements(const GrafanaState& st, const Request& req) {
  const std::int64_t perPage = PositiveParam(req, "perPage", 100);
  const std::int64_t page = PositiveParam(req, "page", 1);
  // The fallback 0 stands for every kind, as no accepted parameter value can be below 1.
  const std::int64_t kind = PositiveParam(req, "kind", 0);
  const std::string search = text::LowerAscii(Param(req, "searchString"));
  // The commas at both ends let a whole uid be matched: "a,b" becomes ",a,b,", which holds ",a,"
  // but not ",ab,". An absent or empty parameter gives ",,", which turns the filter off.
  const std::string folders = "," + Param(req, "folderFilterUIDs") + ",";
  std::vector<const LibraryElementRec*> hits;
  for (const LibraryElementRec& e : st.libraryElements) {
    if (kind != 0 && e.kind != kind) continue;
    if (folders != ",," && folders.find("," + e.folderUid + ",") == std::string::npos) continue;
    // An empty search string is found at position 0 of any name, so it filters nothing out.
    if (text::LowerAscii(e.name).find(search) == std::string::npos) continue;
    hits.push_back(&e);
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const LibraryElementRec* a, const LibraryElementRec* b) {
                     return text::LowerAscii(a->name) < text::LowerAscii(b->name);
                   });
  // Reversing the sorted list also reverses entries whose names differ only in case or not at all,
  // so the descending list is the exact mirror of the ascending one.
  if (Param(req, "sortDirection") == "alpha-desc") std::reverse(hits.begin(), hits.end());
  json::Writer w;
  w.beginObject()
      .key("result")
      .beginObject()
      .key("totalCount")
      .integer(static_cast<std::int64_t>(hits.size()))
      .key("page")
      .integer(page)
      .key("perPage")
      .integer(perPage)
      .key("elements")
      .beginArray();
  // Paging comes after totalCount is written: 10 hits at 4 a page still report 10.
  const PageBounds bounds = PageOf(hits.size(), page, perPage);
  for (std::size_t i = bounds.first; i < bounds.last; ++i) WriteElement(w, st, *hits[i]);
  w.endArray().endObject().endObject();
  std::string body = w.take();
  UseGoEscapes(body);
  return JsonAnswer(200, std::move(body));
}

// A post or patch as the server reads it; `has*` tell which members came.
struct ElementWrite {
  std::string uid, folderUid, name;
  std::int64_t kind = 0;
  std::int64_t version = 0;
  json::Value model;
  bool hasFolderUid = false;
  bool hasModel = false;
};

// False for a body that does not parse, is not an object or has a member the reader rejects. Some
// fields may be filled by then, so callers must drop e on false.
bool ReadElementWrite(std::string_view body, ElementWrite& e) {
  const json::ParseResult doc = json::ParseOrdered(body);
  if (!doc.ok() || !doc.value.isObject()) return false;
  json::RecordReader r;
  r.object(doc.value,
           {TextField(r, "uid", e.uid),
            TextField(r, "name", e.name),
            IntField(r, "kind", e.kind),
            IntField(r, "version", e.version),
            {"folderUid",
             [&](const json::Value& v) {
               // Noted apart from the text, because an empty folderUid that was sent moves a
               // patched element to "General", while one not sent leaves it where it is.
               e.hasFolderUid = true;
               r.text(v, e.folderUid, "folderUid");
             }},
            {"model",
             [&](const json::Value& v) {
               e.hasModel = true;
               e.model = v;
             }}},
           "library element");
  return r.ok();
}

// The model as stored, with its type and description.
void SetModel(LibraryElementRec& rec, const json::Value& model) {
  // All three fields are cleared first, so a patch whose new model has no type or description, or
  // one that is not a string, does not keep the old values.
  rec.model.clear();
  AppendGoWith(rec.model, model, {});
  rec.type.clear();
  rec.description.clear();
  const json::ParseResult sorted = json::Parse(rec.model);
  if (const json::Value* type = sorted.value.find("type");
      type != nullptr && type->kind() == json::Value::Kind::String)
    rec.type = type->text();
  if (const json::Value* d = sorted.value.find("description");
      d != nullptr && d->kind() == json::Value::Kind::String)
    rec.description = d->text();
}

// A name is unique among the elements of one kind in one folder.
bool NameTaken(const GrafanaState& st, const LibraryElementRec& rec) {
  for (const LibraryElementRec& other : st.libraryElements) {
    // The element's own uid is skipped, or a patch that keeps its name would clash with itself.
    // Names are compared with case: "CPU" and "cpu" can stand side by side.
    if (other.uid != rec.uid && other.name == rec.name && other.kind == rec.kind &&
        other.folderUid == rec.folderUid)
      return true;
  }
  return false;
}

Answer PostElement(GrafanaState& st, const Request& req) {
  ElementWrite in;
  if (!ReadElementWrite(req.body, in)) return BadRequestData();
  // A kind that was not sent reads as 0 and is refused here too.
  if (in.kind != 1 && in.kind != 2) return BadRequestData();
  if (in.name.empty()) return JsonAnswer(400, MessageBody("library element name cannot be empty"));
  if (!in.uid.empty() && !IsShortUid(in.uid))
    return JsonAnswer(400, MessageBody("uid contains illegal characters"));
  // A uid of exactly 40 characters passes.
  if (in.uid.size() > 40) return JsonAnswer(400, MessageBody("uid too long, max 40 characters"));
  if (!in.folderUid.empty() && FindFolder(st, in.folderUid) == nullptr)
    return JsonAnswer(404, MessageStatusBody("folder not found", "not-found"));
  LibraryElementRec rec;
  rec.uid = in.uid.empty() ? NewUid(st.rng) : in.uid;
  rec.folderUid = in.folderUid;
  rec.name = in.name;
  rec.kind = in.kind;
  // The uid has to be looked up on its own, since NameTaken passes over an element with the same
  // uid.
  if (FindElement(st, rec.uid) != nullptr || NameTaken(st, rec)) return ElementExists();
  SetModel(rec, in.model);
  rec.created = FormatRfc3339(std::time(nullptr));
  rec.updated = rec.created;
  rec.id = st.nextLibraryElementId;
  AddLibraryElement(st, rec);
  // Answers from the stored element, as AddLibraryElement sets the id on its own copy.
  return ResultAnswer(st, st.libraryElements.back());
}

// The version sent must be the stored one; members not sent stay.
Answer PatchElement(GrafanaState& st, const Request& req, const std::string& uid) {
  ElementWrite in;
  if (!ReadElementWrite(req.body, in)) return BadRequestData();
  LibraryElementRec* stored = FindElement(st, uid);
  if (stored == nullptr) return ElementNotFound();
  // A version that was not sent reads as 0, so it passes only while the stored one is 0.
  if (in.version != stored->version) {
    return JsonAnswer(412, MessageBody("the library element has been changed by someone else"));
  }
  if (in.hasFolderUid && !in.folderUid.empty() && FindFolder(st, in.folderUid) == nullptr)
    return JsonAnswer(404, MessageStatusBody("folder not found", "not-found"));
  // Changes are made on a copy, so a name clash found below leaves the stored element untouched.
  LibraryElementRec next = *stored;
  // An empty name or kind 0 means not sent; neither can clear the stored value. A uid in the body
  // is not used, as the path names the element.
  if (!in.name.empty()) next.name = in.name;
  if (in.kind != 0) next.kind = in.kind;
  if (in.hasFolderUid) next.folderUid = in.folderUid;
  // Checked after name, kind and folder are all merged, because changing any one of them can cause
  // a clash.
  if (NameTaken(st, next)) return ElementExists();
  if (in.hasModel) SetModel(next, in.model);
  // Goes up by one with each accepted patch: a patch sent with version 3 stores 4, and a second
  // one still sending 3 gets the 412.
  ++next.version;
  next.updated = FormatRfc3339(std::time(nullptr));
  *stored = std::move(next);
  return ResultAnswer(st, *stored);
}

Answer DeleteElement(GrafanaState& st, const std::string& uid) {
  LibraryElementRec* stored = FindElement(st, uid);
  if (stored == nullptr) return ElementNotFound();
  // An element in use stays until no dashboard names it.
  if (ConnectedDashboards(st, uid) > 0)
    return JsonAnswer(400, MessageBody("the library element has connections"));
  // The reply is written before the erase, since stored would no longer point at this element
  // afterwards.
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(stored->id)
      .key("message")
      .string("Library element deleted")
      .endObject();
  // The distance from data() is the element's index, which gives the iterator that erase needs.
  st.libraryElements.erase(st.libraryElements.begin() + (stored - st.libraryElements.data()));
  return JsonAnswer(200, w.take());
}

}  // namespace

// Overwrites any id the caller set: with the counter at 5 the record gets 5 and the next one 6.
// Names, uids and folders are not checked here, so that is up to the caller.
void AddLibraryElement(GrafanaState& st, LibraryElementRec rec) {
  rec.id = st.nextLibraryElementId++;
  st.libraryElements.push_back(std::move(rec));
}

// An empty uid means the whole collection, otherwise one element. A method that does not fit the
// form, such as DELETE without a uid, falls through to the 404 at the end.
Answer LibraryElementsHandler(GrafanaState& st, const Request& req, const std::string& uid) {
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (uid.empty()) {
    if (get) return ListElements(st, req);
    if (req.method == "POST") return PostElement(st, req);
  } else {
    if (get) {
      LibraryElementRec* e = FindElement(st, uid);
      return e == nullptr ? ElementNotFound() : ResultAnswer(st, *e);
    }
    if (req.method == "PATCH") return PatchElement(st, req, uid);
    if (req.method == "DELETE") return DeleteElement(st, uid);
  }
  return JsonAnswer(404, MessageBody("Not found"));
}

}  // namespace standin
