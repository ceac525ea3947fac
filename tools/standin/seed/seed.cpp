/*
 * Builds repeatable Grafana test content in memory: folders, then dashboards written as JSON text,
 * parsed back and stored in a GrafanaState. SeedContent drives it. For each index it picks a title
 * and a free uid, has DashboardJson write the object, and passes the text to StoreSeedDashboard,
 * which also keeps the size statistics. DashboardJson wraps the panels in the fixed parts that
 * Assemble writes, and Panel picks a kind and delegates to one writer per kind. The writers append
 * to one shared json::Writer and draw from one shared Rng, so adding, removing or reordering a
 * draw changes everything drawn after it in that dashboard.
 */
#include "seed.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "formats.h"
#include "go_json.h"

namespace standin {

namespace {

constexpr std::time_t kSeedEpoch = 1709283600;  // 2024-03-01T09:00:00Z

// SeedContent takes titles from the front and creates at most as many folders as there are entries
// here, so the length of this list is also the upper limit on folders.
constexpr std::array<std::string_view, 24> kFolderTitles = {"Production",
                                                            "Staging",
                                                            "Infrastructure",
                                                            "Databases",
                                                            "Networking",
                                                            "Security",
                                                            "Business KPIs",
                                                            "Platform Team",
                                                            "SRE",
                                                            "Capacity Planning",
                                                            "Edge",
                                                            "Data Pipelines",
                                                            "Observability",
                                                            "Customer Experience",
                                                            "Compliance",
                                                            "Sandbox",
                                                            "Legacy",
                                                            "Mobile",
                                                            "Web",
                                                            "Payments Team",
                                                            "Analytics",
                                                            "Messaging",
                                                            "Storage",
                                                            "On-call"};

// The length sets how often BaseTitle moves on to the next aspect, and it is the range of a draw
// in Panel. Adding an entry therefore changes the titles of existing seeds.
constexpr std::array<std::string_view, 20> kServices = {
    "API Gateway", "Payments", "Checkout",   "Search",           "Auth",
    "Inventory",   "Orders",   "Billing",    "Notifications",    "Kafka",
    "PostgreSQL",  "Redis",    "Nginx",      "Kubernetes Nodes", "Ingress",
    "CDN",         "DNS",      "Mail Relay", "Batch Jobs",       "Data Lake"};

// Used in three ways: as the second half of a dashboard title, as a drawn part of panel titles,
// and by position for panel descriptions and row headers.
constexpr std::array<std::string_view, 10> kAspects = {
    "Overview", "Latency", "Errors",    "Throughput", "Saturation",
    "Capacity", "SLOs",    "Resources", "Alerts",     "Deep Dive"};

constexpr std::array<std::string_view, 9> kTags = {"prod",    "latency", "sre",      "team-a", "db",
                                                   "network", "k8s",     "business", "slo"};

// Grafana unit ids, written unchanged into a panel's field defaults. The entry with the micro sign
// is not ASCII, so its byte length is greater than its character count.
constexpr std::array<std::string_view, 8> kUnits = {"ms",    "s",     "percent", "reqps",
                                                    "bytes", "short", "µs",      "ops"};

// $job, $instance and $namespace refer to variables that Templating defines for Prometheus
// dashboards, so a rename there has to be repeated here. $__rate_interval is filled in by Grafana
// itself.
constexpr std::array<std::string_view, 6> kPromQueries = {
    "sum(rate(http_requests_total{job=\"$job\",instance=~\"$instance\",code=~\"5..\"}[$__rate_interval])) by (instance)",
    "histogram_quantile(0.99, sum(rate(http_request_duration_seconds_bucket{job=\"$job\"}[$__rate_interval])) by (le))",
    "avg(node_load1{instance=~\"$instance\"}) > 0.5",
    "sum(container_memory_working_set_bytes{namespace=\"$namespace\",pod=~\"$pod\"}) by (pod)",
    "rate(process_cpu_seconds_total{job=\"$job\"}[5m]) * 100",
    "up{job=\"$job\"} == 0 and on(instance) (time() - process_start_time_seconds > 300)"};

// $host is the variable Templating defines for InfluxDB dashboards, while $timeFilter and
// $__interval are Grafana macros. The slashes around $host make it a regular expression, which
// lets a selection of several hosts match.
constexpr std::array<std::string_view, 4> kInfluxQueries = {
    "SELECT mean(\"usage_user\") FROM \"cpu\" WHERE (\"host\" =~ /^$host$/) AND $timeFilter GROUP BY time($__interval), \"host\" fill(null)",
    "SELECT non_negative_derivative(mean(\"bytes_recv\"), 1s) * 8 FROM \"net\" WHERE \"host\" =~ /^$host$/ AND $timeFilter GROUP BY time($__interval) fill(null)",
    "SELECT percentile(\"response_time\", 99) FROM \"http\" WHERE $timeFilter AND \"status\" >= 500 GROUP BY time($__interval)",
    "SELECT last(\"used_percent\") FROM \"disk\" WHERE \"path\" = '/' AND $timeFilter GROUP BY time($__interval), \"host\""};

// Which kind of data source a dashboard uses. The views own nothing; DashboardJson points them at
// string literals, so copies of the struct stay valid. A value built at run time would have to
// outlive each use.
struct Flavor {
  bool influx = false;
  std::string_view dsType;
  std::string_view dsUid;
};

// Gives a different title for each index by counting like an odometer: the service changes
// fastest, then the aspect, then a round number. With 20 services and 10 aspects, index 23 gives
// 23 % 20 = 3 and 23 / 20 = 1, "Search Latency". Index 223 has the same remainders but round 1, so
// it becomes "Search Latency #2". The index must not be negative, because the cast would turn it
// into a huge number.
std::string BaseTitle(std::int64_t i) {
  const auto k = static_cast<std::size_t>(i);
  std::string title(kServices[k % kServices.size()]);
  title += ' ';
  title += kAspects[(k / kServices.size()) % kAspects.size()];
  const std::size_t round = k / (kServices.size() * kAspects.size());
  if (round > 0) title += " #" + std::to_string(round + 1);
  return title;
}

// Writes the reference as a member of whatever object is open. The uid is the literal text
// ${datasource}, which Grafana resolves through the variable of that name from Templating, so
// choosing another source there switches panels, annotations and variables together. Only the type
// is fixed here.
void Datasource(json::Writer& w, const Flavor& f) {
  w.key("datasource")
      .beginObject()
      .key("type")
      .string(f.dsType)
      .key("uid")
      .string("${datasource}")
      .endObject();
}

// Takes one draw, which places both limits: a draw of 7 gives yellow from 57 and red from 77.5.
// The yellow limit lies between 50 and 79, so red is at most 99.5 and stays below the maximum of
// 100 that StatPanel sets.
void Thresholds(json::Writer& w, Rng& rng) {
  const auto warn = static_cast<std::int64_t>(50 + RandomBelow(rng, 30));
  w.key("thresholds").beginObject().key("mode").string("absolute").key("steps").beginArray();
  // Grafana reads a null value as the base step, which covers everything below the first number,
  // so this step has to come first.
  w.beginObject().key("color").string("green").key("value").null().endObject();
  w.beginObject().key("color").string("#EAB839").key("value").integer(warn).endObject();
  w.beginObject()
      .key("color")
      .string("red")
      .key("value")
      .number(static_cast<double>(warn + 20) + 0.5)
      .endObject();
  w.endArray().endObject();
}

// Writes `count` queries and takes exactly one draw for each, whichever flavor is used. The
// reference ids are single letters counted up from A, so a count above 26 would run past Z; the
// callers ask for one to three.
void Targets(json::Writer& w, Rng& rng, const Flavor& f, int count) {
  w.key("targets").beginArray();
  for (int t = 0; t < count; ++t) {
    const std::string refId(1, static_cast<char>('A' + t));
    w.beginObject();
    Datasource(w, f);
    if (f.influx) {
      w.key("groupBy")
          .beginArray()
          .beginObject()
          .key("params")
          .beginArray()
          .string("$__interval")
          .endArray()
          .key("type")
          .string("time")
          .endObject()
          .beginObject()
          .key("params")
          .beginArray()
          .string("null")
          .endArray()
          .key("type")
          .string("fill")
          .endObject()
          .endArray();
      w.key("hide")
          .boolean(false)
          .key("measurement")
          .string("cpu")
          .key("orderByTime")
          .string("ASC")
          .key("policy")
          .string("default");
      // With rawQuery set to true Grafana runs this text, and the measurement, groupBy and tags
      // fields around it only describe the query builder's form.
      w.key("query").string(kInfluxQueries[RandomBelow(rng, kInfluxQueries.size())]);
      w.key("rawQuery")
          .boolean(true)
          .key("refId")
          .string(refId)
          .key("resultFormat")
          .string("time_series");
      w.key("tags")
          .beginArray()
          .beginObject()
          .key("key")
          .string("host")
          .key("operator")
          .string("=~")
          .key("value")
          .string("/^$host$/")
          .endObject()
          .endArray();
    } else {
      w.key("editorMode").string("code").key("exemplar").boolean(t == 0);
      w.key("expr").string(kPromQueries[RandomBelow(rng, kPromQueries.size())]);
      w.key("hide").boolean(false).key("instant").boolean(false);
      w.key("interval").string("");
      // The first query's legend uses label placeholders that Grafana fills in per series. The
      // later ones get fixed names from the position: 50 + 20 * 1 gives "p70" and 50 + 20 * 2
      // gives "p90".
      std::string legend = t == 0 ? "{{instance}} & {{pod}}" : "p";
      if (t != 0) legend += std::to_string(50 + 20 * t);
      w.key("legendFormat").string(legend);
      w.key("range").boolean(true).key("refId").string(refId);
    }
    w.endObject();
  }
  w.endArray();
}

// Like the other panel writers, adds members to the panel object that Panel has already opened and
// will close. It must leave the nesting as it found it. The draws run in a fixed order: fill
// opacity, thresholds, number of queries, then one per query.
void TimeseriesPanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title,
                     std::string_view unit) {
  w.key("fieldConfig").beginObject().key("defaults").beginObject();
  w.key("color").beginObject().key("mode").string("palette-classic").endObject();
  w.key("custom")
      .beginObject()
      .key("axisBorderShow")
      .boolean(false)
      .key("axisCenteredZero")
      .boolean(false)
      .key("axisColorMode")
      .string("text")
      .key("axisLabel")
      .string("")
      .key("axisPlacement")
      .string("auto")
      .key("barAlignment")
      .integer(0)
      .key("drawStyle")
      .string("line")
      .key("fillOpacity")
      .integer(static_cast<std::int64_t>(RandomBelow(rng, 4) * 10))
      .key("gradientMode")
      .string("none")
      .key("hideFrom")
      .beginObject()
      .key("legend")
      .boolean(false)
      .key("tooltip")
      .boolean(false)
      .key("viz")
      .boolean(false)
      .endObject()
      .key("insertNulls")
      .boolean(false)
      .key("lineInterpolation")
      .string("smooth")
      .key("lineWidth")
      .integer(1)
      .key("pointSize")
      .integer(5)
      .key("scaleDistribution")
      .beginObject()
      .key("type")
      .string("linear")
      .endObject()
      .key("showPoints")
      .string("never")
      .key("spanNulls")
      .boolean(false)
      .key("stacking")
      .beginObject()
      .key("group")
      .string("A")
      .key("mode")
      .string("none")
      .endObject()
      .key("thresholdsStyle")
      .beginObject()
      .key("mode")
      .string("off")
      .endObject()
      .endObject();
  w.key("mappings").beginArray().endArray();
  Thresholds(w, rng);
  // This closes only "defaults". The "fieldConfig" object stays open for the overrides, which are
  // its second member.
  w.key("unit").string(unit).endObject();
  w.key("overrides")
      .beginArray()
      .beginObject()
      .key("matcher")
      .beginObject()
      .key("id")
      .string("byName")
      .key("options")
      .string("p99")
      .endObject()
      .key("properties")
      .beginArray()
      .beginObject()
      .key("id")
      .string("color")
      .key("value")
      .beginObject()
      .key("fixedColor")
      .string("red")
      .key("mode")
      .string("fixed")
      .endObject()
      .endObject()
      .beginObject()
      .key("id")
      .string("custom.lineWidth")
      .key("value")
      .integer(2)
      .endObject()
      .endArray()
      .endObject()
      .endArray();
  w.endObject();
  w.key("options")
      .beginObject()
      .key("legend")
      .beginObject()
      .key("calcs")
      .beginArray()
      .string("mean")
      .string("max")
      .string("lastNotNull")
      .endArray()
      .key("displayMode")
      .string("table")
      .key("placement")
      .string("bottom")
      .key("showLegend")
      .boolean(true)
      .endObject()
      .key("tooltip")
      .beginObject()
      .key("mode")
      .string("multi")
      .key("sort")
      .string("desc")
      .endObject()
      .endObject();
  // Draws 0 to 2 and adds one, so a time series has one to three queries and is never without one.
  Targets(w, rng, f, 1 + static_cast<int>(RandomBelow(rng, 3)));
  w.key("title").string(title).key("type").string("timeseries");
}

// Stat and gauge share everything except a group of display options, so one function writes both
// and `gauge` selects the options and the final type. The flag causes no extra draw, so both kinds
// use the random stream alike.
void StatPanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title,
               std::string_view unit, bool gauge) {
  w.key("fieldConfig").beginObject().key("defaults").beginObject();
  w.key("color").beginObject().key("mode").string("thresholds").endObject();
  w.key("decimals").integer(2);
  // Shows "N/A" in place of a missing value. It is a special mapping, which matches on the kind of
  // value rather than on a number or text.
  w.key("mappings")
      .beginArray()
      .beginObject()
      .key("options")
      .beginObject()
      .key("match")
      .string("null")
      .key("result")
      .beginObject()
      .key("text")
      .string("N/A")
      .endObject()
      .endObject()
      .key("type")
      .string("special")
      .endObject()
      .endArray();
  // A gauge needs fixed ends to draw its arc, and the thresholds are absolute numbers chosen to
  // fall within this range.
  w.key("max").integer(100).key("min").integer(0);
  Thresholds(w, rng);
  w.key("unit").string(unit).endObject().key("overrides").beginArray().endArray().endObject();
  w.key("options").beginObject();
  if (gauge) {
    w.key("minVizHeight")
        .integer(75)
        .key("minVizWidth")
        .integer(75)
        .key("orientation")
        .string("auto");
    w.key("showThresholdLabels")
        .boolean(false)
        .key("showThresholdMarkers")
        .boolean(true)
        .key("sizing")
        .string("auto");
  } else {
    w.key("colorMode")
        .string("value")
        .key("graphMode")
        .string("area")
        .key("justifyMode")
        .string("auto");
    w.key("orientation")
        .string("auto")
        .key("showPercentChange")
        .boolean(false)
        .key("textMode")
        .string("auto");
    w.key("wideLayout").boolean(true);
  }
  // Reduces each series to its last value that is not null. Both variants need it, so it stands
  // after the branch and inside the still open options object.
  w.key("reduceOptions")
      .beginObject()
      .key("calcs")
      .beginArray()
      .string("lastNotNull")
      .endArray()
      .key("fields")
      .string("")
      .key("values")
      .boolean(false)
      .endObject();
  w.endObject();
  w.key("pluginVersion").string("10.4.0");
  Targets(w, rng, f, 1);
  w.key("title").string(title).key("type").string(gauge ? "gauge" : "stat");
}

// Takes no unit, unlike the time series and stat writers, so the unit Panel has drawn goes unused
// here. The override, the sort order and the transformation all refer to columns by name, so those
// names have to agree with what the query returns.
void TablePanel(json::Writer& w, Rng& rng, const Flavor& f, std::string_view title) {
  w.key("fieldConfig").beginObject().key("defaults").beginObject();
  w.key("custom")
      .beginObject()
      .key("align")
      .string("auto")
      .key("cellOptions")
      .beginObject()
      .key("type")
      .string("auto")
      .endObject()
      .key("filterable")
      .boolean(true)
      .key("inspect")
      .boolean(false)
      .endObject();
  w.key("mappings").beginArray().endArray();
  Thresholds(w, rng);
  // Closes "defaults" and continues in "fieldConfig". The override below draws the "Value" column
  // as a gradient gauge in each cell, and the last call of the chain closes "fieldConfig".
  w.endObject()
      .key("overrides")
      .beginArray()
      .beginObject()
      .key("matcher")
      .beginObject()
      .key("id")
      .string("byName")
      .key("options")
      .string("Value")
      .endObject()
      .key("properties")
      .beginArray()
      .beginObject()
      .key("id")
      .string("custom.cellOptions")
      .key("value")
      .beginObject()
      .key("mode")
      .string("gradient")
      .key("type")
      .string("gauge")
      .endObject()
      .endObject()
      .endArray()
      .endObject()
      .endArray()
      .endObject();
  w.key("options")
      .beginObject()
      .key("cellHeight")
      .string("sm")
      .key("footer")
      .beginObject()
      .key("countRows")
      .boolean(false)
      .key("fields")
      .string("")
      .key("reducer")
      .beginArray()
      .string("sum")
      .endArray()
      .key("show")
      .boolean(false)
      .endObject()
      .key("showHeader")
      .boolean(true)
      .key("sortBy")
      .beginArray()
      .beginObject()
      .key("desc")
      .boolean(true)
      .key("displayName")
      .string("Value")
      .endObject()
      .endArray()
      .endObject();
  w.key("pluginVersion").string("10.4.0");
  Targets(w, rng, f, 1);
  // Hides the time column and gives two label columns capitalised names. The empty indexByName
  // leaves the column order unchanged.
  w.key("transformations")
      .beginArray()
      .beginObject()
      .key("id")
      .string("organize")
      .key("options")
      .beginObject()
      .key("excludeByName")
      .beginObject()
      .key("Time")
      .boolean(true)
      .endObject()
      .key("indexByName")
      .beginObject()
      .endObject()
      .key("renameByName")
      .beginObject()
      .key("instance")
      .string("Instance")
      .key("job")
      .string("Job")
      .endObject()
      .endObject()
      .endObject()
      .endArray();
  w.key("title").string(title).key("type").string("table");
}

// Takes no Rng and writes no queries, so a text panel uses no draws beyond those Panel makes
// itself.
void TextPanel(json::Writer& w, std::string_view title, std::string_view dashTitle) {
  // The content mixes Markdown, an HTML link, an ampersand, non-ASCII characters, quotes, a tab
  // and line breaks. JSON requires the quotes and control characters to be escaped, so the raw
  // text must go through the writer's string call.
  w.key("options")
      .beginObject()
      .key("code")
      .beginObject()
      .key("language")
      .string("plaintext")
      .key("showLineNumbers")
      .boolean(false)
      .key("showMiniMap")
      .boolean(false)
      .endObject()
      .key("content")
      .string(
          "# " + std::string(dashTitle) +
          "\n\nRunbook: <a href=\"https://runbooks.example.internal/\">runbooks</a> & on-call notes.\n"
          "Latency budget: 250 µs – 2 s. \"Quoted\" text, tab\there.\n")
      .key("mode")
      .string("markdown")
      .endObject();
  w.key("pluginVersion").string("10.4.0").key("title").string(title).key("type").string("text");
}

// Writes the variables in dependency order: the data source first, then three query variables that
// refer to it, then the interval. It takes no draws, so its output depends on the flavor alone.
void Templating(json::Writer& w, const Flavor& f) {
  w.key("templating").beginObject().key("list").beginArray();
  // The current value is the real uid of the data source, and this is what ${datasource} resolves
  // to everywhere else in the dashboard. The name must therefore stay the same as the one
  // Datasource writes.
  w.beginObject()
      .key("current")
      .beginObject()
      .key("selected")
      .boolean(false)
      .key("text")
      .string(f.influx ? "InfluxDB" : "Prometheus")
      .key("value")
      .string(f.dsUid)
      .endObject()
      .key("hide")
      .integer(0)
      .key("includeAll")
      .boolean(false)
      .key("label")
      .string("Data source")
      .key("multi")
      .boolean(false)
      .key("name")
      .string("datasource")
      .key("options")
      .beginArray()
      .endArray()
      .key("query")
      .string(f.dsType)
      .key("refresh")
      .integer(1)
      .key("regex")
      .string("")
      .key("skipUrlSync")
      .boolean(false)
      .key("type")
      .string("datasource")
      .endObject();
  const std::array<std::string_view, 3> names =
      f.influx ? std::array<std::string_view, 3>{"host", "region", "db"}
               : std::array<std::string_view, 3>{"job", "instance", "namespace"};
  for (std::string_view name : names) {
    // For the name "job" this gives label_values(up, job). For "host" in the InfluxDB flavor it
    // gives SHOW TAG VALUES FROM "cpu" WITH KEY = "host".
    const std::string definition =
        f.influx ? "SHOW TAG VALUES FROM \"cpu\" WITH KEY = \"" + std::string(name) + "\""
                 : "label_values(up, " + std::string(name) + ")";
    w.beginObject()
        .key("allValue")
        .string(".*")
        .key("current")
        .beginObject()
        .key("selected")
        .boolean(true)
        .key("text")
        .beginArray()
        .string("All")
        .endArray()
        .key("value")
        .beginArray()
        .string("$__all")
        .endArray()
        .endObject();
    Datasource(w, f);
    std::string label(name);
    // Shifts an ASCII letter from lower to upper case, so "job" becomes "Job". It relies on each
    // name above being non-empty and starting with a lower-case letter; another first character
    // would be turned into an unrelated one.
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    w.key("definition")
        .string(definition)
        .key("hide")
        .integer(0)
        .key("includeAll")
        .boolean(true)
        .key("label")
        .string(label)
        .key("multi")
        .boolean(true)
        .key("name")
        .string(name)
        .key("options")
        .beginArray()
        .endArray();
    // The two data sources store a variable's query in different shapes: InfluxDB takes the plain
    // text, Prometheus an object around the same text.
    if (f.influx) {
      w.key("query").string(definition);
    } else {
      w.key("query")
          .beginObject()
          .key("qryType")
          .integer(1)
          .key("query")
          .string(definition)
          .key("refId")
          .string("PrometheusVariableQueryEditor-VariableQuery")
          .endObject();
    }
    w.key("refresh")
        .integer(2)
        .key("regex")
        .string("")
        .key("skipUrlSync")
        .boolean(false)
        .key("sort")
        .integer(1)
        .key("type")
        .string("query")
        .endObject();
  }
  w.beginObject()
      .key("auto")
      .boolean(false)
      .key("auto_count")
      .integer(30)
      .key("auto_min")
      .string("10s")
      .key("current")
      .beginObject()
      .key("selected")
      .boolean(false)
      .key("text")
      .string("1m")
      .key("value")
      .string("1m")
      .endObject()
      .key("hide")
      .integer(0)
      .key("name")
      .string("interval")
      .key("options")
      .beginArray();
  // These entries must match the comma-separated query written below, since both describe the same
  // choices. Only "1m" is marked as selected, in agreement with "current" above. The comparison is
  // by content because `v` is a string_view.
  for (std::string_view v : {"1m", "5m", "10m", "30m", "1h"}) {
    w.beginObject()
        .key("selected")
        .boolean(v == "1m")
        .key("text")
        .string(v)
        .key("value")
        .string(v)
        .endObject();
  }
  w.endArray()
      .key("query")
      .string("1m,5m,10m,30m,1h")
      .key("refresh")
      .integer(2)
      .key("skipUrlSync")
      .boolean(false)
      .key("type")
      .string("interval")
      .endObject();
  w.endArray().endObject();
}

// Puts the built-in entry first and a deployment marker after it. The marker's query depends on
// the flavor, as the two data sources use different languages and different field names for it.
void Annotations(json::Writer& w, const Flavor& f) {
  w.key("annotations").beginObject().key("list").beginArray();
  BuiltInAnnotation(w);
  w.beginObject();
  Datasource(w, f);
  w.key("enable").boolean(true);
  if (f.influx) {
    w.key("query").string("SELECT \"text\" FROM \"events\" WHERE $timeFilter");
  } else {
    w.key("expr").string(
        "changes(kube_deployment_status_observed_generation{namespace=\"$namespace\"}[5m]) > 0");
    w.key("step").string("60s");
  }
  w.key("iconColor")
      .string("#F2CC0C")
      .key("name")
      .string("Deployments")
      .key("tagKeys")
      .string("deployment")
      .key("titleFormat")
      .string("Deploy")
      .endObject();
  w.endArray().endObject();
}

// What Assemble and Panel need to know about one dashboard. DashboardJson fills it once, and both
// runs of Assemble read it unchanged, which keeps the measured size valid. The tags are views into
// kTags and need no storage of their own.
struct DashboardParts {
  std::int64_t index = 0;
  std::string title;
  std::string uid;
  Flavor flavor;
  std::vector<std::string_view> tags;
};

// The whole dashboard object around the panels that `writePanels` writes.
std::string Assemble(const DashboardParts& d,
                     const std::function<void(json::Writer&)>& writePanels) {
  const Flavor& f = d.flavor;
  json::Writer w;
  w.beginObject();
  Annotations(w, f);
  w.key("description").string("Synthetic dashboard " + std::to_string(d.index) + " for " + d.title);
  w.key("editable")
      .boolean(true)
      .key("fiscalYearStartMonth")
      .integer(0)
      .key("graphTooltip")
      .integer(1);
  // The text carries no numeric id; StoreSeedDashboard takes one from the state's counter when it
  // stores the dashboard.
  w.key("id").null();
  w.key("links")
      .beginArray()
      .beginObject()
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
      .string("sre")
      .endArray()
      .key("targetBlank")
      .boolean(false)
      .key("title")
      .string("Related")
      .key("tooltip")
      .string("")
      .key("type")
      .string("dashboards")
      .key("url")
      .string("")
      .endObject()
      .endArray();
  w.key("liveNow").boolean(false);
  w.key("panels").beginArray();
  // Called exactly once, with the array open, so the callback may write complete elements only. A
  // callback that writes nothing leaves a valid empty array, which DashboardJson uses to measure
  // the frame.
  writePanels(w);
  w.endArray();
  static constexpr std::array<std::string_view, 4> kRefresh = {"30s", "1m", "5m", ""};
  // Settings such as this one follow from the index instead of a draw, so they vary between
  // dashboards without touching the random stream. Index 6 gives 6 % 4 = 2, hence "5m".
  w.key("refresh").string(kRefresh[static_cast<std::size_t>(d.index) % kRefresh.size()]);
  w.key("schemaVersion").integer(39);
  w.key("tags").beginArray();
  for (std::string_view tag : d.tags) w.string(tag);
  w.endArray();
  Templating(w, f);
  w.key("time")
      .beginObject()
      .key("from")
      .string(d.index % 2 == 0 ? "now-6h" : "now-24h")
      .key("to")
      .string("now")
      .endObject();
  w.key("timepicker").beginObject().key("refresh_intervals").beginArray();
  for (std::string_view v : {"10s", "30s", "1m", "5m", "15m", "1h"}) w.string(v);
  w.endArray().endObject();
  w.key("timezone").string(d.index % 4 == 1 ? "utc" : "browser");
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

// Writes one panel; `p` is its position, `x`/`y`/`rowHeight` the layout cursor.
void Panel(json::Writer& w, Rng& rng, const DashboardParts& d, int p, std::int64_t& x,
           std::int64_t& y, std::int64_t& rowHeight) {
  const Flavor& f = d.flavor;
  w.beginObject();
  // Positions 0, 9, 18 and so on become row headers without a draw. Other positions draw 0 to 7: 2
  // is a stat, 3 a gauge, 6 a table, 7 a text panel, and the remaining four values are time
  // series, which makes those about half of the drawn panels.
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
  // Grafana's grid is 24 columns wide. When the panel does not fit, the cursor returns to the left
  // edge and moves down by the tallest panel of the finished line. After a 12 by 8 panel and a 6
  // by 5 panel, x is 18; another panel of width 12 would reach 30, so it starts at x = 0, eight
  // units lower.
  if (x + width > 24) {
    x = 0;
    y += rowHeight;
    rowHeight = 0;
  }
  // A row header shows no data, so it gets neither a data source nor a description.
  if (kind != 9) {
    Datasource(w, f);
    w.key("description")
        .string(std::string(kAspects[static_cast<std::size_t>(p) % kAspects.size()]) +
                " for \"$job\" — p50/p99 & error ratio");
  }
  w.key("gridPos")
      .beginObject()
      .key("h")
      .integer(height)
      .key("w")
      .integer(width)
      .key("x")
      .integer(x)
      .key("y")
      .integer(y)
      .endObject();
  // Counts from 1, so the ids are unique within the dashboard and none is 0.
  w.key("id").integer(p + 1);
  // Title and unit are drawn for each kind, even for row headers, which use neither, and for
  // tables and text panels, which ignore the unit. The choice of kind thus does not change how
  // many draws are made here.
  const std::string panelTitle = std::string(kAspects[RandomBelow(rng, kAspects.size())]) + " / " +
                                 std::string(kServices[RandomBelow(rng, kServices.size())]) + " " +
                                 std::to_string(p + 1);
  const std::string_view unit = kUnits[RandomBelow(rng, kUnits.size())];
  if (kind == 9) {
    w.key("collapsed").boolean(false).key("panels").beginArray().endArray();
    // Numbered by group of nine positions: position 18 gives 18 / 9 = 2, so the title is "Row 3:
    // Errors".
    w.key("title").string("Row " + std::to_string(p / 9 + 1) + ": " +
                          std::string(kAspects[static_cast<std::size_t>(p / 9) % kAspects.size()]));
    w.key("type").string("row");
  } else if (kind == 2 || kind == 3) {
    StatPanel(w, rng, f, panelTitle, unit, kind == 3);
  } else if (kind == 6) {
    TablePanel(w, rng, f, panelTitle);
  } else if (kind == 7) {
    TextPanel(w, panelTitle, d.title);
  } else {
    TimeseriesPanel(w, rng, f, panelTitle, unit);
  }
  w.endObject();
  // Moves the cursor only after the panel has been written. After a full-width panel x is 24, so
  // the next panel of any width wraps.
  x += width;
  rowHeight = std::max(rowHeight, height);
}

// One dashboard object as an editor would save it: 20 to 60 KB, or about
// `largeBytes` when that is not 0.
std::string DashboardJson(std::int64_t index, const std::string& title, const std::string& uid,
                          std::size_t largeBytes = 0) {
  // Each index has its own random stream, so a dashboard's draws do not depend on how many others
  // were made before it.
  Rng rng = StreamRng(0xda5b, static_cast<std::uint64_t>(index));
  DashboardParts d;
  d.index = index;
  d.title = title;
  d.uid = uid;
  // Indexes 2, 5, 8 and so on use InfluxDB, the others Prometheus.
  d.flavor.influx = index % 3 == 2;
  d.flavor.dsType = d.flavor.influx ? "influxdb" : "prometheus";
  d.flavor.dsUid = d.flavor.influx ? "influx-main" : "prom-main";
  const std::uint64_t tagCount = RandomBelow(rng, 4);
  const std::uint64_t firstTag = RandomBelow(rng, kTags.size());
  // Picks zero to three tags by stepping two places at a time around the list. Starting at 7 with
  // a count of 3 gives 7, 0 and 2, that is "business", "prod" and "sre". With nine tags, three
  // such steps cannot reach the same tag twice.
  for (std::uint64_t t = 0; t < tagCount; ++t)
    d.tags.push_back(kTags[(firstTag + t * 2) % kTags.size()]);

  // Panels are added until the object reaches a size drawn from [20.5, 56.5) KB;
  // the last panel (at most about 3 KB) may go past it.
  std::size_t target = 20 * 1024 + 512 + RandomBelow(rng, std::uint64_t{36} * 1024);
  // A cap on the panel count, in case the size is not reached first. It is far higher for the
  // large dashboard, which needs many more panels than an ordinary one.
  const int maxPanels = largeBytes > 0 ? 1000000 : 200;
  // Replaces the drawn size after the draw has been made, so the panels still start from the same
  // point in the random stream.
  if (largeBytes > 0) target = largeBytes;
  // Measures the dashboard without panels by assembling it once with an empty callback. This takes
  // no draws, so the real run below is unaffected. If the frame alone already reaches the target,
  // the loop below adds no panels.
  const std::size_t base = Assemble(d, [](json::Writer&) {}).size();
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t rowHeight = 0;
  // The callback changes the generator and the layout cursor by reference. That works because
  // Assemble calls it before returning and does not keep it.
  return Assemble(d, [&](json::Writer& w) {
    // The writer already holds everything that precedes the panels, and that part is included in
    // `base`. Subtracting the starting size counts only the panels' own bytes and avoids counting
    // the beginning twice.
    const std::size_t start = w.str().size();
    // The size counts one separator per panel, the first one included.
    for (int p = 0; p < maxPanels && base + (w.str().size() - start) + (p > 0 ? 1 : 0) < target;
         ++p) {
      Panel(w, rng, d, p, x, y, rowHeight);
    }
  });
}

}  // namespace

// Folders and dashboards are checked together, so no uid is shared between the two kinds. Nothing
// is reserved: a uid counts as taken only once the state holds it, so store the item before asking
// again with the same salt and index. The result also depends on what the state already contains,
// because each collision moves on to the next uid of the stream. The redraws are limited to 100,
// so the loop always ends.
std::string UniqueUid(const GrafanaState& st, std::uint64_t salt, std::int64_t index) {
  Rng rng = StreamRng(salt, static_cast<std::uint64_t>(index));
  std::string uid = NewUid(rng);
  for (int attempt = 0; attempt < 100 && (st.folders.count(uid) || st.dashboards.count(uid));
       ++attempt)
    uid = NewUid(rng);
  return uid;
}

// Turns the text into a stored record and updates the summary. The early return comes before any
// change, so text that does not parse uses up no id and is not counted.
void StoreSeedDashboard(GrafanaState& st, SeedSummary& summary, const std::string& text,
                        const std::string& uid, const std::string& title,
                        const std::string& folderUid, const std::string& created) {
  const json::ParseResult doc = json::ParseOrdered(text);
  if (!doc.ok()) return;  // cannot happen: the writer made it
  DashboardRec rec;
  rec.id = st.nextId++;
  rec.uid = uid;
  rec.title = title;
  rec.folderUid = folderUid;
  rec.version = 1;
  rec.created = created;
  rec.updated = created;
  // The record is moved into the state here, so the code below reads the returned reference and no
  // longer `rec`.
  const DashboardRec& saved = StoreDashboard(st, std::move(rec), doc.value);
  const std::size_t bytes = text.size();
  // The minimum starts at 0, which would win every comparison, so the first dashboard sets it
  // directly. Sizes of 30000 and then 25000 give 30000 and then 25000. The test relies on the
  // dashboard counter being raised only at the end.
  summary.minBytes = summary.dashboards == 0 ? bytes : std::min(summary.minBytes, bytes);
  summary.maxBytes = std::max(summary.maxBytes, bytes);
  // The total adds up the stored answer, while minimum and maximum measure the text passed in, so
  // an average taken from the total need not lie between them.
  summary.totalBytes += saved.answer->size();
  ++summary.dashboards;
}

// Creates all folders first, since the dashboards refer to them by uid, and then stores each
// dashboard before choosing the next uid, so that UniqueUid can see it. A count of zero or less
// together with a size still produces folders and the large dashboard.
SeedSummary SeedContent(GrafanaState& st, std::int64_t count, std::size_t largeBytes) {
  SeedSummary summary;
  if (count <= 0 && largeBytes == 0) return summary;
  // One folder for every ten dashboards, within limits: a count of 5 gives 2 folders, 120 gives 12
  // and 1000 gives 24. The lower limit guarantees a folder for the large dashboard and makes
  // neighbouring indexes fall into different folders. The upper limit keeps the title lookup below
  // within its array.
  const std::int64_t folderCount =
      std::clamp<std::int64_t>(count / 10, 2, static_cast<std::int64_t>(kFolderTitles.size()));
  std::vector<std::string> folderUids;
  for (std::int64_t f = 0; f < folderCount; ++f) {
    const std::string uid = UniqueUid(st, 0xf01d, f);
    AddFolder(st, uid, std::string(kFolderTitles[static_cast<std::size_t>(f)]),
              FormatRfc3339(kSeedEpoch));
    folderUids.push_back(uid);
  }
  summary.folders = folderUids.size();

  for (std::int64_t i = 0; i < count; ++i) {
    // Every 13th dashboard (from the 6th on) lives in General; every 10th
    // (from the 8th on) repeats its predecessor's title in another folder.
    const bool general = i % 13 == 5;
    // Deals the dashboards out to the folders in turn: with two folders, index 17 goes to the
    // second one.
    const std::string folderUid =
        general ? std::string() : folderUids[static_cast<std::size_t>(i % folderCount)];
    // Index 7 takes the title of index 6, "Orders Overview". The two never share a folder, because
    // consecutive indexes have different remainders when there are at least two folders.
    const std::string title = (i % 10 == 7) ? BaseTitle(i - 1) : BaseTitle(i);
    const std::string uid = UniqueUid(st, 0xda5b0a4d, i);
    const std::string text = DashboardJson(i, title, uid);

    // Creation times are one minute apart in index order, so index 3 is dated 09:03:00 on the seed
    // day and sorting by date gives a definite order.
    StoreSeedDashboard(st, summary, text, uid, title, folderUid,
                       FormatRfc3339(kSeedEpoch + i * 60));
  }
  if (largeBytes > 0) {
    const std::string title = "Large dashboard";
    const std::string uid = UniqueUid(st, 0x1a26e, 0);
    // Passes `count` as the index, one past the last index of the loop, so for a count of zero or
    // more this dashboard has a random stream that no other one used.
    const std::string text = DashboardJson(count, title, uid, largeBytes);
    StoreSeedDashboard(st, summary, text, uid, title, folderUids.front(),
                       FormatRfc3339(kSeedEpoch));
  }
  return summary;
}

// Writes one complete object, so the caller must have an array open and must call this before
// adding its own entries if it is to come first. It lies outside the unnamed namespace because
// seed.h declares it for other callers.
void BuiltInAnnotation(json::Writer& w) {
  w.beginObject()
      .key("builtIn")
      .integer(1)
      .key("datasource")
      .beginObject()
      .key("type")
      .string("grafana")
      .key("uid")
      .string("-- Grafana --")
      .endObject()
      .key("enable")
      .boolean(true)
      .key("hide")
      .boolean(true)
      .key("iconColor")
      .string("rgba(0, 211, 255, 1)")
      .key("name")
      .string("Annotations & Alerts")
      .key("type")
      .string("dashboard")
      .endObject();
}

}  // namespace standin
