// --seed-small: many small dashboards in nested folders, cheap enough to
// seed a hundred thousand at start-up. Uids and titles are made from the
// index alone (no random draws, no lookups of taken uids), so the same count
// gives the same content on every run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats.h"
#include "seed.h"

namespace standin {

namespace {

constexpr std::time_t kSmallEpoch = 1709283600;  // 2024-03-01T09:00:00Z

// One in this many dashboards sits in the General folder.
constexpr std::int64_t kGeneralEvery = 20;

// Folders per parent at each of the three levels: about a hundred
// dashboards a folder at the deepest level, so the folder count grows with
// the dashboard count and each folder stays of the same size.
std::int64_t FanOut(std::int64_t count) {
  const auto perLevel = std::lround(std::cbrt(static_cast<double>(count) / 100.0));
  return std::max<std::int64_t>(1, perLevel);
}

std::string Padded(std::int64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits;
}

void SmallPanel(json::Writer& w, int id, std::string_view type, std::string_view title,
                const std::string& expr) {
  w.beginObject()
      .key("datasource")
      .beginObject()
      .key("type")
      .string("prometheus")
      .key("uid")
      .string("${datasource}")
      .endObject()
      .key("gridPos")
      .beginObject()
      .key("h")
      .integer(8)
      .key("w")
      .integer(8)
      .key("x")
      .integer((id - 1) * 8)
      .key("y")
      .integer(0)
      .endObject()
      .key("id")
      .integer(id)
      .key("targets")
      .beginArray()
      .beginObject()
      .key("expr")
      .string(expr)
      .key("refId")
      .string("A")
      .endObject()
      .endArray()
      .key("title")
      .string(title)
      .key("type")
      .string(type)
      .endObject();
}

std::string SmallDashboardJson(std::int64_t index, const std::string& title,
                               const std::string& uid) {
  const std::string job = "job=\"service-" + std::to_string(index % 97) + "\"";
  json::Writer w;
  w.beginObject();
  w.key("editable").boolean(true).key("graphTooltip").integer(0);
  w.key("id").null();
  w.key("panels").beginArray();
  SmallPanel(w, 1, "timeseries", "Requests", "sum(rate(http_requests_total{" + job + "}[5m]))");
  SmallPanel(w, 2, "timeseries", "Errors",
             "sum(rate(http_requests_total{" + job + ",code=~\"5..\"}[5m]))");
  SmallPanel(w, 3, "stat", "Up", "up{" + job + "}");
  w.endArray();
  w.key("refresh").string("1m").key("schemaVersion").integer(39);
  w.key("tags").beginArray().string("small").endArray();
  // The panels name their data source through a variable, as shared
  // dashboards do, so that they fit any server's Prometheus.
  w.key("templating").beginObject().key("list").beginArray();
  w.beginObject()
      .key("name")
      .string("datasource")
      .key("query")
      .string("prometheus")
      .key("type")
      .string("datasource")
      .endObject();
  w.endArray().endObject();
  w.key("time").beginObject().key("from").string("now-6h").key("to").string("now").endObject();
  w.key("timezone").string("browser");
  w.key("title").string(title).key("uid").string(uid).key("version").integer(1);
  w.endObject();
  return w.take();
}

}  // namespace

SeedSummary SeedSmall(GrafanaState& st, std::int64_t count) {
  SeedSummary summary;
  if (count <= 0) return summary;
  const bool nested = st.options.generation.nestedFolders();
  const std::string created = FormatRfc3339(kSmallEpoch);
  const std::int64_t fan = FanOut(count);
  // Parents before their children; titles unique over all levels, as
  // releases without nesting keep every folder at the root.
  std::vector<std::string> folderUids;
  for (std::int64_t a = 1; a <= fan; ++a) {
    const std::string top = "small-f" + std::to_string(a);
    AddFolder(st, top, "Region " + std::to_string(a), created);
    folderUids.push_back(top);
    for (std::int64_t b = 1; b <= fan; ++b) {
      const std::string middle = top + "-" + std::to_string(b);
      AddFolder(st, middle, "Region " + std::to_string(a) + " team " + std::to_string(b), created,
                nested ? top : std::string());
      folderUids.push_back(middle);
      for (std::int64_t c = 1; c <= fan; ++c) {
        const std::string leaf = middle + "-" + std::to_string(c);
        AddFolder(st, leaf,
                  "Region " + std::to_string(a) + " team " + std::to_string(b) + " group " +
                      std::to_string(c),
                  created, nested ? middle : std::string());
        folderUids.push_back(leaf);
      }
    }
  }
  summary.folders = folderUids.size();
  const auto folderCount = static_cast<std::int64_t>(folderUids.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string uid = "small-" + Padded(i);
    const std::string title = "Small board " + Padded(i);
    const std::string folderUid = i % kGeneralEvery == kGeneralEvery - 1
                                      ? std::string()
                                      : folderUids[static_cast<std::size_t>(i % folderCount)];
    StoreSeedDashboard(st, summary, SmallDashboardJson(i, title, uid), uid, title, folderUid,
                       created);
  }
  return summary;
}

}  // namespace standin
