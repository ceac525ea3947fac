// Times reading and writing a dashboard-sized JSON document.
//
// The document is made here: a ~40 KB dashboard as the server hands them
// out (panels with queries, grid positions, field settings, a templating
// list, annotations; mostly small integers and short texts, some
// fractions). Each figure is the best of several rounds, in microseconds
// per document.
//
//   ours         json::Parse (rapidjson SAX, in place) into json::Value
//   nlohmann     nlohmann::json::sax_parse into json::Value through its
//                public interface (set() and items())
//   bare         the library alone, every event ignored
//   document     json::Document::Read (indexed in one pass) and its Write;
//                each round copies the text first, as Read takes it over
//
// Run: build-json/json_bench [rounds] [FILE...]; build-json/json_bench --print
// shows the document. Each FILE (a dashboard answer or file as served) is
// timed as well.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2  // as json_read.cpp builds it
#endif
#include <rapidjson/reader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/json_document.h"

namespace {

// ---------------------------------------------------------------- document

void Datasource(json::Writer& w) {
  // Adds one member to the object the caller has open and leaves that object open, so it may only
  // be called between beginObject() and endObject(). Target, Panel and Variable share it.
  w.key("datasource")
      .beginObject()
      .key("type")
      .string("prometheus")
      .key("uid")
      .string("P1809F7CD0C75ACF3")
      .endObject();
}

// Writes one complete array element, so the caller must have an array open. Panel calls it twice,
// with 'A' and 'B'. The quotes inside the query text have to be escaped in JSON, which gives the
// readers strings they can't take over byte for byte.
void Target(json::Writer& w, int panel, char refId) {
  w.beginObject();
  Datasource(w);
  w.key("editorMode").string("code");
  // "expr" goes out before "exemplar" although 'e' sorts before 'p' in the third letter. It is the
  // only pair in Target out of byte order, so the text as written and the sorted text in main
  // differ here.
  w.key("expr").string("sum by (instance) (rate(http_requests_total{job=\"api-" +
                       std::to_string(panel) +
                       "\", status=~\"5..\"}[$__rate_interval])) / sum by (instance) "
                       "(rate(http_requests_total[5m]))");
  w.key("exemplar").boolean(false);
  w.key("hide").boolean(false);
  w.key("instant").boolean(false);
  w.key("interval").string("");
  w.key("intervalFactor").integer(2);
  // std::string(1, refId) makes a one-letter string. Adding the char straight to the literal would
  // move a pointer instead of appending.
  w.key("legendFormat").string("{{instance}} <" + std::string(1, refId) + ">");
  w.key("range").boolean(true);
  w.key("refId").string(std::string(1, refId));
  w.key("step").integer(240);
  w.endObject();
}

// Writes panel i as one array element. The number goes into the description, position, id, queries
// and title, so the panels are alike in shape but not identical in text.
void Panel(json::Writer& w, int i) {
  w.beginObject();
  Datasource(w);
  w.key("description")
      .string("Rate of failed requests per instance over the selected range, panel " +
              std::to_string(i) + ".");
  w.key("fieldConfig").beginObject();
  w.key("defaults").beginObject();
  w.key("color").beginObject().key("mode").string("palette-classic").endObject();
  w.key("custom").beginObject();
  w.key("axisCenteredZero")
      .boolean(false)
      .key("axisColorMode")
      .string("text")
      .key("axisLabel")
      .string("");
  w.key("axisPlacement")
      .string("auto")
      .key("barAlignment")
      .integer(0)
      .key("drawStyle")
      .string("line");
  w.key("fillOpacity").integer(10).key("gradientMode").string("none");
  w.key("hideFrom")
      .beginObject()
      .key("legend")
      .boolean(false)
      .key("tooltip")
      .boolean(false)
      .key("viz")
      .boolean(false)
      .endObject();
  w.key("lineInterpolation")
      .string("linear")
      .key("lineWidth")
      .number(1.5)
      .key("pointSize")
      .integer(5);
  w.key("scaleDistribution").beginObject().key("type").string("linear").endObject();
  w.key("showPoints").string("never").key("spanNulls").boolean(false);
  w.key("stacking").beginObject().key("group").string("A").key("mode").string("none").endObject();
  w.key("thresholdsStyle").beginObject().key("mode").string("off").endObject();
  w.endObject();  // custom
  w.key("decimals").integer(2).key("mappings").beginArray().endArray();
  // Both limits are whole values, but max takes the writer's number() path and min its integer()
  // path.
  w.key("max").number(1.0).key("min").integer(0);
  // Leaves two levels open, the thresholds object and its steps array; the step objects below fill
  // the array before both are closed together.
  w.key("thresholds").beginObject().key("mode").string("absolute").key("steps").beginArray();
  w.beginObject().key("color").string("green").key("value").null().endObject();
  w.beginObject().key("color").string("#EAB839").key("value").number(0.75).endObject();
  w.beginObject().key("color").string("red").key("value").number(0.95).endObject();
  w.endArray().endObject();
  w.key("unit").string("percentunit");
  w.endObject();  // defaults
  w.key("overrides").beginArray().beginObject();
  w.key("matcher")
      .beginObject()
      .key("id")
      .string("byName")
      .key("options")
      .string("errors")
      .endObject();
  w.key("properties")
      .beginArray()
      .beginObject()
      .key("id")
      .string("color")
      .key("value")
      .beginObject();
  // Closes the colour value, the property object and the properties array. The next line then
  // closes the override and the overrides array, so the order of these calls mirrors the nesting.
  w.key("fixedColor").string("red").key("mode").string("fixed").endObject().endObject().endArray();
  w.endObject().endArray();
  w.endObject();  // fieldConfig
  // Two panels share a row, each 12 wide and 8 high. Panel 5 gets x = (5 % 2) * 12 = 12 and y = 5
  // / 2 * 8 = 16, where the integer division must come before the multiplication.
  w.key("gridPos")
      .beginObject()
      .key("h")
      .integer(8)
      .key("w")
      .integer(12)
      .key("x")
      .integer((i % 2) * 12)
      .key("y")
      .integer(i / 2 * 8)
      .endObject();
  // Ids start at 1 while titles and queries count from 0, so panel 0 has id 1.
  w.key("id").integer(i + 1);
  w.key("options").beginObject();
  w.key("legend")
      .beginObject()
      .key("calcs")
      .beginArray()
      .string("mean")
      .string("max")
      .string("lastNotNull")
      .endArray();
  w.key("displayMode")
      .string("table")
      .key("placement")
      .string("bottom")
      .key("showLegend")
      .boolean(true)
      .endObject();
  w.key("tooltip").beginObject().key("mode").string("multi").key("sort").string("desc").endObject();
  w.endObject();
  w.key("pluginVersion").string("10.0.3");
  w.key("targets").beginArray();
  Target(w, i, 'A');
  Target(w, i, 'B');
  w.endArray();
  w.key("timeFrom").null();
  // The three escaped bytes are an en dash in UTF-8, so each panel carries some text outside
  // ASCII. The space after them also ends the last hex escape, which would otherwise take in any
  // hex digits that followed.
  w.key("title").string("Error ratio \xE2\x80\x93 api-" + std::to_string(i));
  w.key("transparent").boolean(false);
  w.key("type").string("timeseries");
  w.endObject();
}

// Writes one element of the templating list. Both texts appear twice: name as label and name,
// query as definition and inside the query object.
void Variable(json::Writer& w, const std::string& name, const std::string& query) {
  w.beginObject();
  w.key("current")
      .beginObject()
      .key("selected")
      .boolean(false)
      .key("text")
      .string("prod")
      .key("value")
      .string("prod")
      .endObject();
  Datasource(w);
  w.key("definition").string(query).key("hide").integer(0).key("includeAll").boolean(false);
  w.key("label").string(name).key("multi").boolean(false).key("name").string(name);
  w.key("options").beginArray().endArray();
  w.key("query")
      .beginObject()
      .key("query")
      .string(query)
      .key("refId")
      .string("PrometheusVariableQueryEditor-VariableQuery")
      .endObject();
  w.key("refresh")
      .integer(1)
      .key("regex")
      .string("")
      .key("skipUrlSync")
      .boolean(false)
      .key("sort")
      .integer(1);
  w.key("type").string("query");
  w.endObject();
}

// Builds the whole document with one writer. Nothing here depends on input or time, so each run
// measures the same text. The helpers add to whatever container is open, so begin and end calls
// must balance across them.
std::string Dashboard() {
  json::Writer w;
  w.beginObject();
  w.key("annotations").beginObject().key("list").beginArray();
  // Only the first of the three entries is marked built in and hidden; the object opened here is
  // closed at the end of the name chain below.
  for (int i = 0; i < 3; ++i) {
    w.beginObject().key("builtIn").integer(i == 0 ? 1 : 0);
    w.key("datasource")
        .beginObject()
        .key("type")
        .string("grafana")
        .key("uid")
        .string("-- Grafana --")
        .endObject();
    w.key("enable")
        .boolean(true)
        .key("hide")
        .boolean(i == 0)
        .key("iconColor")
        .string("rgba(0, 211, 255, 1)");
    w.key("name")
        .string("Annotations & Alerts " + std::to_string(i))
        .key("type")
        .string("dashboard")
        .endObject();
  }
  w.endArray().endObject();
  w.key("editable")
      .boolean(true)
      .key("fiscalYearStartMonth")
      .integer(0)
      .key("graphTooltip")
      .integer(1);
  w.key("id").integer(4711);
  w.key("links")
      .beginArray()
      .beginObject()
      .key("asDropdown")
      .boolean(false)
      .key("icon")
      .string("external link");
  w.key("tags")
      .beginArray()
      .string("api")
      .endArray()
      .key("title")
      .string("Runbooks")
      .key("type")
      .string("dashboards")
      .endObject()
      .endArray();
  w.key("liveNow").boolean(false);
  w.key("panels").beginArray();
  // Twenty panels with two targets each make up the bulk of the document.
  for (int i = 0; i < 20; ++i) Panel(w, i);
  w.endArray();
  w.key("refresh").string("30s").key("schemaVersion").integer(38).key("style").string("dark");
  w.key("tags").beginArray().string("prod").string("api").string("slo").endArray();
  w.key("templating").beginObject().key("list").beginArray();
  Variable(w, "env", "label_values(up, env)");
  Variable(w, "cluster", "label_values(up{env=\"$env\"}, cluster)");
  Variable(w, "job", "label_values(up{env=\"$env\", cluster=\"$cluster\"}, job)");
  Variable(w, "instance", "label_values(up{job=\"$job\"}, instance)");
  w.endArray().endObject();
  w.key("time").beginObject().key("from").string("now-6h").key("to").string("now").endObject();
  w.key("timepicker").beginObject().key("refresh_intervals").beginArray();
  for (const char* interval : {"5s", "10s", "30s", "1m", "5m", "15m", "30m", "1h", "2h", "1d"})
    w.string(interval);
  w.endArray().endObject();
  w.key("timezone")
      .string("browser")
      .key("title")
      .string("API overview")
      .key("uid")
      .string("a1b2c3d4e5");
  w.key("version").integer(17).key("weekStart").string("");
  w.endObject();
  return w.take();
}

// ---------------------------------------------------------------- nlohmann

// Builds a json::Value from nlohmann's events with what json.h offers.
class NlohmannBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A default-constructed Value is the null value.
  bool null() override { return add(json::Value()); }
  bool boolean(bool b) override { return add(json::Value::Boolean(b)); }
  // The value goes in as a double, so whole numbers beyond 2^53 may be rounded: 9007199254740993
  // becomes 9007199254740992.
  bool number_integer(number_integer_t n) override {
    return add(json::Value::Number(static_cast<double>(n)));
  }
  // nlohmann reports whole numbers without a minus sign here and negative ones through
  // number_integer; both end up as doubles.
  bool number_unsigned(number_unsigned_t n) override {
    return add(json::Value::Number(static_cast<double>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override {
    return add(json::Value::Number(d));
  }
  // The parser hands over its string by reference and lets the handler move from it, which spares
  // a copy.
  bool string(string_t& s) override { return add(json::Value::String(std::move(s))); }
  // JSON text has no binary values, so this event doesn't occur here; returning false would stop
  // the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back(json::Value::EmptyObject());
    return true;
  }
  // The name waits on keys_ until its value is complete. For {"a":{"b":1}} the stack grows to a,
  // b; the 1 takes b, and closing the inner object takes a.
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_.push_back(json::Value::EmptyArray());
    return true;
  }
  bool end_array() override { return close(); }
  // False makes sax_parse report failure, which NlohmannParse turns into an abort.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Moves the result out, so it is meant to be called once, after a successful parse.
  json::Value take() { return std::move(done_); }

 private:
  // Puts a finished value where it belongs: as the result when nothing is open, under the latest
  // waiting name when the innermost container is an object, or at the end of an array. Scalars and
  // closed containers both come through here.
  bool add(json::Value v) {
    if (open_.empty()) {
      done_ = std::move(v);
    } else if (open_.back().isObject()) {
      open_.back().set(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    } else {
      open_.back().items().push_back(std::move(v));
    }
    return true;
  }
  // Takes the finished container off the stack before adding it, because add() looks at the top of
  // open_ for the parent. With the order reversed, the container would be added to itself.
  bool close() {
    json::Value v = std::move(open_.back());
    open_.pop_back();
    return add(std::move(v));
  }

  // Containers begun but not yet ended, innermost last. Each is moved into its parent only when it
  // closes.
  std::vector<json::Value> open_;
  // Names still waiting for their values, innermost last. An array adds none, so this stack can be
  // shorter than open_.
  std::vector<std::string> keys_;
  // Set once the outermost value is complete.
  json::Value done_;
};

// sax_parse reads strictly by default, so text after the document counts as an error too. Any
// failure ends the run, since a time for a broken parse would mean nothing.
json::Value NlohmannParse(const std::string& text) {
  NlohmannBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder)) std::abort();
  return builder.take();
}

// Each event answers true to keep the parser going and stores nothing. What remains is the
// library's own work, which still includes decoding strings and converting numbers before each
// call.
class NlohmannIgnore : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// ---------------------------------------------------------------- timing

volatile std::size_t sink;

// Best of `rounds` short rounds: the least disturbed by other work on the
// machine.
double MicrosPerCall(int rounds, const std::function<std::size_t()>& call) {
  // Ten calls share one pair of clock readings, so the cost of reading the clock weighs less on
  // each.
  constexpr int kCallsPerRound = 10;
  // Larger than any real timing, so the first round replaces it. With rounds at zero the loop is
  // skipped and this value is returned.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // Storing into the volatile sink makes each result count as used, so the optimizer can't drop
    // the store. That is why the timed callables return a size or a code.
    for (int i = 0; i < kCallsPerRound; ++i) sink = call();
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / kCallsPerRound);
  }
  return best;
}

// RunAll and RunDocument set this before their first Report call, which divides it by the time to
// get the throughput.
std::size_t reportedBytes = 0;  // the size of the document timed

// Bytes per microsecond equal millions of bytes per second, so no scaling is needed: 40000 bytes
// in 100 us print as 400 MB/s.
void Report(const char* what, double micros) {
  std::printf("  %-44s %8.1f us %8.0f MB/s\n", what, micros,
              static_cast<double>(reportedBytes) / micros);
}

// Passing the const text makes the copy that Read then takes over, so doc stays usable for the
// next call. This copy is part of each timing that goes through here.
json::Document ReadDocument(const std::string& doc) {
  platform::Result<json::Document> read = json::Document::Read(doc);
  if (!read.ok()) std::abort();
  // A member of a local isn't moved on return by itself, so the move is spelled out to avoid
  // copying the document.
  return std::move(read.value);
}

// The document path on the same text, after Parse and Write unless RunAll
// has just timed them.
void RunDocument(const std::string& doc, int rounds, bool parseWriteTimed) {
  reportedBytes = doc.size();
  const json::ParseResult parsed = json::Parse(doc);
  if (!parsed.ok()) std::abort();
  const json::Document document = ReadDocument(doc);
  // Compares the two paths byte by byte before timing, so the figures stand for equal output.
  if (document.Write(document.root()) != json::Write(parsed.value)) {
    std::puts("  the document writes other bytes than Parse and Write");
    std::abort();
  }
  if (!parseWriteTimed) {
    Report("parse+write, ours (rapidjson)",
           MicrosPerCall(rounds, [&] { return json::Write(json::Parse(doc).value).size(); }));
  }
  // A baseline for the read figures below, which include the same copy.
  Report("copy of the text alone", MicrosPerCall(rounds, [&] { return std::string(doc).size(); }));
  Report("document read (copy, check, index)", MicrosPerCall(rounds, [&] {
           return ReadDocument(doc).members(json::DocumentRef{}).size();
         }));
  // Writes the document read above, so neither the copy nor the indexing is counted.
  Report("document write alone",
         MicrosPerCall(rounds, [&] { return document.Write(document.root()).size(); }));
  Report("document read+write", MicrosPerCall(rounds, [&] {
           const json::Document d = ReadDocument(doc);
           return d.Write(d.root()).size();
         }));
}

// Checks that both readers yield the same value, then times each step on it. It passes true to
// RunDocument at the end so that the parse+write line isn't measured and printed twice.
void RunAll(const std::string& doc, int rounds) {
  reportedBytes = doc.size();
  const json::ParseResult parsed = json::Parse(doc);
  if (!parsed.ok()) std::abort();
  // Both values go through the same writer, so a difference in the text comes from the reading.
  if (json::Write(NlohmannParse(doc)) != json::Write(parsed.value)) {
    std::puts("  the two readers disagree");
    std::abort();
  }
  // The parsed value is a temporary that dies inside the callable, so freeing it is part of the
  // time. The same holds for the nlohmann line.
  Report("parse, ours (rapidjson)",
         MicrosPerCall(rounds, [&] { return json::Parse(doc).value.members().size(); }));
  Report("parse, nlohmann",
         MicrosPerCall(rounds, [&] { return NlohmannParse(doc).members().size(); }));
  Report("parse+write, ours (rapidjson)",
         MicrosPerCall(rounds, [&] { return json::Write(json::Parse(doc).value).size(); }));
  Report("parse+write, nlohmann",
         MicrosPerCall(rounds, [&] { return json::Write(NlohmannParse(doc)).size(); }));
  Report("write alone", MicrosPerCall(rounds, [&] { return json::Write(parsed.value).size(); }));
  Report("bare rapidjson (in place, numbers as text)", MicrosPerCall(rounds, [&] {
           // Parsing in place overwrites the text, so every call needs a fresh copy; its cost is
           // in this figure.
           std::string buffer = doc;
           // The zeros end the text and leave room behind it, so that a scan taking 16 bytes at a
           // time, as with SSE2, stays within the buffer.
           buffer.append(16, '\0');
           rapidjson::BaseReaderHandler<> ignore;
           rapidjson::Reader reader;
           rapidjson::InsituStringStream stream(buffer.data());
           // Strings are decoded inside the buffer, nesting uses the reader's own stack instead of
           // recursion, reading stops after the root value, and numbers are passed on as text
           // without conversion.
           constexpr unsigned kFlags =
               rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
           return static_cast<std::size_t>(reader.Parse<kFlags>(stream, ignore).Code());
         }));
  Report("bare nlohmann", MicrosPerCall(rounds, [&] {
           NlohmannIgnore ignore;
           return static_cast<std::size_t>(nlohmann::json::sax_parse(doc, &ignore));
         }));
  RunDocument(doc, rounds, true);
}

// Reads in binary mode so the bytes arrive unchanged, in blocks of up to 64 KB. A file that can't
// be opened ends the run.
std::string ReadFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) std::abort();
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string asWritten = Dashboard();
  // Writes exactly the document's bytes, without a trailing newline, and times nothing.
  if (argc > 1 && std::string_view(argv[1]) == "--print") {
    std::fwrite(asWritten.data(), 1, asWritten.size(), stdout);
    return 0;
  }
  // The count must come before any file names, since the loop below takes its files from the
  // second argument on. Without arguments it is 300.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  // Reading into json::Value and writing again puts members in sorted order. The values stay the
  // same, so the two runs compare the effect of member order.
  const std::string sorted = json::Write(json::Parse(asWritten).value);
  std::printf("dashboard, members in the order written: %zu bytes\n", asWritten.size());
  RunAll(asWritten, rounds);
  std::printf("same dashboard, members sorted: %zu bytes\n", sorted.size());
  RunAll(sorted, rounds);
  for (int i = 2; i < argc; ++i) {
    const std::string text = ReadFile(argv[i]);
    std::printf("%s: %zu bytes\n", argv[i], text.size());
    // Files skip the nlohmann comparison; false asks RunDocument to time parse+write itself as the
    // yardstick.
    RunDocument(text, rounds, false);
  }
  return 0;
}
