/*
 * Turns a backup manifest into JSON text and reads it back. Writing hands the text to a callback
 * in pieces: a head that ends inside the open dashboards list, the dashboards in batches as their
 * source yields them, then the remaining members; the overloads that return a string gather those
 * pieces. Members are put down in byte order and the lists are mostly sorted first, so the order
 * of the key calls is part of the format. Reading parses the whole text, then one RecordReader
 * goes through all the nested readers and is asked for an error once, at the end.
 */
#include "service/backup/manifest.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/json_view.h"
#include "platform/record.h"

namespace service {
namespace {

using json::RecordReader;
using json::View;

// The permissions keep the order they have in the folder; unlike the folders themselves they are
// not sorted here.
void writeFolder(json::Writer& w, const ManifestFolder& folder) {
  w.beginObject().key("parentUid").string(folder.ParentUid).key("permissions").beginArray();
  for (const api::FolderPermission& p : folder.Permissions) api::writePermission(w, p);
  w.endArray().key("title").string(folder.Title).key("uid").string(folder.Uid).endObject();
}

void writeDashboard(json::Writer& w, const ManifestDashboardItem& dashboard) {
  w.beginObject();
  // An empty apiVersion or schema is left out rather than written as "". On reading, the missing
  // member leaves the field untouched, so a default-made entry comes back the same.
  if (!dashboard.ApiVersion.empty()) w.key("apiVersion").string(dashboard.ApiVersion);
  w.key("file").string(dashboard.File).key("folderUid").string(dashboard.FolderUid);
  if (!dashboard.Schema.empty()) w.key("schema").string(dashboard.Schema);
  w.key("title")
      .string(dashboard.Title)
      .key("uid")
      .string(dashboard.Uid)
      .key("version")
      .number(static_cast<double>(dashboard.Version))
      .endObject();
}

// A data source as the manifest keeps it, without the members that hold
// secrets: Grafana up to 8 lists the stored clear-text "password" (older
// releases "basicAuthPassword" too), a server may send "secureJsonData",
// and "secureJsonFields" names further secret members. Those names are
// dropped at the top and from "jsonData"; "secureJsonFields" itself keeps
// only its true/false entries, which say that a secret is set. Members are
// written in byte order, one per name.
void writeWithoutSecrets(json::Writer& w, const View& datasource) {
  // The view must belong to a document, as the pointer is used unchecked; member values are refs
  // that mean something only together with that document.
  const json::Document& document = *datasource.document();
  if (!datasource.isObject()) {
    w.value(document, datasource.ref());
    return;
  }
  // Example: with "secureJsonFields":{"token":true} the list grows to four names. A source with
  // name "db", a "password" and "jsonData":{"token":"t","user":"u"} is then written as jsonData
  // with user alone, name, and secureJsonFields with token true. The list has to be complete
  // before the first member is written, because jsonData sorts ahead of secureJsonFields.
  std::vector<std::string> secret = {"password", "basicAuthPassword", "secureJsonData"};
  if (const std::optional<View> fields = datasource.find("secureJsonFields")) {
    for (const json::Document::Member& field : fields->sortedMembers())
      secret.emplace_back(field.name);
  }
  auto isSecret = [&](std::string_view name) {
    return std::find(secret.begin(), secret.end(), name) != secret.end();
  };
  w.beginObject();
  for (const json::Document::Member& member : datasource.sortedMembers()) {
    if (isSecret(member.name)) continue;
    w.key(member.name);
    const View value(document, member.value);
    if (member.name == "secureJsonFields") {
      w.beginObject();
      for (const json::Document::Member& field : value.sortedMembers()) {
        // The kind is tested, not the value: false is kept as well as true, while a string or an
        // object under the same name is dropped.
        if (document.kind(field.value) == json::Kind::Bool)
          w.key(field.name).value(document, field.value);
      }
      w.endObject();
    } else if (member.name == "jsonData" && value.isObject()) {
      // The same list filters the names inside jsonData. A jsonData that is not an object has no
      // names to compare and goes to the last branch, written as it is.
      w.beginObject();
      for (const json::Document::Member& field : value.sortedMembers()) {
        if (!isSecret(field.name)) w.key(field.name).value(document, field.value);
      }
      w.endObject();
    } else {
      w.value(document, member.value);
    }
  }
  w.endObject();
}

// Writes `entries` sorted by uid, then name; `uidKey` names the uid (none
// when empty).
void writeAlertingEntries(json::Writer& w, std::vector<ManifestAlertingEntry> entries,
                          std::string_view uidKey) {
  // The vector is a parameter by value, so the sort leaves the manifest's own order alone. Where
  // the uids are equal, as when none is set, the name decides.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.Uid != b.Uid ? a.Uid < b.Uid : a.Name < b.Name;
  });
  w.beginArray();
  for (const ManifestAlertingEntry& e : entries) {
    w.beginObject().key("file").string(e.File);
    // The two tests on uidKey stand on either side of "name" to keep byte order: file, folderUid,
    // name for rule groups, but file, name, uid for contact points. With an empty uidKey neither
    // matches and the uid is not written.
    if (uidKey == "folderUid") w.key(uidKey).string(e.Uid);
    w.key("name").string(e.Name);
    if (uidKey == "uid") w.key(uidKey).string(e.Uid);
    w.endObject();
  }
  w.endArray();
}

// Mute timings and templates pass an empty key, so a uid held by one of their entries still takes
// part in the sorting but is not written.
void writeAlerting(json::Writer& w, const ManifestAlerting& a) {
  w.beginObject().key("contactPoints");
  writeAlertingEntries(w, a.ContactPoints, "uid");
  w.key("muteTimings");
  writeAlertingEntries(w, a.MuteTimings, "");
  w.key("policies").string(a.Policies).key("ruleGroups");
  writeAlertingEntries(w, a.RuleGroups, "folderUid");
  w.key("templates");
  writeAlertingEntries(w, a.Templates, "");
  w.endObject();
}

void readAlertingEntries(RecordReader& r, const View& v, std::vector<ManifestAlertingEntry>& out,
                         std::string_view what) {
  // One reader serves all four lists: "uid" and "folderUid" both land in entry.Uid, the
  // counterpart of the uidKey choice in writeAlertingEntries. `what` names the list to the
  // RecordReader.
  r.list<ManifestAlertingEntry>(v, out, what, [&](const View& e, ManifestAlertingEntry& entry) {
    r.object(e,
             {
                 {"name", [&](const View& m) { r.text(m, entry.Name, "name"); }},
                 {"uid", [&](const View& m) { r.text(m, entry.Uid, "uid"); }},
                 {"folderUid", [&](const View& m) { r.text(m, entry.Uid, "folderUid"); }},
                 {"file", [&](const View& m) { r.text(m, entry.File, "file"); }},
             },
             what);
  });
}

void readAlerting(RecordReader& r, const View& v, std::optional<ManifestAlerting>& out) {
  // The optional is filled before any member is read, so an alerting object without entries still
  // counts as present, and writeManifest writes the section again.
  ManifestAlerting& a = out.emplace();
  r.object(
      v,
      {
          {"ruleGroups",
           [&](const View& m) { readAlertingEntries(r, m, a.RuleGroups, "ruleGroups"); }},
          {"contactPoints",
           [&](const View& m) { readAlertingEntries(r, m, a.ContactPoints, "contactPoints"); }},
          {"policies", [&](const View& m) { r.text(m, a.Policies, "policies"); }},
          {"templates",
           [&](const View& m) { readAlertingEntries(r, m, a.Templates, "templates"); }},
          {"muteTimings",
           [&](const View& m) { readAlertingEntries(r, m, a.MuteTimings, "muteTimings"); }},
      },
      "alerting");
}

void readOrganization(RecordReader& r, const View& v, ManifestOrganization& o) {
  r.object(v,
           {
               {"id", [&](const View& m) { r.integer(m, o.Id, "id"); }},
               {"name", [&](const View& m) { r.text(m, o.Name, "name"); }},
               {"dir", [&](const View& m) { r.text(m, o.Dir, "dir"); }},
           },
           "organization");
}

void writeLibraryPanel(json::Writer& w, const ManifestLibraryPanel& panel) {
  w.beginObject()
      .key("file")
      .string(panel.File)
      .key("folderUid")
      .string(panel.FolderUid)
      .key("kind")
      .number(static_cast<double>(panel.Kind))
      .key("name")
      .string(panel.Name)
      .key("uid")
      .string(panel.Uid)
      .endObject();
}

void readLibraryPanel(RecordReader& r, const View& v, ManifestLibraryPanel& p) {
  r.object(v,
           {
               {"uid", [&](const View& m) { r.text(m, p.Uid, "uid"); }},
               {"name", [&](const View& m) { r.text(m, p.Name, "name"); }},
               {"kind", [&](const View& m) { r.integer(m, p.Kind, "kind"); }},
               {"folderUid", [&](const View& m) { r.text(m, p.FolderUid, "folderUid"); }},
               {"file", [&](const View& m) { r.text(m, p.File, "file"); }},
           },
           "library panel");
}

// The entries of `list` by uid, as pointers: a manifest of a hundred
// thousand dashboards is not copied to be sorted.
template <typename T>
std::vector<const T*> sortedByUid(const std::vector<T>& list) {
  // The pointers lead into `list`, which must neither change nor go away while they are used. The
  // stable sort keeps entries of equal uid in their order in the list.
  std::vector<const T*> sorted;
  sorted.reserve(list.size());
  for (const T& entry : list) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const T* a, const T* b) { return a->Uid < b->Uid; });
  return sorted;
}

// The dashboards of `manifest.Dashboards`, as the writer takes them.
EachManifestDashboard dashboardsOf(const Manifest& manifest) {
  // The manifest is captured by reference, so the returned function must not outlive it. Each call
  // sorts anew, and the items passed to `take` borrow their texts from the manifest.
  return [&manifest](const std::function<void(const ManifestDashboardItem&)>& take) {
    for (const ManifestDashboard* d : sortedByUid(manifest.Dashboards)) {
      take({d->Uid, d->Title, d->FolderUid, d->Version, d->File, d->Schema, d->ApiVersion});
    }
  };
}

// About the size of the manifest's writing, so that its text is not moved
// while it grows.
std::size_t writtenSizeOf(const EachManifestDashboard& dashboards) {
  // An estimate for reserving, not a limit. Each dashboard adds 80 for member names and
  // punctuation plus its texts: uid "b", title "Beta", folder "f1" and file "One/Beta__b.json" add
  // 80 + 1 + 4 + 2 + 16 = 103. All the rest shares the 4096, and a longer text simply makes the
  // string grow.
  std::size_t size = 4096;
  dashboards([&](const ManifestDashboardItem& d) {
    size += 80 + d.Uid.size() + d.Title.size() + d.FolderUid.size() + d.File.size() +
            d.Schema.size() + d.ApiVersion.size();
  });
  return size;
}

void readPermission(RecordReader& r, const View& v, api::FolderPermission& p) {
  r.object(v,
           {
               {"userId", [&](const View& m) { r.integer(m, p.UserId, "userId"); }},
               {"teamId", [&](const View& m) { r.integer(m, p.TeamId, "teamId"); }},
               {"role", [&](const View& m) { r.text(m, p.Role, "role"); }},
               {"permission", [&](const View& m) { r.integer(m, p.Permission, "permission"); }},
               {"userLogin", [&](const View& m) { r.text(m, p.UserLogin, "userLogin"); }},
               {"team", [&](const View& m) { r.text(m, p.Team, "team"); }},
               {"teamUid", [&](const View& m) { r.text(m, p.TeamUid, "teamUid"); }},
           },
           "permission");
}

}  // namespace

// Has external linkage, unlike the readers above, so code outside this file can read a single
// folder entry. The caller supplies the RecordReader and must ask it for errors, as nothing is
// returned.
void readManifestFolder(RecordReader& r, const View& v, ManifestFolder& f) {
  r.object(v,
           {
               {"uid", [&](const View& m) { r.text(m, f.Uid, "uid"); }},
               {"title", [&](const View& m) { r.text(m, f.Title, "title"); }},
               {"parentUid", [&](const View& m) { r.text(m, f.ParentUid, "parentUid"); }},
               {"permissions",
                [&](const View& m) {
                  r.list<api::FolderPermission>(
                      m, f.Permissions, "permissions",
                      [&](const View& e, api::FolderPermission& p) { readPermission(r, e, p); });
                }},
           },
           "folder");
}

// Follows the same contract as readManifestFolder: errors stay in `r`, and a member absent from
// the object leaves its field in `d` as it was.
void readManifestDashboard(RecordReader& r, const View& v, ManifestDashboard& d) {
  r.object(v,
           {
               {"uid", [&](const View& m) { r.text(m, d.Uid, "uid"); }},
               {"title", [&](const View& m) { r.text(m, d.Title, "title"); }},
               {"folderUid", [&](const View& m) { r.text(m, d.FolderUid, "folderUid"); }},
               {"version", [&](const View& m) { r.integer(m, d.Version, "version"); }},
               {"file", [&](const View& m) { r.text(m, d.File, "file"); }},
               {"schema", [&](const View& m) { r.text(m, d.Schema, "schema"); }},
               {"apiVersion", [&](const View& m) { r.text(m, d.ApiVersion, "apiVersion"); }},
           },
           "dashboard");
}

// `put` receives consecutive pieces that are valid JSON only when joined in order, and each piece
// is a view it must use or copy during the call. `dashboards` must yield its items already in the
// wanted order, since they are written as they come.
void writeManifest(const Manifest& manifest, const EachManifestDashboard& dashboards,
                   const std::function<void(std::string_view)>& put) {
  const std::vector<const ManifestFolder*> folders = sortedByUid(manifest.Folders);
  // Data sources of old servers have no uid; their names keep the order
  // stable then.
  std::vector<View> datasources;
  // The views are sorted in place of the values; they refer to manifest.Datasources, which stays
  // unchanged throughout.
  for (const View& d : View(manifest.Datasources).items()) datasources.push_back(d);
  std::stable_sort(datasources.begin(), datasources.end(), [](const View& a, const View& b) {
    const std::string ua = json::MemberText(a, "uid");
    const std::string ub = json::MemberText(b, "uid");
    return ua != ub ? ua < ub : json::MemberText(a, "name") < json::MemberText(b, "name");
  });

  const std::vector<const ManifestLibraryPanel*> libraryPanels =
      sortedByUid(manifest.LibraryPanels);

  // Members in byte order. The dashboards, most of a large manifest, go
  // out a batch at a time rather than as one text.
  json::Writer head;
  // The object and the dashboards array opened here are left open in this writer. The literal "],"
  // closes the array, and the last endObject of `w` closes the object.
  head.beginObject();
  if (manifest.Alerting) {
    head.key("alerting");
    writeAlerting(head, *manifest.Alerting);
  }
  head.key("dashboards").beginArray();
  put(head.str());
  constexpr std::size_t kBatch = 256;
  json::Writer batch;
  std::size_t written = 0;
  bool holdsV2 = false;
  const auto putBatch = [&] {
    // `written` already counts the batch being put, so the comma is skipped for the first batch
    // only. With 300 dashboards, the first call comes at 256 without a comma and the last at 300
    // with one.
    if (written > kBatch) put(",");
    put(batch.str());
    // A fresh writer starts the next batch without the text already handed out, so no more than
    // 256 dashboards are held as text here.
    batch = {};
  };
  dashboards([&](const ManifestDashboardItem& d) {
    // Once true it stays true: a single v2 dashboard decides the format of the whole manifest. The
    // value is final only after the last dashboard, which works because "format" is written later
    // than "dashboards".
    holdsV2 = holdsV2 || d.Schema == "v2";
    writeDashboard(batch, d);
    if (++written % kBatch == 0) putBatch();
  });
  // Puts the incomplete last batch. For 0 or exactly 256 dashboards the remainder is 0, and
  // nothing is left to put.
  if (written % kBatch != 0) putBatch();
  put("],");
  json::Writer w;
  // Starts with a key and no beginObject because this text continues the object that `head`
  // opened.
  w.key("datasources").beginArray();
  for (const View& d : datasources) writeWithoutSecrets(w, d);
  w.endArray().key("folders").beginArray();
  for (const ManifestFolder* f : folders) writeFolder(w, *f);
  w.endArray().key("format").string(holdsV2 ? kManifestFormatV2 : kManifestFormat);
  // Library panels and organizations appear only when there are some, whereas dashboards,
  // datasources and folders are written even as empty arrays.
  if (!libraryPanels.empty()) {
    w.key("libraryPanels").beginArray();
    for (const ManifestLibraryPanel* p : libraryPanels) writeLibraryPanel(w, *p);
    w.endArray();
  }
  if (!manifest.Organizations.empty()) {
    // Copied because the manifest is const and the sort works in place; the order is by name, not
    // by id.
    std::vector<ManifestOrganization> organizations = manifest.Organizations;
    std::sort(organizations.begin(), organizations.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    w.key("organizations").beginArray();
    for (const ManifestOrganization& o : organizations) {
      w.beginObject().key("dir").string(o.Dir).key("id").integer(o.Id);
      w.key("name").string(o.Name).endObject();
    }
    w.endArray();
  }
  w.key("serverVersion")
      .string(manifest.ServerVersion)
      .key("time")
      .string(manifest.Time)
      .endObject();
  put(w.str());
}

// Takes the dashboards from manifest.Dashboards. A backup run leaves that list empty and keeps its
// dashboards apart, so it needs the overload that is given them.
void writeManifest(const Manifest& manifest, const std::function<void(std::string_view)>& put) {
  writeManifest(manifest, dashboardsOf(manifest), put);
}

std::string writeManifest(const Manifest& manifest, const EachManifestDashboard& dashboards) {
  std::string text;
  // `dashboards` is called twice, here to measure and below to write, so it must be repeatable and
  // yield the same items both times.
  text.reserve(writtenSizeOf(dashboards));
  writeManifest(manifest, dashboards, [&](std::string_view piece) { text.append(piece); });
  return text;
}

std::string writeManifest(const Manifest& manifest) {
  return writeManifest(manifest, dashboardsOf(manifest));
}

// Gives either a filled manifest or an empty one with an error. Bad JSON is reported first, then a
// member of the wrong shape, and the format last.
platform::Result<Manifest> readManifest(std::string text) {
  const platform::Result<json::Document> read = json::Document::Read(std::move(text));
  if (!read.ok()) return {{}, read.error};
  Manifest m;
  std::string format;
  RecordReader r;
  r.object(
      View(read.value),
      {
          {"format", [&](const View& v) { r.text(v, format, "format"); }},
          {"time", [&](const View& v) { r.text(v, m.Time, "time"); }},
          {"serverVersion", [&](const View& v) { r.text(v, m.ServerVersion, "serverVersion"); }},
          {"folders",
           [&](const View& v) {
             r.list<ManifestFolder>(v, m.Folders, "folders", [&](const View& e, ManifestFolder& f) {
               readManifestFolder(r, e, f);
             });
           }},
          {"dashboards",
           [&](const View& v) {
             r.list<ManifestDashboard>(
                 v, m.Dashboards, "dashboards",
                 [&](const View& e, ManifestDashboard& d) { readManifestDashboard(r, e, d); });
           }},
          {"alerting", [&](const View& v) { readAlerting(r, v, m.Alerting); }},
          {"organizations",
           [&](const View& v) {
             r.list<ManifestOrganization>(
                 v, m.Organizations, "organizations",
                 [&](const View& e, ManifestOrganization& o) { readOrganization(r, e, o); });
           }},
          {"libraryPanels",
           [&](const View& v) {
             r.list<ManifestLibraryPanel>(
                 v, m.LibraryPanels, "libraryPanels",
                 [&](const View& e, ManifestLibraryPanel& p) { readLibraryPanel(r, e, p); });
           }},
          {"datasources",
           [&](const View& v) {
             // A null counts like a missing member: the data sources keep their default and no
             // error is raised.
             if (v.isNull()) return;
             if (v.kind() != json::Kind::Array) {
               r.wrongKind(v, "datasources", "array");
               return;
             }
             // Written out and parsed again to give the manifest a document of its own; `v` points
             // into `read`, which is gone when this function returns.
             m.Datasources = std::move(json::Document::Read(v.write()).value);
           }},
      },
      "manifest");
  // The handlers above return nothing, so this is where their errors surface; a partly filled `m`
  // is then dropped.
  if (!r.ok()) return {{}, r.error()};
  // A missing format leaves the string empty, which matches neither name, so JSON that is not a
  // manifest is refused here even when all its members could be read.
  if (format != kManifestFormat && format != kManifestFormatV2) {
    return {{}, "no \"format\":\"" + std::string(kManifestFormat) + "\" member"};
  }
  return {std::move(m), {}};
}

}  // namespace service
