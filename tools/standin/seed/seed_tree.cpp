// --seed-tree: a small, fixed tree of folders and dashboards with what a
// backup must carry over: nesting, a title repeated in several folders and
// at the root, titles that are awkward as file names, and dashboards whose
// annotations, links and description an import could lose.
#include <array>
#include <string>
#include <string_view>

#include "formats.h"
#include "seed.h"

namespace standin {

namespace {

// Creation time of the folders, the library panels and the first dashboard; later dashboards
// follow a minute apart.
constexpr std::time_t kTreeEpoch = 1709283600;  // 2024-03-01T09:00:00Z

// The views point at string literals, so they stay valid for the whole run, but they must be
// turned into std::string for AddFolder.
struct TreeFolder {
  std::string_view uid;
  std::string_view title;
  std::string_view parentUid;  // empty: at the root
};

// Parents come before their children.
constexpr std::array<TreeFolder, 5> kFolders = {{
    {"tree-platform", "Platform", ""},
    {"tree-databases", "Databases", "tree-platform"},
    {"tree-replicas", "Replicas", "tree-databases"},
    {"tree-awkward", "Team A/B & <C> \xc3\xbc", ""},
    {"tree-empty", "Empty", ""},
}};

// A row's place in the table matters as well as its fields: it gives the number in the
// description, the creation time and the library panel.
struct TreeDashboard {
  std::string_view uid;
  std::string_view title;
  std::string_view folderUid;  // empty: the General folder
};

// Add new rows at the end: LibraryPanelOf goes by position, and the small seed's test counts on
// seven rows. The unicode title is split into several literals because a \x escape swallows every
// hex digit after it; without the break, the c after \xaf would be read as part of the escape.
constexpr std::array<TreeDashboard, 7> kDashboards = {{
    {"tree-overview-root", "Overview", ""},
    {"tree-overview-platform", "Overview", "tree-platform"},
    {"tree-overview-replicas", "Overview", "tree-replicas"},
    {"tree-latency", "Latency: p99 / p50 \"hot\" <a&b> 100%", "tree-databases"},
    {"tree-dotdot", "../../etc/passwd", "tree-awkward"},
    {"tree-unicode",
     "\xc3\x9c"
     "n\xc3\xaf"
     "c\xc3\xb6"
     "d\xc3\xa9 \xf0\x9f\x93\x88 board",
     "tree-awkward"},
    {"tree-spaces", "  Spaces  around  ", ""},
}};

// Library panels: one at the root, one in a nested folder. Dashboards use
// them as Grafana stores such a panel: grid position, id, title and the
// libraryPanel reference, the rest coming from the element.
struct TreeLibraryPanel {
  // As with the folders, the uid is what dashboards refer to, while an empty folderUid puts the
  // element at the root.
  std::string_view uid;
  std::string_view name;
  std::string_view folderUid;
  std::string_view type;
};

// LibraryPanelOf picks these by position, so swapping the two would swap which dashboards use
// them. The second lives in tree-databases, the same folder as the latency board that uses it.
constexpr std::array<TreeLibraryPanel, 2> kLibraryPanels = {{
    {"tree-lib-requests", "Shared requests", "", "timeseries"},
    {"tree-lib-status", "Shared status", "tree-databases", "stat"},
}};

// The library panel a tree dashboard uses, by its place in kDashboards: the
// Overviews the first, the latency board the second, the others none.
const TreeLibraryPanel* LibraryPanelOf(std::size_t index) {
  // Indexes 0 to 2 are the three Overviews and 3 is tree-latency. The pointer refers to a constant
  // table and needs no release; null means that the dashboard has no library panel.
  if (index <= 2) return &kLibraryPanels[0];
  if (index == 3) return &kLibraryPanels[1];
  return nullptr;
}

// Writes one element of an open panels array. Id 2 and x 12 fit beside the dashboard's own panel,
// which has id 1 and fills columns 0 to 11; a change to that panel's width or id must be matched
// here.
void LibraryPanelUse(json::Writer& w, const TreeLibraryPanel& lib) {
  w.beginObject()
      .key("gridPos")
      .beginObject()
      .key("h")
      .integer(8)
      .key("w")
      .integer(12)
      .key("x")
      .integer(12)
      .key("y")
      .integer(0)
      .endObject()
      .key("id")
      .integer(2)
      .key("libraryPanel")
      .beginObject()
      .key("name")
      .string(lib.name)
      .key("uid")
      .string(lib.uid)
      .endObject()
      .key("title")
      .string(lib.name)
      .endObject();
}

// The model holds the query, type and description but no id or gridPos, since those differ by
// dashboard and are written by LibraryPanelUse. The title is the element's name in both places.
std::string LibraryPanelModel(const TreeLibraryPanel& lib) {
  json::Writer w;
  w.beginObject()
      .key("datasource")
      .beginObject()
      .key("type")
      .string("prometheus")
      .key("uid")
      .string("prom-main")
      .endObject()
      .key("description")
      .string("Shared by several tree dashboards")
      .key("targets")
      .beginArray()
      .beginObject()
      .key("expr")
      .string("sum(up)")
      .key("refId")
      .string("A")
      .endObject()
      .endArray()
      .key("title")
      .string(lib.name)
      .key("type")
      .string(lib.type)
      .endObject();
  return w.take();
}

// Writes a key with its value, so it must be called while the dashboard object is open and between
// two members. The built-in annotation comes first in the list, followed by one query on the data
// source.
void Annotations(json::Writer& w) {
  w.key("annotations").beginObject().key("list").beginArray();
  BuiltInAnnotation(w);
  w.beginObject()
      .key("datasource")
      .beginObject()
      .key("type")
      .string("prometheus")
      .key("uid")
      .string("prom-main")
      .endObject()
      .key("enable")
      .boolean(true)
      .key("expr")
      .string("changes(deploy_timestamp{job=\"api\"}[1m]) > 0")
      .key("iconColor")
      .string("red")
      .key("name")
      .string("Deploys")
      .key("tagKeys")
      .string("version")
      .key("titleFormat")
      .string("Deploy {{version}}")
      .endObject();
  w.endArray().endObject();
}

// Like Annotations, writes a whole member into the open dashboard object. The two entries cover
// both kinds of link: a dropdown that finds dashboards by the tag tree, which TreeDashboardJson
// sets on its dashboards, and a plain address. The address contains &, < and >, which Go's JSON
// encoder escapes by default, so a comparison of raw text can differ where the values are equal.
void Links(json::Writer& w) {
  w.key("links").beginArray();
  w.beginObject()
      .key("asDropdown")
      .boolean(true)
      .key("icon")
      .string("external link")
      .key("includeVars")
      .boolean(true)
      .key("keepTime")
      .boolean(true)
      .key("tags")
      .beginArray()
      .string("tree")
      .endArray()
      .key("title")
      .string("Related")
      .key("type")
      .string("dashboards")
      .endObject();
  w.beginObject()
      .key("icon")
      .string("doc")
      .key("targetBlank")
      .boolean(true)
      .key("title")
      .string("Runbook")
      .key("tooltip")
      .string("What to do when it is red")
      .key("type")
      .string("link")
      .key("url")
      .string("https://runbooks.example/overview?x=1&y=<2>")
      .endObject();
  w.endArray();
}

// Builds the classic dashboard model from its parts. The top-level keys are written in
// alphabetical order, from annotations to weekStart, so put a new key in its sorted place. The
// index counts from 0 and the description from 1: index 3 reads "Seeded dashboard 4 of the tree".
std::string TreeDashboardJson(const TreeDashboard& d, std::size_t index) {
  json::Writer w;
  w.beginObject();
  Annotations(w);
  w.key("description").string("Seeded dashboard " + std::to_string(index + 1) + " of the tree");
  w.key("editable")
      .boolean(true)
      .key("fiscalYearStartMonth")
      .integer(0)
      .key("graphTooltip")
      .integer(1);
  // The numeric id is local to one server, so the model leaves it null and is identified by its
  // uid.
  w.key("id").null();
  Links(w);
  w.key("panels").beginArray();
  w.beginObject()
      .key("datasource")
      .beginObject()
      .key("type")
      .string("prometheus")
      .key("uid")
      .string("prom-main")
      .endObject()
      .key("gridPos")
      .beginObject()
      .key("h")
      .integer(8)
      .key("w")
      .integer(12)
      .key("x")
      .integer(0)
      .key("y")
      .integer(0)
      .endObject()
      .key("id")
      .integer(1)
      .key("targets")
      .beginArray()
      .beginObject()
      .key("expr")
      .string("rate(http_requests_total[5m])")
      .key("refId")
      .string("A")
      .endObject()
      .endArray()
      .key("title")
      .string("Requests")
      .key("type")
      .string("timeseries")
      .endObject();
  // The panels array gets a second entry only for indexes 0 to 3; the remaining dashboards keep
  // the single panel above.
  if (const TreeLibraryPanel* lib = LibraryPanelOf(index)) LibraryPanelUse(w, *lib);
  w.endArray();
  w.key("refresh").string("30s").key("schemaVersion").integer(39);
  w.key("tags").beginArray().string("tree").endArray();
  w.key("templating").beginObject().key("list").beginArray().endArray().endObject();
  w.key("time").beginObject().key("from").string("now-6h").key("to").string("now").endObject();
  w.key("timepicker").beginObject().endObject().key("timezone").string("browser");
  w.key("title")
      .string(d.title)
      .key("uid")
      .string(d.uid)
      .key("version")
      .integer(1)
      .key("weekStart")
      .string("");
  w.endObject();
  return w.take();
}

}  // namespace

// Works from the outside in: folders first, then the library panels that sit in them, then the
// dashboards that refer to both. Folder uids are the same with or without nesting; only the parent
// is dropped, so the folderUid values in the other two tables hold for either kind of release.
SeedSummary SeedTree(GrafanaState& st) {
  SeedSummary summary;
  const bool nested = st.options.generation.nestedFolders();
  const std::string created = FormatRfc3339(kTreeEpoch);
  for (const TreeFolder& f : kFolders) {
    // Without nested folders the release keeps every folder at the root.
    AddFolder(st, std::string(f.uid), std::string(f.title), created,
              nested ? std::string(f.parentUid) : std::string());
    ++summary.folders;
  }
  for (const TreeLibraryPanel& lib : kLibraryPanels) {
    LibraryElementRec rec;
    rec.uid = lib.uid;
    rec.folderUid = lib.folderUid;
    rec.name = lib.name;
    rec.model = LibraryPanelModel(lib);
    rec.type = lib.type;
    rec.description = "Shared by several tree dashboards";
    rec.created = created;
    rec.updated = created;
    // The record is moved from here, so its fields must be complete before this call.
    AddLibraryElement(st, std::move(rec));
  }
  for (std::size_t i = 0; i < kDashboards.size(); ++i) {
    const TreeDashboard& d = kDashboards[i];
    // Index i is created i minutes after the epoch, so the seven dashboards run from 09:00:00 to
    // 09:06:00. Folders are counted in the loop above, whereas summary is handed on here for the
    // dashboards.
    StoreSeedDashboard(st, summary, TreeDashboardJson(d, i), std::string(d.uid),
                       std::string(d.title), std::string(d.folderUid),
                       FormatRfc3339(kTreeEpoch + static_cast<std::time_t>(i) * 60));
  }
  return summary;
}

}  // namespace standin
