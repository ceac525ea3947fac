/*
 * Finds out which API versions a Grafana server offers, walks its paged lists, and turns dashboard
 * objects into backup files and request bodies. discover fetches the API groups and readApiGroups
 * sorts their versions, from which stableVersion and newestV2 choose. listAll requests page after
 * page, lets readListPage judge each answer, and hands the items to a callback. The field readers
 * give an empty text or 0 for a missing member, so callers must treat those values as "not there".
 */
#include "service/api/app_platform.h"

#include <cmath>
#include <initializer_list>
#include <optional>

#include "platform/interrupt.h"
#include "platform/json.h"
#include "service/content/dashboard_body.h"

namespace service::api {
namespace {

// folderOf reads the folder uid under this key and v2DashboardBody writes it there, so a restored
// dashboard names its folder where a listed one does.
constexpr std::string_view kFolderAnnotation = "grafana.app/folder";

// The value at `names` below `object`, one member name a level.
std::optional<json::View> at(const json::View& object,
                             std::initializer_list<std::string_view> names) {
  // Starts at the object itself; the first missing name ends the walk with nullopt.
  std::optional<json::View> v = object;
  for (std::string_view name : names) {
    if (!v) return std::nullopt;
    v = v->find(name);
  }
  return v;
}

std::string textAt(const json::View& object, std::initializer_list<std::string_view> names) {
  const std::optional<json::View> v = at(object, names);
  return v && v->kind() == json::Kind::String ? v->text() : std::string();
}

std::optional<std::int64_t> integerAt(const json::View& object,
                                      std::initializer_list<std::string_view> names) {
  const std::optional<json::View> v = at(object, names);
  // Infinity and NaN have no integer value and count as missing, like a member of another type.
  // The cast below drops a fraction.
  if (!v || v->kind() != json::Kind::Number || !std::isfinite(v->number())) return std::nullopt;
  return static_cast<std::int64_t>(v->number());
}

// How new a v2 version is: v2 before its betas before its alphas, a higher
// number first within each; 0 for a version of another schema.
int v2Rank(std::string_view version) {
  // The stages lie 1000 apart: v2 gives 3000, v2beta1 gives 2001, v2alpha2 gives 1002. Anything
  // else after "v2" gives 0, so "v20" does not pass for a v2 version.
  if (!version.starts_with("v2")) return 0;
  std::string_view rest = version.substr(2);
  if (rest.empty()) return 3000;
  int stage = 0;
  if (rest.starts_with("beta")) {
    stage = 2000;
    rest.remove_prefix(4);
  } else if (rest.starts_with("alpha")) {
    stage = 1000;
    rest.remove_prefix(5);
  } else {
    return 0;
  }
  int number = 0;
  for (char c : rest) {
    // Checked before a digit is added, so the number ends at 999 at most and cannot reach the next
    // stage; a fourth digit after a leading 1 to 9 makes the rank 0.
    if (c < '0' || c > '9' || number > 99) return 0;
    number = number * 10 + (c - '0');
  }
  return stage + number;
}

}  // namespace

// A body that cannot be read, or has no groups, gives empty lists and no error;
// Discovery::readable then answers false.
ServedApis readApiGroups(std::string_view body) {
  ServedApis served;
  const platform::Result<json::Document> read = json::Document::Read(std::string(body));
  if (!read.ok()) return served;
  const std::optional<json::View> groups = json::View(read.value).find("groups");
  if (!groups) return served;
  for (const json::View& group : groups->items()) {
    const std::string name = json::MemberText(group, "name");
    // Picks the list that this group's versions go to; null marks a group of no interest, skipped
    // below.
    std::vector<std::string>* into = name == kDashboardGroup ? &served.dashboard
                                     : name == kFolderGroup  ? &served.folder
                                                             : nullptr;
    const std::optional<json::View> versions = group.find("versions");
    if (into == nullptr || !versions) continue;
    for (const json::View& v : versions->items()) {
      const std::string version = json::MemberText(v, "version");
      if (!version.empty()) into->push_back(version);
    }
  }
  return served;
}

std::string stableVersion(const std::vector<std::string>& served) {
  // The wanted versions form the outer loop, so v1 wins over v1beta1 whatever order the server
  // lists them in.
  for (const char* wanted : {"v1", "v1beta1"}) {
    for (const std::string& v : served) {
      if (v == wanted) return v;
    }
  }
  return {};
}

std::string newestV2(const std::vector<std::string>& served) {
  // The empty text ranks 0 and only a higher rank replaces it, so the result stays empty when no
  // v2 version is served. From v2alpha1 and v2beta1 it takes v2beta1 (2001 against 1001).
  std::string best;
  for (const std::string& v : served) {
    if (v2Rank(v) > v2Rank(best)) best = v;
  }
  return best;
}

// Looks at the prefix alone, so it also accepts names that v2Rank gives 0.
bool isV2(std::string_view version) { return version.starts_with("v2"); }

std::string versionOf(std::string_view apiVersion) {
  // "dashboard.grafana.app/v1beta1" gives "v1beta1"; a text without a slash is returned whole.
  const std::size_t slash = apiVersion.rfind('/');
  return std::string(slash == std::string_view::npos ? apiVersion : apiVersion.substr(slash + 1));
}

// Both groups must offer v1 or v1beta1; a server with only v2 dashboards does not count as
// readable.
bool Discovery::readable() const {
  return outcome.ok && !stableVersion(served.dashboard).empty() &&
         !stableVersion(served.folder).empty();
}

Discovery discover(const Grafana& grafana) {
  Discovery d{grafana.send(apiGroups()), {}};
  if (d.outcome.ok) d.served = readApiGroups(d.outcome.result.answer->body);
  return d;
}

// Organisation 1 has the namespace "default"; 7 gives "org-7".
std::string namespaceOf(std::int64_t orgId) {
  return orgId == 1 ? std::string("default") : "org-" + std::to_string(orgId);
}

// Returns 0 when there is no usable id. `outcome` then tells why: not ok when the request failed,
// ok when the answer held no positive id.
std::int64_t currentOrgId(const Grafana& grafana, Outcome& outcome) {
  outcome = grafana.send(currentOrg());
  if (!outcome.ok) return 0;
  const platform::Result<json::Document> read = json::Document::Read(outcome.result.answer->body);
  const std::optional<std::int64_t> id =
      read.ok() ? integerAt(json::View(read.value), {"id"}) : std::nullopt;
  return id && *id > 0 ? *id : 0;
}

json::View::Items ListPage::items() const {
  const std::optional<json::View> list = json::View(answer).find("items");
  return list ? list->items() : json::View().items();
}

std::optional<ListPage> readListPage(Outcome outcome, const Endpoint& endpoint,
                                     const std::string& token, PagedList& list) {
  platform::Result<json::Document> page;
  if (outcome.ok) {
    page = json::Document::Read(std::move(outcome.result.answer->body));
    // Valid JSON that is not an object is made a decode error too, so the check below handles both
    // alike. After a failed request decodeError is not set here, which keeps the two kinds of
    // failure apart.
    if (page.ok() && !json::View(page.value).isObject()) page.error = "the answer is no list";
    list.decodeError = page.error;
  }
  if (!outcome.ok || !list.decodeError.empty()) {
    list.failed = true;
    list.failedPath = endpoint.path;
    list.failure = std::move(outcome.result);
    return std::nullopt;
  }
  ListPage read{std::move(page.value), {}};
  read.next = textAt(json::View(read.answer), {"metadata", "continue"});
  // A server that repeats the token just sent would keep listAll asking for the same page forever;
  // clearing it makes this page the last.
  if (read.next == token) read.next.clear();
  return read;
}

// Returning without a flag set means that the list was read to its end. Otherwise failed,
// interrupted or stopped says why it is partial, and the items handed over before that have
// already been processed by the callback.
PagedList listAll(const Grafana& grafana, const ResourcePath& path,
                  const std::function<bool(const json::View&)>& item) {
  PagedList list;
  std::string token;
  for (;;) {
    const Endpoint endpoint = listResources(path, kListPageSize, token);
    Outcome outcome = grafana.send(endpoint);
    // Tested before the outcome is judged, so that a request cut off by the interrupt is not
    // recorded as a failure of the server. Items of a page that did arrive are not handed over.
    if (interrupt::Received() != 0) {
      list.interrupted = true;
      return list;
    }
    const std::optional<ListPage> page = readListPage(std::move(outcome), endpoint, token, list);
    if (!page) return list;
    for (const json::View& v : page->items()) {
      if (!item(v)) {
        list.stopped = true;
        return list;
      }
    }
    if (page->next.empty()) return list;
    token = page->next;
  }
}

std::string objectName(const json::View& object) { return textAt(object, {"metadata", "name"}); }

std::string folderOf(const json::View& object) {
  return textAt(object, {"metadata", "annotations", kFolderAnnotation});
}

std::string specTitle(const json::View& object) { return textAt(object, {"spec", "title"}); }

std::string resourceVersion(const json::View& object) {
  return textAt(object, {"metadata", "resourceVersion"});
}

std::int64_t dashboardVersion(const json::View& object) {
  // The version in the spec wins, even when it is 0; the generation serves only when the spec has
  // no number there.
  if (const std::optional<std::int64_t> v = integerAt(object, {"spec", "version"})) return *v;
  return integerAt(object, {"metadata", "generation"}).value_or(0);
}

Conversion conversionOf(const json::View& object) {
  const std::optional<json::View> failed = at(object, {"status", "conversion", "failed"});
  return {failed && failed->boolean(), textAt(object, {"status", "conversion", "storedVersion"}),
          textAt(object, {"status", "conversion", "error"})};
}

bool storedAsV2(const json::View& object) {
  const Conversion c = conversionOf(object);
  // A failed conversion is enough by itself, whatever storedVersion holds.
  return c.failed || isV2(c.storedVersion);
}

std::string classicDashboardFile(const json::View& object) {
  const std::optional<json::View> spec = object.find("spec");
  // Without a spec object the file is built from an empty document, still under the object's name.
  if (!spec || !spec->isObject())
    return backupDashboardFile(json::Document(), {}, objectName(object));
  return backupDashboardFile(*spec->document(), spec->ref(), objectName(object));
}

namespace {

// The spec member, the last of an envelope (apiVersion, kind, metadata,
// spec: byte order); an object without one gets an empty spec.
void writeSpec(json::Writer& w, const json::View& object) {
  w.key("spec");
  const std::optional<json::View> spec = object.find("spec");
  if (spec) {
    w.value(*spec->document(), spec->ref());
  } else {
    w.beginObject().endObject();
  }
}

}  // namespace

// Keeps only the type, the name and the spec. The folder annotation and the resourceVersion are
// left out, and v2DashboardBody takes both as arguments when the file is sent back.
std::string v2DashboardFile(const json::View& object) {
  json::Writer w;
  w.beginObject()
      .key("apiVersion")
      .string(textAt(object, {"apiVersion"}))
      .key("kind")
      .string(textAt(object, {"kind"}))
      .key("metadata")
      .beginObject()
      .key("name")
      .string(objectName(object))
      .endObject();
  writeSpec(w, object);
  return w.endObject().take();
}

// Only the spec comes from the file; the version, name and folder are the caller's, so a dashboard
// can go back under other ones than it was saved with.
std::string v2DashboardBody(const json::View& file, std::string_view apiVersion,
                            const std::string& name, const std::string& folderUid,
                            const std::string& resourceVersion) {
  json::Writer w;
  w.beginObject().key("apiVersion").string(apiVersion).key("kind").string("Dashboard");
  w.key("metadata").beginObject();
  // An empty uid writes no annotation at all. The members of metadata are written in byte order,
  // so annotations come before name.
  if (!folderUid.empty())
    w.key("annotations").beginObject().key(kFolderAnnotation).string(folderUid).endObject();
  w.key("name").string(name);
  // Never on a creation: a server refuses a new object that names one.
  if (!resourceVersion.empty()) w.key("resourceVersion").string(resourceVersion);
  w.endObject();
  writeSpec(w, file);
  return w.endObject().take();
}

}  // namespace service::api
