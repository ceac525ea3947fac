// The App Platform routes of 12.x and later: discovery (GET /apis and
// /apis/<group>), the namespace rule, and what every resource shares:
// Status bodies, the object envelope, list paging, written objects.
#include <algorithm>

#include "platform/text.h"

#include "apis.h"
#include "formats.h"
#include "go_json.h"

namespace standin::apis {

// Answers the Kubernetes-style /apis routes. ApisHandler takes group, version, namespace and
// resource from the path segments, then either answers discovery itself or hands over to
// Dashboards or Folders. Those handlers lean on the shared helpers here: ReadWritten and
// CheckUpdate vet a sent object, WriteMetadata fills the envelope, List pages a collection and
// Failure builds a refusal. ServedVersions decides which versions exist for the generation played;
// an empty list means an unknown group, and the first entry is the one discovery names as
// preferred, so the order matters.
std::vector<std::string_view> ServedVersions(const GrafanaState& st, std::string_view group) {
  const Generation& g = st.options.generation;
  const bool ga = g.generallyAvailableApis();
  if (group == kFolderGroup) {
    if (ga) return {"v1", "v1beta1"};
    return {"v1beta1"};
  }
  if (group != kDashboardGroup) return {};
  std::vector<std::string_view> versions;
  // With general availability and dynamic dashboards both on, the list comes out as v1, v1beta1,
  // v2, v2alpha1, v2beta1; with neither, it is v1beta1 alone.
  if (ga) versions.push_back("v1");
  versions.push_back("v1beta1");
  if (g.dynamicDashboardsByDefault() || st.options.dynamicDashboards) {
    if (ga) versions.push_back("v2");
    versions.push_back("v2alpha1");
    versions.push_back("v2beta1");
  }
  return versions;
}

// Goes by the first two characters, so v2, v2alpha1 and v2beta1 all count, while v1beta1 does not.
bool IsV2(std::string_view version) { return version.substr(0, 2) == "v2"; }

// The version reported for a dashboard whose record names no stored version of its own.
std::string_view ClassicStoredVersion(const GrafanaState& st) {
  return st.options.generation.generallyAvailableApis() ? "v1" : "v1beta1";
}

// Leaves the Status object open: the caller adds its own members, such as message or details, and
// must close the object itself.
void BeginStatus(json::Writer& w, std::string_view status) {
  w.beginObject()
      .key("kind")
      .string("Status")
      .key("apiVersion")
      .string("v1")
      .key("metadata")
      .beginObject()
      .endObject()
      .key("status")
      .string(status);
}

// Builds a Status whose code member repeats the HTTP status. Details are optional: null leaves the
// member out. They are only read during the call, so a caller may pass the address of a local.
Answer Failure(int code, std::string_view reason, std::string_view message,
               const Details* details) {
  json::Writer w;
  BeginStatus(w, "Failure");
  w.key("message").string(message).key("reason").string(reason);
  if (details != nullptr) {
    w.key("details")
        .beginObject()
        .key("name")
        .string(details->name)
        .key("group")
        .string(details->group)
        .key("kind")
        .string(details->kind)
        .endObject();
  }
  w.key("code").integer(code).endObject();
  std::string body = w.take();
  // Runs on the finished text, so names and messages quoted from the request are covered along
  // with the fixed members.
  UseGoEscapes(body);
  return JsonAnswer(code, std::move(body));
}

// The message joins kind, group and name: kind "folders" and name "abc" read as folders.<group>
// "abc" not found. The same three values go into the details member.
Answer NotFound(const Details& d) {
  return Failure(404, "NotFound",
                 std::string(d.kind) + "." + std::string(d.group) + " \"" + std::string(d.name) +
                     "\" not found",
                 &d);
}

Answer BadRequest(std::string_view message) { return Failure(400, "BadRequest", message); }

// Writes the whole metadata member into an object the caller has already opened, and leaves that
// object open for spec and status. m.app is dereferenced unchecked, so it must point at the
// record's AppObject.
void WriteMetadata(json::Writer& w, const GrafanaState& st, const Meta& m) {
  const std::string author = "user:" + st.options.user + "-uid";
  w.key("metadata")
      .beginObject()
      .key("name")
      .string(m.name)
      .key("namespace")
      .string(NamespaceOf(st))
      .key("uid")
      .string(m.app->internalUid)
      .key("resourceVersion")
      .string(std::to_string(m.app->resourceVersion))
      .key("generation")
      .integer(m.app->generation)
      .key("creationTimestamp")
      .string(m.created);
  w.key("labels")
      .beginObject()
      .key("grafana.app/deprecatedInternalID")
      .string(std::to_string(m.legacyId))
      .endObject();
  // A map: its members sorted, as Go writes one.
  w.key("annotations").beginObject().key("grafana.app/createdBy").string(author);
  // An object at the top level has no folder annotation at all rather than an empty one.
  // ReadWritten treats a missing annotation the same way, so an object that was read can be sent
  // back unchanged.
  if (!m.folder.empty()) w.key("grafana.app/folder").string(m.folder);
  w.key("grafana.app/updatedBy")
      .string(author)
      .key("grafana.app/updatedTimestamp")
      .string(m.updated)
      .endObject();
  // A single entry stands for all writes. Its apiVersion comes from the caller and may differ from
  // the version being read: dashboards pass the version they are stored in.
  w.key("managedFields")
      .beginArray()
      .beginObject()
      .key("manager")
      .string("grafana")
      .key("operation")
      .string("Update")
      .key("apiVersion")
      .string(m.managerApiVersion)
      .key("time")
      .string(m.updated)
      .key("fieldsType")
      .string("FieldsV1")
      .key("fieldsV1")
      .written(R"({"f:metadata":{"f:annotations":{}},"f:spec":{}})")
      .endObject()
      .endArray();
  w.endObject();
}

namespace {

// The continue token: the last name of the page, opaque to clients.
std::string ContinueToken(std::string_view lastName) {
  // The "after:" prefix is what List checks for when the token comes back, so both places must
  // change together.
  return text::Base64(std::string("after:") + std::string(lastName));
}

}  // namespace

// Answers one page of a collection. The names must be sorted by plain string comparison, because
// the continue token is resolved by binary search. The render callback must return one complete
// JSON object for a name; its text is pasted in unchecked.
Answer List(const GrafanaState& st, const Request& req, std::string_view kind,
            std::string_view apiVersion, const std::vector<std::string>& names,
            const std::function<std::string(const std::string&)>& render) {
  std::int64_t limit = 0;
  std::size_t first = 0;
  for (const auto& [key, value] : req.params) {
    // A limit that does not parse or is negative refuses the request; 0, like no limit at all,
    // means everything in one page.
    if (key == "limit" && (!ParseInt64(value, limit) || limit < 0))
      return BadRequest("invalid limit: " + value);
    if (key == "continue" && !value.empty()) {
      const std::optional<std::string> after = text::Base64Decode(value);
      if (!after || after->rfind("after:", 0) != 0)
        return BadRequest("continue key is not valid: " + value);
      const std::string last = after->substr(6);
      // Looks for the first name greater than the last one shown, not for that name itself, so
      // paging goes on correctly even if it was deleted between two requests. A token past the
      // last name gives an empty page.
      first = static_cast<std::size_t>(std::upper_bound(names.begin(), names.end(), last) -
                                       names.begin());
    }
  }
  std::size_t end = names.size();
  // With names a, b, c and limit 2, the first page covers 0 to 2 and its token holds b. The next
  // starts at index 2 and ends at min(3, 4) = 3, so it shows c.
  if (limit > 0) end = std::min(end, first + static_cast<std::size_t>(limit));
  std::string body;
  {
    json::Writer w;
    w.beginObject()
        .key("kind")
        .string(kind)
        .key("apiVersion")
        .string(apiVersion)
        .key("metadata")
        .beginObject()
        .key("resourceVersion")
        .string(std::to_string(st.resourceVersion));
    // The token appears only when names remain. Then a positive limit has cut the page, so end is
    // at least 1 and names[end - 1] exists.
    if (end < names.size()) w.key("continue").string(ContinueToken(names[end - 1]));
    w.endObject().key("items");
    // The text is taken while the outer object is still open after the items key. The items are
    // already JSON, so they are appended as plain text, and the closing "]}" below ends both the
    // array and that object.
    body = w.take();
  }
  body += '[';
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) body += ',';
    body += render(names[i]);
  }
  body += "]}";
  return JsonAnswer(200, std::move(body));
}

// Reads a sent object into out; an empty result means it was accepted, otherwise the answer is the
// refusal to send. Checks that need the store, and the title, are left to the caller.
std::optional<Answer> ReadWritten(std::string_view body, std::string_view kind,
                                  std::string_view apiVersion, Written& out) {
  json::ParseResult doc = json::Parse(body);
  if (!doc.ok() || !doc.value.isObject())
    return BadRequest("the body of the request was in an unknown format");
  // The document has to be in its final place before anything is looked up: out.spec points into
  // out.doc and is usable only as long as that value stays put.
  out.doc = std::move(doc.value);
  // A member of another kind reads as an empty string, that is, as absent. An object without
  // apiVersion or kind is therefore accepted, and only a differing string is refused.
  const auto text = [](const json::Value* v) {
    return v != nullptr && v->kind() == json::Value::Kind::String ? v->text() : std::string();
  };
  const std::string sentVersion = text(out.doc.find("apiVersion"));
  if (!sentVersion.empty() && sentVersion != apiVersion) {
    return BadRequest("the API version in the data (" + sentVersion +
                      ") does not match the expected API version (" + std::string(apiVersion) +
                      ")");
  }
  const std::string sentKind = text(out.doc.find("kind"));
  if (!sentKind.empty() && sentKind != kind) {
    return BadRequest("the kind in the data (" + sentKind + ") does not match the expected kind (" +
                      std::string(kind) + ")");
  }
  const json::Value* meta = out.doc.find("metadata");
  // A null metadata passes and counts as missing, which leaves name, folder and resourceVersion
  // empty.
  if (meta != nullptr && !meta->isObject() && !meta->isNull())
    return BadRequest("metadata must be an object");
  if (meta != nullptr && meta->isObject()) {
    out.name = text(meta->find("name"));
    out.generateName = text(meta->find("generateName"));
    out.resourceVersion = text(meta->find("resourceVersion"));
    if (const json::Value* notes = meta->find("annotations"); notes && notes->isObject())
      out.folder = text(notes->find("grafana.app/folder"));
  }
  out.spec = out.doc.find("spec");
  // Past this check spec is a non-null object, which the title checks of the callers rely on when
  // they dereference it.
  if (out.spec == nullptr || !out.spec->isObject())
    return Failure(422, "Invalid", std::string(kind) + " is invalid: spec: Required value");
  return std::nullopt;
}

// Checks a write against the object already stored. A name left out of the body is fine, since the
// URL names the object.
std::optional<Answer> CheckUpdate(const Written& w, std::string_view urlName,
                                  const AppObject& stored, const Details& d) {
  if (!w.name.empty() && w.name != urlName) {
    return BadRequest("the name of the object (" + w.name +
                      ") does not match the name on the URL (" + std::string(urlName) + ")");
  }
  // Optimistic locking: with 7 stored, a sent "7" passes and "6" gets a 409. Leaving
  // resourceVersion out skips the check and overwrites whatever is there.
  if (!w.resourceVersion.empty() && w.resourceVersion != std::to_string(stored.resourceVersion)) {
    return Failure(409, "Conflict",
                   "Operation cannot be fulfilled on " + std::string(d.kind) + "." +
                       std::string(d.group) + " \"" + std::string(d.name) +
                       "\": the object has been modified; please apply your changes to the "
                       "latest version and try again",
                   &d);
  }
  return std::nullopt;
}

namespace {

void WriteGroupVersion(json::Writer& w, std::string_view group, std::string_view version) {
  w.beginObject()
      .key("groupVersion")
      .string(std::string(group) + "/" + std::string(version))
      .key("version")
      .string(version)
      .endObject();
}

// Adds members to an object the caller has opened. The group must be a served one, because front()
// on an empty version list is undefined; ApisHandler turns unknown groups away before Group gets
// here.
void WriteGroup(json::Writer& w, const GrafanaState& st, std::string_view group) {
  const std::vector<std::string_view> versions = ServedVersions(st, group);
  w.key("name").string(group).key("versions").beginArray();
  for (std::string_view v : versions) WriteGroupVersion(w, group, v);
  w.endArray().key("preferredVersion");
  WriteGroupVersion(w, group, versions.front());
}

Answer GroupList(const GrafanaState& st) {
  json::Writer w;
  w.beginObject()
      .key("kind")
      .string("APIGroupList")
      .key("apiVersion")
      .string("v1")
      .key("groups")
      .beginArray();
  for (std::string_view group : {kDashboardGroup, kFolderGroup}) {
    w.beginObject();
    WriteGroup(w, st, group);
    w.endObject();
  }
  w.endArray().endObject();
  return JsonAnswer(200, w.take());
}

// Unlike the entries of GroupList, a group asked for alone carries its own kind and apiVersion.
Answer Group(const GrafanaState& st, std::string_view group) {
  json::Writer w;
  w.beginObject().key("kind").string("APIGroup").key("apiVersion").string("v1");
  WriteGroup(w, st, group);
  w.endObject();
  return JsonAnswer(200, w.take());
}

Answer NoSuchRoute() {
  return Failure(404, "NotFound", "the server could not find the requested resource");
}

// Organisation 1 is "default", another one "org-<id>"; organisation 1's
// id form and any namespace but the state's own are refused.
std::optional<Answer> CheckNamespace(const GrafanaState& st, std::string_view ns) {
  if (ns == NamespaceOf(st)) return std::nullopt;
  // Tested after the state's own namespace, and only to give a more helpful message; any other
  // foreign namespace gets the general one below.
  if (ns == "org-1") {
    return Failure(403, "Forbidden",
                   "namespace org-1 is not valid: organization 1 uses the namespace default");
  }
  return Failure(403, "Forbidden", "namespace mismatch");
}

}  // namespace

}  // namespace standin::apis

namespace standin {

// /apis, /apis/<group>, and /apis/<group>/<version>/namespaces/<ns>/<resource>[/<name>].
Answer ApisHandler(GrafanaState& st, const Request& req, const std::vector<std::string>& seg) {
  using namespace apis;  // NOLINT(google-build-using-namespace): the handlers' own helpers
  // In a full path, seg[0] is "apis", then come group, version, "namespaces", the namespace, the
  // resource and perhaps a name: six segments for a collection, seven for one object.
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (seg.size() == 1 && get) return GroupList(st);
  const std::string_view group = seg.size() > 1 ? std::string_view(seg[1]) : std::string_view();
  const std::vector<std::string_view> versions = ServedVersions(st, group);
  // Also catches a bare /apis with a method other than GET or HEAD: its group is empty, no
  // versions are found and the answer is a 404.
  if (versions.empty()) return NoSuchRoute();
  if (seg.size() == 2 && get) return Group(st, group);
  const bool served =
      seg.size() > 2 && std::find(versions.begin(), versions.end(), seg[2]) != versions.end();
  const std::string_view resource = group == kDashboardGroup ? "dashboards" : "folders";
  // The size tests come before seg[3] and seg[5] are read, so a short path is refused without
  // reading past the end.
  if (!served || seg.size() < 6 || seg.size() > 7 || seg[3] != "namespaces" || seg[5] != resource)
    return NoSuchRoute();
  // Comes before either resource handler runs, so a request for a foreign namespace neither reads
  // nor changes the store.
  if (auto refused = CheckNamespace(st, seg[4])) return std::move(*refused);
  // An empty name tells the handlers that the request is for the whole collection.
  const std::string name = seg.size() == 7 ? seg[6] : std::string();
  return group == kDashboardGroup ? Dashboards(st, req, seg[2], name)
                                  : Folders(st, req, seg[2], name);
}

}  // namespace standin
