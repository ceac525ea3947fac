#include "service/backup/manifest.h"

#include <algorithm>

#include "platform/record.h"

namespace service {
namespace {

using json::RecordReader;
using json::Value;

Value text(const std::string& s) { return Value::String(s); }
Value integer(std::int64_t n) { return Value::Number(static_cast<double>(n)); }

Value folderValue(const ManifestFolder& folder) {
  Value permissions = Value::EmptyArray();
  for (const api::FolderPermission& p : folder.Permissions)
    permissions.items().push_back(api::permissionValue(p));
  Value v = Value::EmptyObject();
  v.set("uid", text(folder.Uid));
  v.set("title", text(folder.Title));
  v.set("parentUid", text(folder.ParentUid));
  v.set("permissions", std::move(permissions));
  return v;
}

Value dashboardValue(const ManifestDashboard& dashboard) {
  Value v = Value::EmptyObject();
  v.set("uid", text(dashboard.Uid));
  v.set("title", text(dashboard.Title));
  v.set("folderUid", text(dashboard.FolderUid));
  v.set("version", integer(dashboard.Version));
  v.set("file", text(dashboard.File));
  return v;
}

std::string memberText(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m != nullptr && m->kind() == Value::Kind::String ? m->text() : std::string();
}

// A data source as the manifest keeps it, without the members that hold
// secrets: Grafana up to 8 lists the stored clear-text "password" (older
// releases "basicAuthPassword" too), a server may send "secureJsonData",
// and "secureJsonFields" names further secret members. Those names are
// dropped at the top and from "jsonData"; "secureJsonFields" itself keeps
// only its true/false entries, which say that a secret is set.
Value withoutSecrets(Value datasource) {
  if (!datasource.isObject()) return datasource;
  std::vector<std::string> secret = {"password", "basicAuthPassword", "secureJsonData"};
  if (const Value* fields = datasource.find("secureJsonFields"); fields != nullptr) {
    Value flags = Value::EmptyObject();
    for (const json::Member& field : fields->members()) {
      secret.push_back(field.first);
      if (field.second.kind() == Value::Kind::Bool) flags.set(field.first, field.second);
    }
    datasource.set("secureJsonFields", std::move(flags));
  }
  for (const std::string& name : secret) datasource.erase(name);
  if (const Value* jsonData = datasource.find("jsonData");
      jsonData != nullptr && jsonData->isObject()) {
    Value kept = *jsonData;
    for (const std::string& name : secret) kept.erase(name);
    datasource.set("jsonData", std::move(kept));
  }
  return datasource;
}

template <typename T>
void sortByUid(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Uid < b.Uid; });
}

void readPermission(RecordReader& r, const Value& v, api::FolderPermission& p) {
  r.object(v,
           {
               {"userId", [&](const Value& m) { r.integer(m, p.UserId, "userId"); }},
               {"teamId", [&](const Value& m) { r.integer(m, p.TeamId, "teamId"); }},
               {"role", [&](const Value& m) { r.text(m, p.Role, "role"); }},
               {"permission", [&](const Value& m) { r.integer(m, p.Permission, "permission"); }},
           },
           "permission");
}

void readFolder(RecordReader& r, const Value& v, ManifestFolder& f) {
  r.object(v,
           {
               {"uid", [&](const Value& m) { r.text(m, f.Uid, "uid"); }},
               {"title", [&](const Value& m) { r.text(m, f.Title, "title"); }},
               {"parentUid", [&](const Value& m) { r.text(m, f.ParentUid, "parentUid"); }},
               {"permissions",
                [&](const Value& m) {
                  r.list<api::FolderPermission>(
                      m, f.Permissions, "permissions",
                      [&](const Value& e, api::FolderPermission& p) { readPermission(r, e, p); });
                }},
           },
           "folder");
}

void readDashboard(RecordReader& r, const Value& v, ManifestDashboard& d) {
  r.object(v,
           {
               {"uid", [&](const Value& m) { r.text(m, d.Uid, "uid"); }},
               {"title", [&](const Value& m) { r.text(m, d.Title, "title"); }},
               {"folderUid", [&](const Value& m) { r.text(m, d.FolderUid, "folderUid"); }},
               {"version", [&](const Value& m) { r.integer(m, d.Version, "version"); }},
               {"file", [&](const Value& m) { r.text(m, d.File, "file"); }},
           },
           "dashboard");
}

}  // namespace

std::string writeManifest(const Manifest& manifest) {
  Manifest sorted = manifest;
  sortByUid(sorted.Folders);
  sortByUid(sorted.Dashboards);
  // Data sources of old servers have no uid; their names keep the order
  // stable then.
  std::stable_sort(sorted.Datasources.begin(), sorted.Datasources.end(),
                   [](const Value& a, const Value& b) {
                     const std::string ua = memberText(a, "uid");
                     const std::string ub = memberText(b, "uid");
                     return ua != ub ? ua < ub : memberText(a, "name") < memberText(b, "name");
                   });

  Value folders = Value::EmptyArray();
  for (const ManifestFolder& f : sorted.Folders) folders.items().push_back(folderValue(f));
  Value dashboards = Value::EmptyArray();
  for (const ManifestDashboard& d : sorted.Dashboards)
    dashboards.items().push_back(dashboardValue(d));
  Value datasources = Value::EmptyArray();
  for (Value& d : sorted.Datasources) datasources.items().push_back(withoutSecrets(std::move(d)));

  Value v = Value::EmptyObject();
  v.set("format", text(std::string(kManifestFormat)));
  v.set("time", text(sorted.Time));
  v.set("serverVersion", text(sorted.ServerVersion));
  v.set("folders", std::move(folders));
  v.set("dashboards", std::move(dashboards));
  v.set("datasources", std::move(datasources));
  return json::Write(v);
}

platform::Result<Manifest> readManifest(std::string_view text) {
  json::ParseResult parsed = json::ParseOrdered(text);
  if (!parsed.ok()) return {{}, parsed.error};
  Manifest m;
  std::string format;
  RecordReader r;
  r.object(
      parsed.value,
      {
          {"format", [&](const Value& v) { r.text(v, format, "format"); }},
          {"time", [&](const Value& v) { r.text(v, m.Time, "time"); }},
          {"serverVersion", [&](const Value& v) { r.text(v, m.ServerVersion, "serverVersion"); }},
          {"folders",
           [&](const Value& v) {
             r.list<ManifestFolder>(
                 v, m.Folders, "folders",
                 [&](const Value& e, ManifestFolder& f) { readFolder(r, e, f); });
           }},
          {"dashboards",
           [&](const Value& v) {
             r.list<ManifestDashboard>(
                 v, m.Dashboards, "dashboards",
                 [&](const Value& e, ManifestDashboard& d) { readDashboard(r, e, d); });
           }},
      },
      "manifest");
  if (!r.ok()) return {{}, r.error()};
  if (format != kManifestFormat) {
    return {{}, "no \"format\":\"" + std::string(kManifestFormat) + "\" member"};
  }
  return {std::move(m), {}};
}

}  // namespace service
