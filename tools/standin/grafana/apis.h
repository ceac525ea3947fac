// What the App Platform handlers share (grafana_apis*.cpp): the served
// versions, Kubernetes Status bodies, the object envelope, list paging and
// reading a written object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana.h"

namespace standin::apis {

inline constexpr std::string_view kDashboardGroup = "dashboard.grafana.app";
inline constexpr std::string_view kFolderGroup = "folder.grafana.app";

// The versions of a group the release serves, the preferred one first.
std::vector<std::string_view> ServedVersions(const GrafanaState& st, std::string_view group);
// v2alpha1, v2beta1, v2: the schema v2 dashboard versions.
bool IsV2(std::string_view version);
// The v1 version a dashboard written through /api counts as stored in.
std::string_view ClassicStoredVersion(const GrafanaState& st);

// Names an object in a Status body's details; `kind` is the resource
// ("dashboards", "folders").
struct Details {
  std::string_view name;
  std::string_view group;
  std::string_view kind;
  std::string_view uid;  // only in a delete's answer
};

// {"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",
// "message":...,"reason":...,["details":...,]"code":...}
// Opens a Kubernetes Status object ({"kind":"Status",...,"status":...});
// the caller adds the rest and closes it.
void BeginStatus(json::Writer& w, std::string_view status);
[[nodiscard]] Answer Failure(int code, std::string_view reason, std::string_view message,
                             const Details* details = nullptr);
[[nodiscard]] Answer NotFound(const Details& d);
[[nodiscard]] Answer BadRequest(std::string_view message);

// The metadata of an object: its name, the store's ids, the folder that
// holds it ("" at the root) and who wrote it when.
struct Meta {
  std::string_view name;
  const AppObject* app = nullptr;
  std::int64_t legacyId = 0;
  std::string_view folder;
  std::string_view created;
  std::string_view updated;
  std::string managerApiVersion;  // the version the object was written at
};
void WriteMetadata(json::Writer& w, const GrafanaState& st, const Meta& meta);

// A list answer ({"kind":kind,"apiVersion":...,"metadata":{"resourceVersion",
// ["continue"]},"items":[...]}) of the objects `names` (sorted) rendered by
// `render`, paged by the request's limit and continue parameters.
[[nodiscard]] Answer List(const GrafanaState& st, const Request& req, std::string_view kind,
                          std::string_view apiVersion, const std::vector<std::string>& names,
                          const std::function<std::string(const std::string&)>& render);

// A written object (POST or PUT body) as the handlers need it.
struct Written {
  json::Value doc;  // the whole body (read with json::Parse)
  std::string name;
  std::string generateName;
  std::string resourceVersion;
  std::string folder;  // the grafana.app/folder annotation; "" for the root
  const json::Value* spec = nullptr;
};
// Reads the body of a write of `kind` at `apiVersion`; a refusal when the
// body is not such an object.
[[nodiscard]] std::optional<Answer> ReadWritten(std::string_view body, std::string_view kind,
                                                std::string_view apiVersion, Written& out);
// Refusals shared by create and update: the name the URL gives against the
// body's, and a stale resourceVersion against the stored one.
[[nodiscard]] std::optional<Answer> CheckUpdate(const Written& w, std::string_view urlName,
                                                const AppObject& stored, const Details& d);

// The handlers of one resource at one version; `name` empty for the collection.
Answer Dashboards(GrafanaState& st, const Request& req, std::string_view version,
                  const std::string& name);
Answer Folders(GrafanaState& st, const Request& req, std::string_view version,
               const std::string& name);

}  // namespace standin::apis
