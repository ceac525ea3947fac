// dashboard.grafana.app: list, get, create, update and delete dashboards at
// any served version, over the same store as /api/dashboards. A dashboard
// is stored in the version it was written in (v1 for the v1 versions and
// /api) and converted on reading at another version.
#include <algorithm>
#include <ctime>

#include "apis.h"
#include "dashboard_v2.h"
#include "formats.h"
#include "go_json.h"

namespace standin::apis {

namespace {

constexpr std::string_view kResource = "dashboards";

Details DetailsOf(std::string_view name) { return Details{name, kDashboardGroup, kResource, {}}; }

std::string StoredVersionOf(const GrafanaState& st, const DashboardRec& d) {
  return d.storedVersion.empty() ? std::string(ClassicStoredVersion(st)) : d.storedVersion;
}

// The classic text less the members identity now lives in (metadata),
// made once per saved answer: a list page shows a hundred of them.
const std::string& ClassicSpec(const DashboardRec& d) {
  if (d.answer && d.specFrom == d.answer) return d.spec;
  json::ParseResult doc = json::Parse(DashboardText(d));
  for (std::string_view member : {"id", "uid", "version"}) doc.value.erase(member);
  d.spec.clear();
  AppendGo(d.spec, doc.value);
  d.specFrom = d.answer;
  return d.spec;
}

void WriteConversion(json::Writer& w, bool failed, std::string_view stored,
                     std::string_view version) {
  w.key("conversion")
      .beginObject()
      .key("failed")
      .boolean(failed)
      .key("storedVersion")
      .string(stored);
  if (failed) {
    w.key("error").string("converting a dashboard from " + std::string(stored) + " to " +
                          std::string(version) + " is not supported");
  }
  w.endObject();
}

// The dashboard as read at `version`: a v1 version shows a v1-stored one as
// it is, a v2-stored one down-converted (13.x, lossily) or not at all
// (12.x); a v2 version shows a v2-stored one as stored and cannot convert a
// v1-stored one.
std::string Render(const GrafanaState& st, const DashboardRec& d, std::string_view version) {
  const std::string stored = StoredVersionOf(st, d);
  const bool storedV2 = d.v2Spec != nullptr;
  const bool sameShape = storedV2 == IsV2(version);
  const bool converts = sameShape || st.options.generation.classicReadsDownConvert();
  const bool readsV2 = IsV2(version);
  json::Writer w;
  w.beginObject()
      .key("kind")
      .string("Dashboard")
      .key("apiVersion")
      .string(std::string(kDashboardGroup) + "/" + std::string(version));
  WriteMetadata(w, st,
                Meta{d.uid, &d.app, d.id, d.folderUid, d.created, d.updated,
                     std::string(kDashboardGroup) + "/" + stored});
  w.key("spec");
  if (sameShape && storedV2) {
    w.written(*d.v2Spec);
  } else if (!readsV2 && converts) {
    w.written(ClassicSpec(d));
  } else {
    w.beginObject().endObject();  // the conversion failed: no valid spec
  }
  w.key("status").beginObject();
  if (!sameShape) WriteConversion(w, !converts || readsV2, stored, version);
  w.endObject().endObject();
  return w.take();
}

const DashboardRec* Find(const GrafanaState& st, const std::string& name) {
  const auto it = st.dashboards.find(name);
  return it == st.dashboards.end() ? nullptr : &it->second;
}

// Stores the written dashboard under `name` (replacing `old` when there is
// one) at `version`; 201 for a new one, 200 for a replaced one.
Answer Store(GrafanaState& st, const Written& written, std::string_view version,
             const std::string& name, const DashboardRec* old) {
  if (!written.folder.empty() && FindFolder(st, written.folder) == nullptr)
    return NotFound(Details{written.folder, kFolderGroup, "folders", {}});
  const json::Value* title = written.spec->find("title");
  if (title == nullptr || title->kind() != json::Value::Kind::String || title->text().empty())
    return Failure(
        422, "Invalid",
        "Dashboard.dashboard.grafana.app \"" + name + "\" is invalid: spec.title: Required value");
  const std::string now = FormatRfc3339(std::time(nullptr));
  DashboardRec rec;
  rec.id = old ? old->id : st.nextId++;
  rec.uid = name;
  rec.title = title->text();
  rec.folderUid = written.folder;
  rec.version = old ? old->version + 1 : 1;
  rec.created = old ? old->created : now;
  rec.updated = now;
  rec.storedVersion = std::string(version);
  // A v2 dashboard keeps its spec; the classic view shows its v1 rendition.
  json::Value classic = *written.spec;
  if (IsV2(version)) {
    std::string spec;
    AppendGo(spec, *written.spec);
    rec.v2Spec = std::make_shared<const std::string>(std::move(spec));
    classic = json::ParseOrdered(ClassicRenditionOfV2(*written.spec)).value;
  }
  const DashboardRec& saved = StoreDashboard(st, std::move(rec), classic);
  return JsonAnswer(old ? 200 : 201, Render(st, saved, version));
}

Answer Create(GrafanaState& st, const Request& req, std::string_view version) {
  Written written;
  const std::string apiVersion = std::string(kDashboardGroup) + "/" + std::string(version);
  if (auto refused = ReadWritten(req.body, "Dashboard", apiVersion, written))
    return std::move(*refused);
  // The store sets resourceVersion itself and refuses one sent with a new
  // object (Grafana's own editor had to stop sending it).
  if (!written.resourceVersion.empty())
    return BadRequest("resourceVersion should not be set on objects to be created");
  std::string name = written.name;
  if (name.empty() && !written.generateName.empty())
    name = written.generateName + RandomAlnum(st.rng, 5);
  if (name.empty())
    return Failure(422, "Invalid",
                   "Dashboard.dashboard.grafana.app \"\" is invalid: metadata.name: Required "
                   "value: name or generateName is required");
  if (!IsShortUid(name) || name.size() > 40)
    return Failure(422, "Invalid",
                   "Dashboard.dashboard.grafana.app \"" + name +
                       "\" is invalid: metadata.name: Invalid value: \"" + name + "\"");
  if (Find(st, name) != nullptr || FindFolder(st, name) != nullptr) {
    const Details d = DetailsOf(name);
    return Failure(409, "AlreadyExists",
                   "dashboards.dashboard.grafana.app \"" + name + "\" already exists", &d);
  }
  return Store(st, written, version, name, nullptr);
}

Answer Update(GrafanaState& st, const Request& req, std::string_view version,
              const std::string& name) {
  Written written;
  const std::string apiVersion = std::string(kDashboardGroup) + "/" + std::string(version);
  if (auto refused = ReadWritten(req.body, "Dashboard", apiVersion, written))
    return std::move(*refused);
  const DashboardRec* old = Find(st, name);
  if (old != nullptr) {
    if (auto refused = CheckUpdate(written, name, old->app, DetailsOf(name)))
      return std::move(*refused);
  } else if (!written.name.empty() && written.name != name) {
    return BadRequest("the name of the object (" + written.name +
                      ") does not match the name on the URL (" + name + ")");
  } else if (!IsShortUid(name) || name.size() > 40 || FindFolder(st, name) != nullptr) {
    return Failure(422, "Invalid",
                   "Dashboard.dashboard.grafana.app \"" + name +
                       "\" is invalid: metadata.name: Invalid value: \"" + name + "\"");
  }
  return Store(st, written, version, name, old);
}

Answer Delete(GrafanaState& st, const std::string& name) {
  const DashboardRec* d = Find(st, name);
  if (d == nullptr) return NotFound(DetailsOf(name));
  json::Writer w;
  BeginStatus(w, "Success");
  w.key("details")
      .beginObject()
      .key("name")
      .string(name)
      .key("group")
      .string(kDashboardGroup)
      .key("kind")
      .string(kResource)
      .key("uid")
      .string(d->app.internalUid)
      .endObject()
      .endObject();
  RemoveDashboard(st, name);
  return JsonAnswer(200, w.take());
}

}  // namespace

Answer Dashboards(GrafanaState& st, const Request& req, std::string_view version,
                  const std::string& name) {
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (name.empty()) {
    if (get) {
      std::vector<std::string> names;
      names.reserve(st.dashboards.size());
      for (const auto& [uid, d] : st.dashboards) names.push_back(uid);
      std::sort(names.begin(), names.end());
      return List(
          st, req, "DashboardList", std::string(kDashboardGroup) + "/" + std::string(version),
          names,
          [&](const std::string& uid) { return Render(st, st.dashboards.at(uid), version); });
    }
    if (req.method == "POST") return Create(st, req, version);
  } else {
    if (get) {
      const DashboardRec* d = Find(st, name);
      return d ? JsonAnswer(200, Render(st, *d, version)) : NotFound(DetailsOf(name));
    }
    if (req.method == "PUT") return Update(st, req, version, name);
    if (req.method == "DELETE") return Delete(st, name);
  }
  return Failure(405, "MethodNotAllowed",
                 "the server does not allow this method on the requested resource");
}

}  // namespace standin::apis
