// --seed-v2: schema v2 dashboards, stored as v2 with the v1 rendition the
// classic routes of 13.x show.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "dashboard_v2.h"
#include "formats.h"
#include "go_json.h"
#include "seed.h"

namespace standin {

namespace {

// Creation time of the folder, the library panels and dashboard 0; dashboard i follows i minutes
// later.
constexpr std::time_t kV2Epoch = 1709283600;  // 2024-03-01T09:00:00Z

// Titles cycle through these six. The number after the subject keeps them apart: index 0 is
// "Dynamic Checkout 1" and index 6 is "Dynamic Checkout 7".
constexpr std::array<std::string_view, 6> kSubjects = {
    "Checkout", "Ingest", "Edge Proxies", "Queue Workers", "Object Storage", "Login"};

// The two query languages keep their text under different keys of the query's spec, so member
// carries the key and query the text.
struct Source {
  std::string_view group;  // the data source's type
  std::string_view name;   // its uid
  std::string_view member;
  std::string_view query;
};

// V2Spec picks by index % 2, so even dashboards query Prometheus and odd ones InfluxDB.
constexpr std::array<Source, 2> kSources = {{
    {"prometheus", "prom-main", "expr",
     "sum(rate(http_requests_total{job=\"$job\"}[5m])) by (code)"},
    {"influxdb", "influx-main", "query",
     "SELECT mean(\"usage_user\") FROM \"cpu\" WHERE $timeFilter GROUP BY time($__interval)"},
}};

// Writes one member of the open elements object, keyed "panel-" plus the id. Layout refers to
// panels by exactly these keys, so the ids given here and the names used there must change
// together.
void WritePanel(json::Writer& w, int id, std::string_view title, std::string_view viz,
                const Source& source) {
  w.key("panel-" + std::to_string(id)).beginObject().key("kind").string("Panel");
  w.key("spec").beginObject().key("id").integer(id).key("title").string(title);
  w.key("description").string("").key("links").beginArray().endArray();
  w.key("data").beginObject().key("kind").string("QueryGroup").key("spec").beginObject();
  w.key("queries").beginArray();
  w.beginObject().key("kind").string("PanelQuery").key("spec").beginObject();
  w.key("refId").string("A").key("hidden").boolean(false);
  w.key("query")
      .beginObject()
      .key("kind")
      .string("DataQuery")
      .key("group")
      .string(source.group)
      .key("version")
      .string("v0")
      .key("datasource")
      .beginObject()
      .key("name")
      .string(source.name)
      .endObject()
      .key("spec")
      .beginObject()
      .key(source.member)
      .string(source.query)
      .endObject()
      .endObject();
  // Closes the query's spec, the PanelQuery object and the queries array; the QueryGroup stays
  // open for the two members that follow.
  w.endObject().endObject().endArray();
  w.key("transformations").beginArray().endArray();
  w.key("queryOptions").beginObject().endObject().endObject().endObject();
  // The spec below is already JSON text, so it goes in through written instead of string and has
  // to be well formed by itself.
  w.key("vizConfig")
      .beginObject()
      .key("kind")
      .string("VizConfig")
      .key("group")
      .string(viz)
      .key("version")
      .string("13.0.0")
      .key("spec")
      .written(R"({"options":{},"fieldConfig":{"defaults":{"unit":"reqps"},"overrides":[]}})")
      .endObject();
  w.endObject().endObject();
}

// Three library panels, one name each (names are unique within a folder),
// all in the seed's own folder; dashboard n uses the one of n % 3.
std::string LibraryPanelUid(std::int64_t index) {
  // Used both when the elements are created and when a dashboard refers to them, which keeps the
  // two in step. Indexes 0, 3 and 6 all give lib-status-0.
  return "lib-status-" + std::to_string(index % 3);
}
std::string LibraryPanelName(std::int64_t index) {
  return "Shared status " + std::to_string(index % 3);
}

// Creates no more panels than the dashboards will use: a count of 2 makes lib-status-0 and
// lib-status-1 only, and 3 or more makes three. The caller adds the folder first.
void AddLibraryPanels(GrafanaState& st, const std::string& folderUid, std::int64_t count) {
  for (std::int64_t i = 0; i < std::min<std::int64_t>(count, 3); ++i) {
    LibraryElementRec rec;
    rec.uid = LibraryPanelUid(i);
    rec.folderUid = folderUid;
    rec.name = LibraryPanelName(i);
    rec.type = "stat";
    json::Writer model;
    // The model repeats the record's name and type, so both must be set before it is built.
    model.beginObject().key("title").string(rec.name).key("type").string(rec.type).endObject();
    rec.model = model.take();
    rec.created = FormatRfc3339(kV2Epoch);
    rec.updated = rec.created;
    AddLibraryElement(st, std::move(rec));
  }
}

// The element key is lib-1 in every dashboard, so Layout need not know which panel is behind it;
// index only chooses the uid and name. Id 4 follows the three panels of V2Spec.
void WriteLibraryPanel(json::Writer& w, std::int64_t index) {
  w.key("lib-1")
      .beginObject()
      .key("kind")
      .string("LibraryPanel")
      .key("spec")
      .beginObject()
      .key("id")
      .integer(4)
      .key("title")
      .string("Shared status")
      .key("libraryPanel")
      .beginObject()
      .key("uid")
      .string(LibraryPanelUid(index))
      .key("name")
      .string(LibraryPanelName(index))
      .endObject()
      .endObject()
      .endObject();
}

// Leaves the element object open. The caller must close it, and the first endObject after each Ref
// does that.
void Ref(json::Writer& w, std::string_view element) {
  w.key("element").beginObject().key("kind").string("ElementReference").key("name").string(element);
}

// Places elements in two columns, each 12 wide and 8 high, filling a row before starting the next.
// Four elements land at (0,0), (12,0), (0,8) and (12,8) as x and y.
void Grid(json::Writer& w, std::initializer_list<std::string_view> elements) {
  w.beginObject().key("kind").string("GridLayout").key("spec").beginObject();
  w.key("items").beginArray();
  std::int64_t i = 0;
  for (std::string_view e : elements) {
    w.beginObject().key("kind").string("GridLayoutItem").key("spec").beginObject();
    w.key("x").integer((i % 2) * 12).key("y").integer((i / 2) * 8);
    w.key("width").integer(12).key("height").integer(8);
    Ref(w, e);
    // Closes the element object left open by Ref, then the item's spec, then the item.
    w.endObject().endObject().endObject();
    ++i;
  }
  w.endArray().endObject().endObject();
}

// Items carry no position or size, unlike those of Grid, so the order of elements alone decides
// where they appear.
void AutoGrid(json::Writer& w, std::initializer_list<std::string_view> elements) {
  w.beginObject().key("kind").string("AutoGridLayout").key("spec").beginObject();
  w.key("maxColumnCount").integer(3).key("columnWidthMode").string("standard");
  w.key("rowHeightMode").string("standard").key("fillScreen").boolean(false);
  w.key("items").beginArray();
  for (std::string_view e : elements) {
    w.beginObject().key("kind").string("AutoGridLayoutItem").key("spec").beginObject();
    Ref(w, e);
    // As in Grid, the first of these closes what Ref opened.
    w.endObject().endObject().endObject();
  }
  w.endArray().endObject().endObject();
}

// Rows of a grid and an auto grid; tabs of the same; or one of them alone.
void Layout(json::Writer& w, std::int64_t index) {
  // Exactly one value must follow this key, so each case below writes a single layout object.
  w.key("layout");
  // Whatever the case, the four elements are each placed once: 0 is a plain grid, 1 rows, 2 tabs
  // and 3 an auto grid.
  switch (index % 4) {
    case 0:
      Grid(w, {"panel-1", "panel-2", "panel-3", "lib-1"});
      return;
    case 1:
    // Rows and tabs have the same shape and differ only in their kind names and in the key of the
    // list, so one branch writes both.
    case 2: {
      const bool rows = index % 4 == 1;
      const std::string_view item = rows ? "RowsLayoutRow" : "TabsLayoutTab";
      w.beginObject().key("kind").string(rows ? "RowsLayout" : "TabsLayout");
      w.key("spec").beginObject().key(rows ? "rows" : "tabs").beginArray();
      w.beginObject().key("kind").string(item).key("spec").beginObject();
      w.key("title").string("Traffic").key("layout");
      Grid(w, {"panel-1", "panel-2"});
      w.endObject().endObject();
      w.beginObject().key("kind").string(item).key("spec").beginObject();
      w.key("title").string("Details").key("layout");
      AutoGrid(w, {"panel-3", "lib-1"});
      w.endObject().endObject();
      w.endArray().endObject().endObject();
      return;
    }
    default:
      AutoGrid(w, {"panel-1", "panel-2", "panel-3", "lib-1"});
  }
}

// Everything that varies comes from the index, so equal arguments give equal text. Even dashboards
// are tagged prod and show six hours; odd ones are tagged staging and show twenty-four.
std::string V2Spec(std::int64_t index, const std::string& title) {
  const Source& source = kSources[static_cast<std::size_t>(index % 2)];
  json::Writer w;
  w.beginObject().key("title").string(title);
  w.key("description").string("Schema v2 dashboard " + std::to_string(index));
  w.key("tags").beginArray().string("v2").string(index % 2 == 0 ? "prod" : "staging").endArray();
  w.key("cursorSync").string("Crosshair").key("preload").boolean(false);
  w.key("editable").boolean(true).key("liveNow").boolean(false);
  w.key("links").beginArray().endArray().key("annotations").beginArray().endArray();
  w.key("variables").beginArray().endArray();
  w.key("timeSettings")
      .beginObject()
      .key("from")
      .string(index % 2 == 0 ? "now-6h" : "now-24h")
      .key("to")
      .string("now")
      .key("timezone")
      .string("browser")
      .key("autoRefresh")
      .string("1m")
      .key("autoRefreshIntervals")
      .beginArray()
      .string("30s")
      .string("1m")
      .endArray()
      .key("hideTimepicker")
      .boolean(false)
      .key("fiscalYearStartMonth")
      .integer(0)
      .endObject();
  // The keys written here are the names that Layout refers to; an element added here needs a place
  // in each of its cases.
  w.key("elements").beginObject();
  WritePanel(w, 1, "Requests", "timeseries", source);
  WritePanel(w, 2, "Errors", "stat", source);
  WritePanel(w, 3, "Latency", "timeseries", source);
  WriteLibraryPanel(w, index);
  w.endObject();
  Layout(w, index);
  w.endObject();
  return w.take();
}

}  // namespace

// Adds the folder and the library panels before the dashboards that refer to them. A count of zero
// or less returns before anything is added, the folder included.
SeedSummary SeedV2(GrafanaState& st, std::int64_t count) {
  SeedSummary summary;
  if (count <= 0) return summary;
  const std::string ownFolder = "v2-dynamic";
  // An existing folder with this uid is kept and not counted, so summary.folders is 0 in that
  // case.
  if (FindFolder(st, ownFolder) == nullptr) {
    AddFolder(st, ownFolder, "Dynamic dashboards", FormatRfc3339(kV2Epoch));
    ++summary.folders;
  }
  // The nested folder exists only if the tree seed ran earlier on this state; otherwise these
  // dashboards join the seed's own folder.
  const std::string deepFolder = FindFolder(st, "tree-replicas") ? "tree-replicas" : ownFolder;
  AddLibraryPanels(st, ownFolder, count);
  const bool thirteen = st.options.generation.dynamicDashboardsByDefault();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string title =
        "Dynamic " + std::string(kSubjects[static_cast<std::size_t>(i) % kSubjects.size()]) + " " +
        std::to_string(i + 1);
    const std::string uid = UniqueUid(st, 0x0d2da54b, i);
    // Indexes 0, 1 and 2 go to the General folder, the own folder and the deep one, then the cycle
    // repeats. Layouts repeat every four, so twelve dashboards cover every pairing of folder and
    // layout.
    const std::string folderUid = i % 3 == 0 ? std::string() : i % 3 == 1 ? ownFolder : deepFolder;
    // The parsed value is used twice, for the classic rendition and for the stored v2 text, so
    // both describe the same dashboard. The parse outcome is not examined, so V2Spec must write
    // well-formed JSON.
    const json::ParseResult spec = json::Parse(V2Spec(i, title));
    StoreSeedDashboard(st, summary, ClassicRenditionOfV2(spec.value), uid, title, folderUid,
                       FormatRfc3339(kV2Epoch + i * 60));
    // Both releases' v2 versions occur, so clients meet each in a 406 or a storedVersion.
    DashboardRec& stored = st.dashboards.at(uid);
    // Set after storing, because the record must exist before it can be looked up. With v2
    // dashboards on by default, indexes 3, 7, 11 and so on get v2beta1 and the others v2;
    // otherwise even indexes get v2beta1 and odd ones v2alpha1.
    stored.storedVersion =
        thirteen ? (i % 4 == 3 ? "v2beta1" : "v2") : (i % 2 == 0 ? "v2beta1" : "v2alpha1");
    std::string text;
    AppendGo(text, spec.value);
    // The text is constant behind a shared pointer, so copies of the record share one string.
    stored.v2Spec = std::make_shared<const std::string>(std::move(text));
  }
  return summary;
}

}  // namespace standin
