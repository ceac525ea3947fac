/*
 * Generates folders and dashboards and stores them in a GrafanaState. SeedContent adds the folders
 * first, because dashboards refer to their uids, then builds each dashboard as JSON text, parses
 * it and stores the tree. Random streams are opened from a fixed constant and an index, not from
 * the clock. The panel helpers share one Rng and one Writer with their caller, so the order of
 * calls shapes both the text and the later draws. They write members into an object that the
 * caller has opened and will close.
 */
#include "seed.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "json_out.h"
#include "json_tree.h"
#include "text_util.h"

namespace standin {

namespace {

constexpr std::time_t kSeedEpoch = 1709283600;  // 2024-03-01T09:00:00Z

// SeedContent caps the folder count at this array's size, which keeps its lookups in range. The
// declared size must match the list, since too few titles would leave empty ones at the end.
constexpr std::array<std::string_view, 24> kFolderTitles = {
    "Production", "Staging", "Infrastructure", "Databases", "Networking", "Security",
    "Business KPIs", "Platform Team", "SRE", "Capacity Planning", "Edge", "Data Pipelines",
    "Observability", "Customer Experience", "Compliance", "Sandbox", "Legacy", "Mobile",
    "Web", "Payments Team", "Analytics", "Messaging", "Storage", "On-call"};

constexpr std::array<std::string_view, 20> kServices = {
    "API Gateway", "Payments", "Checkout", "Search", "Auth", "Inventory", "Orders",
    "Billing", "Notifications", "Kafka", "PostgreSQL", "Redis", "Nginx", "Kubernetes Nodes",
    "Ingress", "CDN", "DNS", "Mail Relay", "Batch Jobs", "Data Lake"};

constexpr std::array<std::string_view, 10> kAspects = {
    "Overview", "Latency", "Errors", "Throughput", "Saturation", "Capacity", "SLOs",
    "Resources", "Alerts", "Deep Dive"};

// DashboardJson steps through these two at a time for up to three tags. With nine entries those
// three are distinct; a list of four would repeat the first tag as the third.
constexpr std::array<std::string_view, 9> kTags = {"prod", "latency", "sre", "team-a", "db",
                                                   "network", "k8s", "business", "slo"};

constexpr std::array<std::string_view, 8> kUnits = {"ms", "s", "percent", "reqps", "bytes", "short", "µs", "ops"};

// $job, $instance and $namespace refer to variables declared in Templating, so a rename there must
// be repeated here. The quotes inside the queries are why they are written as strings and not as
// raw JSON.
constexpr std::array<std::string_view, 6> kPromQueries = {
    "sum(rate(http_requests_total{job=\"$job\",instance=~\"$instance\",code=~\"5..\"}[$__rate_interval])) by (instance)",
    "histogram_quantile(0.99, sum(rate(http_request_duration_seconds_bucket{job=\"$job\"}[$__rate_interval])) by (le))",
    "avg(node_load1{instance=~\"$instance\"}) > 0.5",
    "sum(container_memory_working_set_bytes{namespace=\"$namespace\",pod=~\"$pod\"}) by (pod)",
    "rate(process_cpu_seconds_total{job=\"$job\"}[5m]) * 100",
    "up{job=\"$job\"} == 0 and on(instance) (time() - process_start_time_seconds > 300)"};

constexpr std::array<std::string_view, 4> kInfluxQueries = {
    "SELECT mean(\"usage_user\") FROM \"cpu\" WHERE (\"host\" =~ /^$host$/) AND $timeFilter GROUP BY time($__interval), \"host\" fill(null)",
    "SELECT non_negative_derivative(mean(\"bytes_recv\"), 1s) * 8 FROM \"net\" WHERE \"host\" =~ /^$host$/ AND $timeFilter GROUP BY time($__interval) fill(null)",
    "SELECT percentile(\"response_time\", 99) FROM \"http\" WHERE $timeFilter AND \"status\" >= 500 GROUP BY time($__interval)",
    "SELECT last(\"used_percent\") FROM \"disk\" WHERE \"path\" = '/' AND $timeFilter GROUP BY time($__interval), \"host\""};

// The views own nothing. DashboardJson points them at string literals; a view of a temporary
// string would dangle. The flag selects InfluxDB or Prometheus forms of queries, variables and
// annotations.
struct Flavor {
  bool influx = false;
  std::string_view dsType;
  std::string_view dsUid;
};

// Treats the index as digits: service changes fastest, then aspect, then round. Index 0 gives "API
// Gateway Overview", 20 gives "API Gateway Latency", and 200, after 20 * 10 combinations, gives
// "API Gateway Overview #2". The index must not be negative, because it is cast to an unsigned
// type.
std::string BaseTitle(std::int64_t i) {
  const auto k = static_cast<std::size_t>(i);
  std::string title(kServices[k % kServices.size()]);
  title += ' ';
  title += kAspects[(k / kServices.size()) % kAspects.size()];
  const std::size_t round = k / (kServices.size() * kAspects.size());
  if (round > 0) title += " #" + std::to_string(round + 1);
  return title;
}

// The uid is a reference to the dashboard variable named "datasource", not the real uid.
// Templating declares that variable and gives it the real uid as its current value.
void Datasource(json::Writer& w, const Flavor& f) {
  w.Key("datasource").Open().Key("type").Str(f.dsType).Key("uid").Str("${datasource}").Close();
}

// Uses one draw: warn lies in 50 to 79 and red is 20.5 above it, so 63 gives steps at 63 and 83.5.
// The null step is the base colour below warn.
void Thresholds(json::Writer& w, Rng& rng) {
  const auto warn = static_cast<std::int64_t>(50 + RandomBelow(rng, 30));
  w.Key("thresholds").Open().Key("mode").Str("absolute").Key("steps").OpenArray();
  w.Open().Key("color").Str("green").Key("value").Null().Close();
  w.Open().Key("color").Str("#EAB839").Key("value").Int(warn).Close();
  // Built as text and written raw so that the fraction appears as a JSON number and not as a
  // string.
  w.Open().Key("color").Str("red").Key("value").Raw(std::to_string(warn + 20) + ".5").Close();
  w.CloseArray().Close();
}

// Writes the panel's queries, with one random draw for each to pick its text. The two branches
// differ in members because the two data sources use different query models.
void Targets(json::Writer& w, Rng& rng, const Flavor& f, int count) {
  w.Key("targets").OpenArray();
  for (int t = 0; t < count; ++t) {
    // Yields A, B, C and so on. Callers ask for at most three; a count above 26 would run past Z.
    const std::string refId(1, static_cast<char>('A' + t));
    w.Open();
    Datasource(w, f);
    if (f.influx) {
      w.Key("groupBy").OpenArray()
          .Open().Key("params").OpenArray().Str("$__interval").CloseArray().Key("type").Str("time").Close()
          .Open().Key("params").OpenArray().Str("null").CloseArray().Key("type").Str("fill").Close()
          .CloseArray();
      w.Key("hide").Bool(false).Key("measurement").Str("cpu").Key("orderByTime").Str("ASC").Key("policy").Str("default");
      w.Key("query").Str(kInfluxQueries[RandomBelow(rng, kInfluxQueries.size())]);
      w.Key("rawQuery").Bool(true).Key("refId").Str(refId).Key("resultFormat").Str("time_series");
      w.Key("tags").OpenArray()
          .Open().Key("key").Str("host").Key("operator").Str("=~").Key("value").Str("/^$host$/").Close()
          .CloseArray();
    } else {
      w.Key("editorMode").Str("code").Key("exemplar").Bool(t == 0);
      w.Key("expr").Str(kPromQueries[RandomBelow(rng, kPromQueries.size())]);
      w.Key("hide").Bool(false).Key("instant").Bool(false);
      w.Key("interval").Str("");
      // The first query gets a label template with an ampersand in it. The later ones get
      // percentile names: t = 1 gives "p70" and t = 2 gives "p90".
      std::string legend = t == 0 ? "{{instance}} & {{pod}}" : "p";
      if (t != 0) legend += std::to_string(50 + 20 * t);
      w.Key("legendFormat").Str(legend);
      w.Key("range").Bool(true).Key("refId").Str(refId);
    }
    w.Close();
  }
  w.CloseArray();
}

// Draws in this order: fill opacity, the warn threshold, the number of queries, then each query.
// Adding or moving a draw changes the rest of this dashboard, since its later panels continue the
// same stream.
void TimeseriesPanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title, std::string_view unit) {
  w.Key("fieldConfig").Open().Key("defaults").Open();
  w.Key("color").Open().Key("mode").Str("palette-classic").Close();
  w.Key("custom").Open()
      .Key("axisBorderShow").Bool(false).Key("axisCenteredZero").Bool(false).Key("axisColorMode").Str("text")
      .Key("axisLabel").Str("").Key("axisPlacement").Str("auto").Key("barAlignment").Int(0)
      .Key("drawStyle").Str("line").Key("fillOpacity").Int(static_cast<std::int64_t>(RandomBelow(rng, 4) * 10))
      .Key("gradientMode").Str("none")
      .Key("hideFrom").Open().Key("legend").Bool(false).Key("tooltip").Bool(false).Key("viz").Bool(false).Close()
      .Key("insertNulls").Bool(false).Key("lineInterpolation").Str("smooth").Key("lineWidth").Int(1)
      .Key("pointSize").Int(5).Key("scaleDistribution").Open().Key("type").Str("linear").Close()
      .Key("showPoints").Str("never").Key("spanNulls").Bool(false)
      .Key("stacking").Open().Key("group").Str("A").Key("mode").Str("none").Close()
      .Key("thresholdsStyle").Open().Key("mode").Str("off").Close()
      .Close();
  w.Key("mappings").OpenArray().CloseArray();
  Thresholds(w, rng);
  // Closes "defaults" only. "fieldConfig" stays open for the overrides and is closed after them.
  w.Key("unit").Str(unit).Close();
  w.Key("overrides").OpenArray()
      .Open().Key("matcher").Open().Key("id").Str("byName").Key("options").Str("p99").Close()
      .Key("properties").OpenArray()
      .Open().Key("id").Str("color").Key("value").Open().Key("fixedColor").Str("red").Key("mode").Str("fixed").Close().Close()
      .Open().Key("id").Str("custom.lineWidth").Key("value").Int(2).Close()
      .CloseArray().Close()
      .CloseArray();
  w.Close();
  w.Key("options").Open()
      .Key("legend").Open().Key("calcs").OpenArray().Str("mean").Str("max").Str("lastNotNull").CloseArray()
      .Key("displayMode").Str("table").Key("placement").Str("bottom").Key("showLegend").Bool(true).Close()
      .Key("tooltip").Open().Key("mode").Str("multi").Key("sort").Str("desc").Close()
      .Close();
  // One to three queries.
  Targets(w, rng, f, 1 + static_cast<int>(RandomBelow(rng, 3)));
  w.Key("title").Str(title).Key("type").Str("timeseries");
}

// Serves two panel types that share field settings and a single query. The gauge flag changes only
// the display options and the type name.
void StatPanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title, std::string_view unit, bool gauge) {
  w.Key("fieldConfig").Open().Key("defaults").Open();
  w.Key("color").Open().Key("mode").Str("thresholds").Close();
  w.Key("decimals").Int(2);
  w.Key("mappings").OpenArray()
      .Open().Key("options").Open().Key("match").Str("null").Key("result").Open().Key("text").Str("N/A").Close().Close()
      .Key("type").Str("special").Close()
      .CloseArray();
  // The range covers the steps from Thresholds, whose highest possible red value is 79 + 20.5 =
  // 99.5.
  w.Key("max").Int(100).Key("min").Int(0);
  Thresholds(w, rng);
  // The three closings end "defaults", the empty overrides list and "fieldConfig", in that order.
  w.Key("unit").Str(unit).Close().Key("overrides").OpenArray().CloseArray().Close();
  w.Key("options").Open();
  if (gauge) {
    w.Key("minVizHeight").Int(75).Key("minVizWidth").Int(75).Key("orientation").Str("auto");
    w.Key("showThresholdLabels").Bool(false).Key("showThresholdMarkers").Bool(true).Key("sizing").Str("auto");
  } else {
    w.Key("colorMode").Str("value").Key("graphMode").Str("area").Key("justifyMode").Str("auto");
    w.Key("orientation").Str("auto").Key("showPercentChange").Bool(false).Key("textMode").Str("auto");
    w.Key("wideLayout").Bool(true);
  }
  w.Key("reduceOptions").Open().Key("calcs").OpenArray().Str("lastNotNull").CloseArray()
      .Key("fields").Str("").Key("values").Bool(false).Close();
  w.Close();
  w.Key("pluginVersion").Str("10.4.0");
  Targets(w, rng, f, 1);
  w.Key("title").Str(title).Key("type").Str(gauge ? "gauge" : "stat");
}

// Takes no unit, so the one drawn by Panel goes unused for tables.
void TablePanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title) {
  w.Key("fieldConfig").Open().Key("defaults").Open();
  w.Key("custom").Open().Key("align").Str("auto").Key("cellOptions").Open().Key("type").Str("auto").Close()
      .Key("filterable").Bool(true).Key("inspect").Bool(false).Close();
  w.Key("mappings").OpenArray().CloseArray();
  Thresholds(w, rng);
  w.Close().Key("overrides").OpenArray()
      .Open().Key("matcher").Open().Key("id").Str("byName").Key("options").Str("Value").Close()
      .Key("properties").OpenArray()
      .Open().Key("id").Str("custom.cellOptions").Key("value").Open().Key("mode").Str("gradient").Key("type").Str("gauge").Close().Close()
      .CloseArray().Close()
      .CloseArray().Close();
  w.Key("options").Open().Key("cellHeight").Str("sm")
      .Key("footer").Open().Key("countRows").Bool(false).Key("fields").Str("").Key("reducer").OpenArray().Str("sum").CloseArray()
      .Key("show").Bool(false).Close()
      .Key("showHeader").Bool(true).Key("sortBy").OpenArray()
      .Open().Key("desc").Bool(true).Key("displayName").Str("Value").Close().CloseArray()
      .Close();
  w.Key("pluginVersion").Str("10.4.0");
  Targets(w, rng, f, 1);
  // Hides the Time column and renames two label columns. The empty "indexByName" object sets no
  // column order.
  w.Key("transformations").OpenArray()
      .Open().Key("id").Str("organize").Key("options").Open()
      .Key("excludeByName").Open().Key("Time").Bool(true).Close()
      .Key("indexByName").Open().Close()
      .Key("renameByName").Open().Key("instance").Str("Instance").Key("job").Str("Job").Close()
      .Close().Close()
      .CloseArray();
  w.Key("title").Str(title).Key("type").Str("table");
}

// Takes no Rng, so it draws nothing itself. The content mixes markup, quotes, a tab, line breaks
// and non-ASCII characters, which makes it a test of string escaping on the way out and back in.
void TextPanel(json::Writer& w, std::string_view title, std::string_view dashTitle) {
  w.Key("options").Open()
      .Key("code").Open().Key("language").Str("plaintext").Key("showLineNumbers").Bool(false).Key("showMiniMap").Bool(false).Close()
      .Key("content").Str("# " + std::string(dashTitle) +
                          "\n\nRunbook: <a href=\"https://runbooks.example.internal/\">runbooks</a> & on-call notes.\n"
                          "Latency budget: 250 µs – 2 s. \"Quoted\" text, tab\there.\n")
      .Key("mode").Str("markdown")
      .Close();
  w.Key("pluginVersion").Str("10.4.0").Key("title").Str(title).Key("type").Str("text");
}

// Declares five variables: the data source, three query variables whose names depend on the
// flavor, and the interval.
void Templating(json::Writer& w, const Flavor& f) {
  w.Key("templating").Open().Key("list").OpenArray();
  w.Open()
      .Key("current").Open().Key("selected").Bool(false).Key("text").Str(f.influx ? "InfluxDB" : "Prometheus")
      .Key("value").Str(f.dsUid).Close()
      .Key("hide").Int(0).Key("includeAll").Bool(false).Key("label").Str("Data source").Key("multi").Bool(false)
      .Key("name").Str("datasource").Key("options").OpenArray().CloseArray().Key("query").Str(f.dsType)
      .Key("refresh").Int(1).Key("regex").Str("").Key("skipUrlSync").Bool(false).Key("type").Str("datasource")
      .Close();
  // Both arms must be arrays of the same type for the conditional to compile, so adding a name to
  // one flavor means adding one to the other.
  const std::array<std::string_view, 3> names = f.influx ? std::array<std::string_view, 3>{"host", "region", "db"}
                                                         : std::array<std::string_view, 3>{"job", "instance", "namespace"};
  for (std::string_view name : names) {
    const std::string definition = f.influx ? "SHOW TAG VALUES FROM \"cpu\" WITH KEY = \"" + std::string(name) + "\""
                                            : "label_values(up, " + std::string(name) + ")";
    w.Open()
        .Key("allValue").Str(".*")
        .Key("current").Open().Key("selected").Bool(true).Key("text").OpenArray().Str("All").CloseArray()
        .Key("value").OpenArray().Str("$__all").CloseArray().Close();
    Datasource(w, f);
    std::string label(name);
    // Shifts the first letter to upper case, so "job" becomes "Job". This works only for names
    // that are not empty and start with a to z.
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    w.Key("definition").Str(definition).Key("hide").Int(0).Key("includeAll").Bool(true)
        .Key("label").Str(label)
        .Key("multi").Bool(true).Key("name").Str(name).Key("options").OpenArray().CloseArray();
    // The same definition text is stored in two shapes: a plain string for InfluxDB, and an object
    // with a query type and refId for Prometheus.
    if (f.influx) {
      w.Key("query").Str(definition);
    } else {
      w.Key("query").Open().Key("qryType").Int(1).Key("query").Str(definition)
          .Key("refId").Str("PrometheusVariableQueryEditor-VariableQuery").Close();
    }
    w.Key("refresh").Int(2).Key("regex").Str("").Key("skipUrlSync").Bool(false).Key("sort").Int(1)
        .Key("type").Str("query").Close();
  }
  w.Open()
      .Key("auto").Bool(false).Key("auto_count").Int(30).Key("auto_min").Str("10s")
      .Key("current").Open().Key("selected").Bool(false).Key("text").Str("1m").Key("value").Str("1m").Close()
      .Key("hide").Int(0).Key("name").Str("interval").Key("options").OpenArray();
  // Keep this list in step with the comma-separated query below. Only "1m" is marked selected,
  // matching the current value above.
  for (std::string_view v : {"1m", "5m", "10m", "30m", "1h"}) {
    w.Open().Key("selected").Bool(v == "1m").Key("text").Str(v).Key("value").Str(v).Close();
  }
  w.CloseArray().Key("query").Str("1m,5m,10m,30m,1h").Key("refresh").Int(2).Key("skipUrlSync").Bool(false)
      .Key("type").Str("interval").Close();
  w.CloseArray().Close();
}

// Writes the built-in Grafana entry, then a deployments entry whose query sits under "query" for
// InfluxDB and under "expr" for Prometheus.
void Annotations(json::Writer& w, const Flavor& f) {
  w.Key("annotations").Open().Key("list").OpenArray();
  w.Open().Key("builtIn").Int(1)
      .Key("datasource").Open().Key("type").Str("grafana").Key("uid").Str("-- Grafana --").Close()
      .Key("enable").Bool(true).Key("hide").Bool(true).Key("iconColor").Str("rgba(0, 211, 255, 1)")
      .Key("name").Str("Annotations & Alerts").Key("type").Str("dashboard").Close();
  w.Open();
  Datasource(w, f);
  w.Key("enable").Bool(true);
  if (f.influx) {
    w.Key("query").Str("SELECT \"text\" FROM \"events\" WHERE $timeFilter");
  } else {
    w.Key("expr").Str("changes(kube_deployment_status_observed_generation{namespace=\"$namespace\"}[5m]) > 0");
    w.Key("step").Str("60s");
  }
  w.Key("iconColor").Str("#F2CC0C").Key("name").Str("Deployments").Key("tagKeys").Str("deployment")
      .Key("titleFormat").Str("Deploy").Close();
  w.CloseArray().Close();
}

// What stays fixed while one dashboard is built. Panel and Assemble both read it. The tag views
// point into kTags, which lives as long as the program.
struct DashboardParts {
  std::int64_t index = 0;
  std::string title;
  std::string uid;
  Flavor flavor;
  std::vector<std::string_view> tags;
};

// The whole dashboard object around the given panels.
std::string Assemble(const DashboardParts& d, const std::vector<std::string>& panels) {
  // DashboardJson calls this twice: once without panels to measure the frame, then with them for
  // the result. It makes no random draws, so the frame is the same both times.
  const Flavor& f = d.flavor;
  json::Writer w;
  w.Open();
  Annotations(w, f);
  w.Key("description").Str("Synthetic dashboard " + std::to_string(d.index) + " for " + d.title);
  w.Key("editable").Bool(true).Key("fiscalYearStartMonth").Int(0).Key("graphTooltip").Int(1);
  // Left null in the text; Store takes the number for the record from the state.
  w.Key("id").Null();
  w.Key("links").OpenArray()
      .Open().Key("asDropdown").Bool(true).Key("icon").Str("external link").Key("includeVars").Bool(true)
      .Key("keepTime").Bool(true).Key("tags").OpenArray().Str("sre").CloseArray().Key("targetBlank").Bool(false)
      .Key("title").Str("Related").Key("tooltip").Str("").Key("type").Str("dashboards").Key("url").Str("").Close()
      .CloseArray();
  w.Key("liveNow").Bool(false);
  w.Key("panels").OpenArray();
  // Each panel is already a finished JSON object, so it goes in raw. As a string it would be
  // quoted.
  for (const std::string& panel : panels) w.Raw(panel);
  w.CloseArray();
  static constexpr std::array<std::string_view, 4> kRefresh = {"30s", "1m", "5m", ""};
  // Refresh, time range and time zone follow from the index alone. Index 5 gives "1m", "now-24h"
  // and "utc".
  w.Key("refresh").Str(kRefresh[static_cast<std::size_t>(d.index) % kRefresh.size()]);
  w.Key("schemaVersion").Int(39);
  w.Key("tags").OpenArray();
  for (std::string_view tag : d.tags) w.Str(tag);
  w.CloseArray();
  Templating(w, f);
  w.Key("time").Open().Key("from").Str(d.index % 2 == 0 ? "now-6h" : "now-24h").Key("to").Str("now").Close();
  w.Key("timepicker").Open().Key("refresh_intervals").OpenArray();
  for (std::string_view v : {"10s", "30s", "1m", "5m", "15m", "1h"}) w.Str(v);
  w.CloseArray().Close();
  w.Key("timezone").Str(d.index % 4 == 1 ? "utc" : "browser");
  w.Key("title").Str(d.title).Key("uid").Str(d.uid).Key("version").Int(1).Key("weekStart").Str("");
  w.Close();
  return w.Take();
}

// One panel; `p` is its position, `x`/`y`/`rowHeight` the layout cursor.
std::string Panel(Rng& rng, const DashboardParts& d, int p, std::int64_t& x, std::int64_t& y, std::int64_t& rowHeight) {
  // The caller starts the cursor at zero and passes the same three variables for each panel in
  // turn, since each call places its panel from where the last one ended.
  const Flavor& f = d.flavor;
  json::Writer w;
  w.Open();
  // Positions 0, 9, 18 and so on become row headers without using a draw. Otherwise the draw is 0
  // to 7, so it cannot collide with 9: 2 is a stat, 3 a gauge, 6 a table, 7 a text panel, and the
  // other four values are time series.
  const std::uint64_t kind = p % 9 == 0 ? 9 : RandomBelow(rng, 8);  // 9: a row header
  std::int64_t width = 12;
  std::int64_t height = 8;
  if (kind == 9) {
    width = 24;
    height = 1;
  } else if (kind == 2 || kind == 3) {
    width = 6;
    height = 5;
  } else if (kind == 7) {
    width = 24;
    height = 6;
  }
  // The grid is 24 columns wide. A panel that does not fit starts a new line below the tallest
  // panel of the current one. After a 12 by 8 and a 6 by 5 panel, x is 18, so another 12-wide
  // panel goes to x = 0 with y raised by 8. A row header fills its line, so the next panel wraps
  // beneath it.
  if (x + width > 24) {
    x = 0;
    y += rowHeight;
    rowHeight = 0;
  }
  if (kind != 9) {
    Datasource(w, f);
    w.Key("description").Str(std::string(kAspects[static_cast<std::size_t>(p) % kAspects.size()]) +
                             " for \"$job\" — p50/p99 & error ratio");
  }
  w.Key("gridPos").Open().Key("h").Int(height).Key("w").Int(width).Key("x").Int(x).Key("y").Int(y).Close();
  // Ids start at 1 and are unique within the dashboard, because the position is.
  w.Key("id").Int(p + 1);
  // Title and unit are drawn for row headers too, although those use neither. Moving the draws
  // into the branches would shift the stream and change the panels that follow.
  const std::string panelTitle = std::string(kAspects[RandomBelow(rng, kAspects.size())]) + " / " +
                                 std::string(kServices[RandomBelow(rng, kServices.size())]) + " " + std::to_string(p + 1);
  const std::string_view unit = kUnits[RandomBelow(rng, kUnits.size())];
  if (kind == 9) {
    w.Key("collapsed").Bool(false).Key("panels").OpenArray().CloseArray();
    // Position 9 gives "Row 2: Latency".
    w.Key("title").Str("Row " + std::to_string(p / 9 + 1) + ": " +
                       std::string(kAspects[static_cast<std::size_t>(p / 9) % kAspects.size()]));
    w.Key("type").Str("row");
  } else if (kind == 2 || kind == 3) {
    StatPanel(w, rng, f, panelTitle, unit, kind == 3);
  } else if (kind == 6) {
    TablePanel(w, rng, f, panelTitle);
  } else if (kind == 7) {
    TextPanel(w, panelTitle, d.title);
  } else {
    TimeseriesPanel(w, rng, f, panelTitle, unit);
  }
  w.Close();
  x += width;
  // Keeps the tallest height on this line, which is the distance y moves at the next wrap.
  rowHeight = std::max(rowHeight, height);
  return w.Take();
}

// One dashboard object as an editor would save it: 20 to 60 KB, or about
// `largeBytes` when that is not 0.
std::string DashboardJson(std::int64_t index, const std::string& title, const std::string& uid,
                          std::size_t largeBytes = 0) {
  // The stream depends on the index and not on how many dashboards were made before, so raising
  // the count does not alter the draws of earlier ones.
  Rng rng = StreamRng(0xda5b, static_cast<std::uint64_t>(index));
  DashboardParts d;
  d.index = index;
  d.title = title;
  d.uid = uid;
  // Indexes 2, 5, 8 and so on use InfluxDB, which makes it one dashboard in three.
  d.flavor.influx = index % 3 == 2;
  d.flavor.dsType = d.flavor.influx ? "influxdb" : "prometheus";
  d.flavor.dsUid = d.flavor.influx ? "influx-main" : "prom-main";
  const std::uint64_t tagCount = RandomBelow(rng, 4);
  const std::uint64_t firstTag = RandomBelow(rng, kTags.size());
  // Gives zero to three tags, wrapping at the end of the list. A start of 7 with three tags picks
  // entries 7, 0 and 2: "business", "prod" and "sre".
  for (std::uint64_t t = 0; t < tagCount; ++t) d.tags.push_back(kTags[(firstTag + t * 2) % kTags.size()]);

  // Panels are added until the object reaches a size drawn from [20.5, 56.5) KB;
  // the last panel (at most about 3 KB) may go past it.
  std::size_t target = 20 * 1024 + 512 + RandomBelow(rng, 36 * 1024);
  // A stop for the loop below in addition to the size target. The large dashboard needs a far
  // higher limit to reach its size.
  const int maxPanels = largeBytes > 0 ? 1000000 : 200;
  // Replaces the random target, whose draw has already been made, so the stream stands at the same
  // point in both cases.
  if (largeBytes > 0) target = largeBytes;
  // Starting from the empty frame counts the variables, annotations and other fixed parts toward
  // the target. If the frame alone reaches it, no panel is added.
  std::size_t size = Assemble(d, {}).size();
  std::vector<std::string> panels;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t rowHeight = 0;
  for (int p = 0; p < maxPanels && size < target; ++p) {
    panels.push_back(Panel(rng, d, p, x, y, rowHeight));
    // The extra byte stands for the comma between panels. Keeping a running sum avoids assembling
    // the whole dashboard again after each panel.
    size += panels.back().size() + 1;
  }
  return Assemble(d, panels);
}

// The salt keeps folder, dashboard and large-dashboard streams apart when they share an index. A
// uid counts as taken only once it is in the state, so store each item before asking for the next
// uid.
std::string UniqueUid(const GrafanaState& st, std::uint64_t salt, std::int64_t index) {
  Rng rng = StreamRng(salt, static_cast<std::uint64_t>(index));
  std::string uid = NewUid(rng);
  // Checks both maps, so a folder and a dashboard do not end up with the same uid by chance. The
  // loop redraws at most 100 times.
  for (int attempt = 0; attempt < 100 && (st.folders.count(uid) || st.dashboards.count(uid)); ++attempt) uid = NewUid(rng);
  return uid;
}

// Turns the generated text into a tree, which is what StoreDashboard takes, and updates the
// summary.
void Store(GrafanaState& st, SeedSummary& summary, const std::string& text, const std::string& uid,
           const std::string& title, const std::string& folderUid, const std::string& created) {
  json::Tree tree;
  std::string error;
  if (!json::Parse(text, tree, error)) return;  // cannot happen: the writer made it
  DashboardRec rec;
  // Taken after the parse has succeeded, so a failed parse uses up no id.
  rec.id = st.nextId++;
  rec.uid = uid;
  rec.title = title;
  rec.folderUid = folderUid;
  rec.version = 1;
  rec.created = created;
  rec.updated = created;
  // The record is moved from here, so read the stored one through the returned reference and not
  // the local variable.
  const DashboardRec& saved = StoreDashboard(st, std::move(rec), tree, 0);
  const std::size_t bytes = text.size();
  // The first dashboard sets the minimum outright, since the smaller of it and an initial zero
  // would stay zero. This relies on the dashboard count being raised last.
  summary.minBytes = summary.dashboards == 0 ? bytes : std::min(summary.minBytes, bytes);
  summary.maxBytes = std::max(summary.maxBytes, bytes);
  // The total adds up the stored answers, while the minimum and maximum measure the generated
  // text. The average from the total therefore need not lie between those two.
  summary.totalBytes += saved.answer->size();
  ++summary.dashboards;
}

}  // namespace

// Adds folders, then the numbered dashboards, then the optional large one. With nothing requested
// it returns an empty summary and leaves the state untouched, without even the folders.
SeedSummary SeedContent(GrafanaState& st, std::int64_t count, std::size_t largeBytes) {
  SeedSummary summary;
  if (count <= 0 && largeBytes == 0) return summary;
  // One folder per ten dashboards, from 2 to 24: 5 gives 2, 150 gives 15 and 1000 gives 24. The
  // minimum of two puts neighbouring indexes in different folders, which the repeated titles below
  // depend on, and guarantees a first folder for the large dashboard.
  const std::int64_t folderCount = std::clamp<std::int64_t>(count / 10, 2, static_cast<std::int64_t>(kFolderTitles.size()));
  std::vector<std::string> folderUids;
  for (std::int64_t f = 0; f < folderCount; ++f) {
    const std::string uid = UniqueUid(st, 0xf01d, f);
    AddFolder(st, uid, std::string(kFolderTitles[static_cast<std::size_t>(f)]), FormatRfc3339(kSeedEpoch));
    folderUids.push_back(uid);
  }
  summary.folders = folderUids.size();

  for (std::int64_t i = 0; i < count; ++i) {
    // Every 13th dashboard (from the 6th on) lives in General; every 10th
    // (from the 8th on) repeats its predecessor's title in another folder.
    const bool general = i % 13 == 5;
    // An empty folder uid stands for General. The others go round the folders in turn.
    const std::string folderUid = general ? std::string() : folderUids[static_cast<std::size_t>(i % folderCount)];
    // Index 7 reuses the title of index 6, "Orders Overview". Such an index is at least 7, so
    // subtracting one cannot go below zero.
    const std::string title = (i % 10 == 7) ? BaseTitle(i - 1) : BaseTitle(i);
    const std::string uid = UniqueUid(st, 0xda5b0a4d, i);
    const std::string text = DashboardJson(i, title, uid);

    // Creation times are one minute apart in index order: dashboard 90 is dated 10:30 on the seed
    // day.
    Store(st, summary, text, uid, title, folderUid, FormatRfc3339(kSeedEpoch + i * 60));
  }
  if (largeBytes > 0) {
    const std::string title = "Large dashboard";
    const std::string uid = UniqueUid(st, 0x1a26e, 0);
    // The count is one past the last index used above, so this dashboard gets a stream of its own.
    // With 30 dashboards, indexes 0 to 29 are taken and this one uses 30.
    const std::string text = DashboardJson(count, title, uid, largeBytes);
    Store(st, summary, text, uid, title, folderUids.front(), FormatRfc3339(kSeedEpoch));
  }
  return summary;
}

}  // namespace standin
