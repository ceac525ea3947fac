/*
 * Turns a v2 dashboard spec into the JSON text of a classic dashboard object. ClassicRenditionOfV2
 * writes the outer keys and passes its one json::Writer down to WritePanels, which gathers
 * placements from the layout, looks each one up among the elements and has WritePanel write it.
 * The layout thus decides which panels appear and in what order, and an element that no layout
 * item names is left out. Lookups yield null, empty text or a fallback where a node is absent, so
 * a sparse spec still gives a complete object.
 */
#include "dashboard_v2.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "go_json.h"
#include "platform/json.h"

namespace standin {

namespace {

// Passes null through, so calls can be chained down a path without a check at each step; a
// non-object on the way also ends the chain in null.
const json::Value* Get(const json::Value* v, std::string_view name) {
  return v != nullptr && v->isObject() ? v->find(name) : nullptr;
}

// A missing key, a non-string and an empty string look the same to the caller.
std::string_view TextOf(const json::Value* v) {
  return v != nullptr && v->kind() == json::Value::Kind::String ? std::string_view(v->text())
                                                                : std::string_view();
}

// The fallback covers only absent and non-number values. A number is returned as converted, with
// no range check, so a zero or negative width reaches the output.
std::int64_t IntOf(const json::Value* v, std::int64_t fallback) {
  return v != nullptr && v->kind() == json::Value::Kind::Number ? LiteralToInt(v->text())
                                                                : fallback;
}

// One element as the layout places it; `positioned` when a grid item gave
// its place.
struct Placement {
  // Key into the spec's `elements`; empty when the item names none.
  std::string element;
  bool positioned = false;
  // The default size equals the one WritePanels gives a panel it places itself.
  std::int64_t x = 0, y = 0, width = 12, height = 8;
};

// Grid and auto-grid items in document order, however deep rows and tabs
// nest them.
void CollectPlacements(const json::Value& v, std::vector<Placement>& out) {
  if (v.kind() == json::Value::Kind::Array) {
    for (const json::Value& item : v.items()) CollectPlacements(item, out);
    return;
  }
  // Strings, numbers and other scalars hold no items, so the recursion ends here.
  if (!v.isObject()) return;
  const std::string_view kind = TextOf(v.find("kind"));
  if (kind == "GridLayoutItem" || kind == "AutoGridLayoutItem") {
    const json::Value* spec = v.find("spec");
    Placement p;
    p.element = std::string(TextOf(Get(Get(spec, "element"), "name")));
    if (kind == "GridLayoutItem") {
      p.positioned = true;
      p.x = IntOf(Get(spec, "x"), 0);
      p.y = IntOf(Get(spec, "y"), 0);
      p.width = IntOf(Get(spec, "width"), 12);
      p.height = IntOf(Get(spec, "height"), 8);
    }
    // An element named by two items is added twice and gives two panels. Returning at once means
    // nothing nested inside an item is collected.
    out.push_back(std::move(p));
    return;
  }
  // Each row, tab or grid keeps its items in one member, so the order of
  // the (sorted) members does not reorder them.
  for (const json::Member& m : v.members()) CollectPlacements(m.second, out);
}

// Both keys are written even when `query` is null, then with empty strings.
void WriteDatasource(json::Writer& w, const json::Value* query) {
  w.key("datasource")
      .beginObject()
      .key("type")
      .string(TextOf(Get(query, "group")))
      .key("uid")
      .string(TextOf(Get(Get(query, "datasource"), "name")))
      .endObject();
}

void WriteTargets(json::Writer& w, const json::Value* queries) {
  w.key("targets").beginArray();
  if (queries != nullptr && queries->kind() == json::Value::Kind::Array) {
    for (const json::Value& q : queries->items()) {
      const json::Value* spec = Get(&q, "spec");
      const json::Value* query = Get(spec, "query");
      w.beginObject();
      WriteDatasource(w, query);
      // The flag changes its name from `hidden` to `hide`, and its value is copied as it stands;
      // without it the target has no `hide` key.
      if (const json::Value* hidden = Get(spec, "hidden"))
        w.key("hide").written(json::Write(*hidden));
      if (const json::Value* own = Get(query, "spec"); own != nullptr && own->isObject()) {
        for (const json::Member& m : own->members()) {
          // These three names belong to this function, so skipping them keeps a key from appearing
          // twice in one target. A `hide` inside the query's own spec is dropped even when
          // `hidden` is absent.
          if (m.first != "datasource" && m.first != "refId" && m.first != "hide")
            w.key(m.first).written(json::Write(m.second));
        }
      }
      w.key("refId").string(TextOf(Get(spec, "refId"))).endObject();
    }
  }
  w.endArray();
}

// Keys go out in alphabetical order, which is why the `library` tests are spread out instead of
// grouped. A library panel gets only gridPos, id, libraryPanel and title.
void WritePanel(json::Writer& w, const json::Value& element, const Placement& at) {
  const json::Value* spec = element.find("spec");
  w.beginObject();
  const bool library = TextOf(element.find("kind")) == "LibraryPanel";
  const json::Value* queries = Get(Get(Get(spec, "data"), "spec"), "queries");
  const json::Value* viz = Get(spec, "vizConfig");
  // The panel takes the data source of its first query; those of later queries show only in
  // `targets`. The emptiness test must come before front().
  if (!library && queries != nullptr && queries->kind() == json::Value::Kind::Array &&
      !queries->items().empty()) {
    WriteDatasource(w, Get(Get(&queries->items().front(), "spec"), "query"));
  }
  if (!library) w.key("description").string(TextOf(Get(spec, "description")));
  if (!library) {
    const json::Value* fieldConfig = Get(Get(viz, "spec"), "fieldConfig");
    w.key("fieldConfig")
        .written(fieldConfig ? json::Write(*fieldConfig) : R"({"defaults":{},"overrides":[]})");
  }
  w.key("gridPos")
      .beginObject()
      .key("h")
      .integer(at.height)
      .key("w")
      .integer(at.width)
      .key("x")
      .integer(at.x)
      .key("y")
      .integer(at.y)
      .endObject();
  w.key("id").integer(IntOf(Get(spec, "id"), 0));
  if (library) {
    const json::Value* ref = Get(spec, "libraryPanel");
    w.key("libraryPanel")
        .beginObject()
        .key("name")
        .string(TextOf(Get(ref, "name")))
        .key("uid")
        .string(TextOf(Get(ref, "uid")))
        .endObject();
  } else {
    const json::Value* options = Get(Get(viz, "spec"), "options");
    w.key("options").written(options ? json::Write(*options) : "{}");
    WriteTargets(w, queries);
  }
  w.key("title").string(TextOf(Get(spec, "title")));
  if (!library) w.key("type").string(TextOf(Get(viz, "group")));
  w.endObject();
}

// The panels of the layout, placed: grid positions where the whole
// dashboard is one grid, else two to a line in layout order.
void WritePanels(json::Writer& w, const json::Value& spec) {
  std::vector<Placement> placements;
  const json::Value* layout = spec.find("layout");
  if (layout != nullptr) CollectPlacements(*layout, placements);
  // Only the outermost layout counts. Grids nested in rows or tabs each have their own
  // coordinates, which could overlap once flattened into one list.
  const bool keepPlaces = TextOf(Get(layout, "kind")) == "GridLayout";
  const json::Value* elements = spec.find("elements");
  w.key("panels").beginArray();
  std::int64_t slot = 0;
  for (Placement& p : placements) {
    const json::Value* element = Get(elements, p.element);
    // Skipping before `slot` is used means an unknown element leaves no gap in the placing.
    if (element == nullptr || !element->isObject()) continue;
    if (!keepPlaces || !p.positioned) {
      // Slot 3, the fourth panel placed here, gets x = (3 % 2) * 12 = 12 and y = (3 / 2) * 8 = 8,
      // the right half of the second line.
      p.x = (slot % 2) * 12;
      p.y = (slot / 2) * 8;
      p.width = 12;
      p.height = 8;
      ++slot;
    }
    WritePanel(w, *element, p);
  }
  w.endArray();
}

}  // namespace

// Calls find on `spec` without the object check that Get makes, so `spec` is expected to be an
// object.
std::string ClassicRenditionOfV2(const json::Value& spec) {
  const json::Value* time = spec.find("timeSettings");
  json::Writer w;
  w.beginObject();
  w.key("annotations").written(R"({"list":[]})");
  w.key("description").string(TextOf(spec.find("description")));
  const json::Value* editable = spec.find("editable");
  w.key("editable").written(editable ? json::Write(*editable) : "true");
  w.key("links").beginArray().endArray();
  WritePanels(w, spec);
  w.key("schemaVersion").integer(41);
  const json::Value* tags = spec.find("tags");
  w.key("tags").written(tags && tags->kind() == json::Value::Kind::Array ? json::Write(*tags)
                                                                         : "[]");
  w.key("templating").written(R"({"list":[]})");
  const std::string_view from = TextOf(Get(time, "from"));
  const std::string_view to = TextOf(Get(time, "to"));
  w.key("time")
      .beginObject()
      .key("from")
      .string(from.empty() ? "now-6h" : from)
      .key("to")
      .string(to.empty() ? "now" : to)
      .endObject();
  const std::string_view zone = TextOf(Get(time, "timezone"));
  w.key("timezone").string(zone.empty() ? "browser" : zone);
  w.key("title").string(TextOf(spec.find("title")));
  w.endObject();
  return w.take();
}

}  // namespace standin
