/*
 * Copies a JSON document while swapping the data-source references in it. One walker does the
 * copying and asks caller-supplied rules what to write for a reference or a text; the two public
 * rewriting functions differ in the rules they pass. The remapping compares uids and names between
 * two source lists, while the import mapping first resolves the file's inputs, then walks, then
 * reads the walked text again to split the library panels off. The rules are lambdas that also
 * record counts and errors in the result, so those are complete only once the walk has returned.
 */
#include "service/content/datasource_refs.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/json.h"
#include "platform/record.h"

namespace service {
namespace {

using json::Document;
using json::DocumentRef;
using json::Kind;

// A missing member and one that is not a string both give nullopt, so callers that fall back to ""
// treat the two alike.
std::optional<std::string> textOf(const Document& d, DocumentRef object, std::string_view name) {
  const std::optional<DocumentRef> v = d.find(object, name);
  if (!v || d.kind(*v) != Kind::String) return std::nullopt;
  return d.text(*v);
}

// The pointer returned points into `list` and holds only as long as that vector is left unchanged.
const KnownSource* byUid(const std::vector<KnownSource>& list, std::string_view uid) {
  for (const KnownSource& s : list) {
    if (s.uid == uid) return &s;
  }
  return nullptr;
}

// The one data source of `list` of that name and type; none when there is
// none or more than one (Grafana keeps names unique, but a list read from
// a file may not).
const KnownSource* byNameAndType(const std::vector<KnownSource>& list, std::string_view name,
                                 std::string_view type) {
  const KnownSource* found = nullptr;
  for (const KnownSource& s : list) {
    // An empty type matches a source of any type, which byName relies on.
    if (s.name != name || (!type.empty() && s.type != type)) continue;
    if (found != nullptr) return nullptr;
    found = &s;
  }
  return found;
}

// Writes a document as Document::Append would (members in byte order),
// handing each data-source reference and each text to the caller's rules.
class RefWalker {
 public:
  // The uid a reference should carry instead of `uid` (its type `type`,
  // empty when it names none); nullopt to keep it.
  using RefRule =
      std::function<std::optional<std::string>(const std::string& uid, const std::string& type)>;
  // A text written in place of `text`; nullopt to keep it.
  using TextRule = std::function<std::optional<std::string>(const std::string& text)>;

  // The document is kept by reference and must outlive the walker. Without a text rule strings are
  // copied as they stand, and without a name rule a "datasource" that is a plain string is treated
  // like any other text.
  RefWalker(const Document& d, RefRule refRule, TextRule textRule = nullptr,
            TextRule nameRefRule = nullptr, std::vector<std::string_view> rootLeftOut = {})
      : d_(d),
        refRule_(std::move(refRule)),
        textRule_(std::move(textRule)),
        nameRefRule_(std::move(nameRefRule)),
        rootLeftOut_(std::move(rootLeftOut)) {}

  std::string write() {
    // The root flag is true for this call alone, so the left-out names apply to top-level members;
    // a nested member called "__inputs" would be kept.
    write(d_.root(), true);
    return out_.take();
  }

 private:
  // The text rule runs before the reference rules see a uid or name, so "${DS}" reaches them
  // already turned into the uid of that input.
  std::string text(DocumentRef ref) {
    std::string t = d_.text(ref);
    if (textRule_) {
      if (std::optional<std::string> replaced = textRule_(t)) return std::move(*replaced);
    }
    return t;
  }

  void writeText(DocumentRef ref) {
    if (!textRule_) {
      out_.value(d_, ref);
      return;
    }
    out_.string(text(ref));
  }

  // A "datasource" object: the member that holds its uid, and the type
  // (from the object, or, in a schema-v2 query, the query's "group").
  void writeReference(DocumentRef ref, const std::optional<std::string>& group) {
    // The v2 form needs both a "group" text beside the reference and no "uid" inside it; an object
    // that has a "uid" is read the classic way even when a group stands next to it.
    const bool v2 = group.has_value() && !d_.find(ref, "uid");
    const char* uidMember = v2 ? "name" : "uid";
    const std::optional<DocumentRef> uidRef = d_.find(ref, uidMember);
    std::optional<std::string> replacement;
    if (uidRef && d_.kind(*uidRef) == Kind::String) {
      const std::string uid = text(*uidRef);
      const std::string type = v2 ? *group : textOf(d_, ref, "type").value_or("");
      // The check sees the text after placeholders are replaced: a resolved input no longer holds
      // a "$" and goes on to the rule, while an unresolved "${x}" still does and is kept.
      replacement = isBuiltinOrVariableRef(uid) ? std::nullopt : refRule_(uid, type);
    }
    out_.beginObject();
    for (const Document::Member m : d_.members(ref)) {
      out_.key(m.name);
      if (replacement && m.name == uidMember) {
        out_.string(*replacement);
      } else {
        // A uid without a replacement passes through here too, so its placeholders are still
        // filled in by the text rule.
        write(m.value, false);
      }
    }
    out_.endObject();
  }

  void write(DocumentRef ref, bool root) {
    switch (d_.kind(ref)) {
      case Kind::Object: {
        // The group is read from the object that holds the "datasource" member, not from the
        // reference, and so has to be fetched before the members are walked.
        const std::optional<std::string> group = textOf(d_, ref, "group");
        out_.beginObject();
        for (const Document::Member m : d_.members(ref)) {
          if (root &&
              std::find(rootLeftOut_.begin(), rootLeftOut_.end(), m.name) != rootLeftOut_.end()) {
            continue;
          }
          out_.key(m.name);
          if (m.name == "datasource" && d_.kind(m.value) == Kind::Object) {
            // This branch must come before the general one, which would write the name as ordinary
            // text and never consult the name rule. A null or array "datasource" falls through to
            // the general branch.
            writeReference(m.value, group);
          } else if (m.name == "datasource" && nameRefRule_ && d_.kind(m.value) == Kind::String) {
            // A reference by name, as dashboards before Grafana 8.3 wrote it.
            const std::string name = text(m.value);
            const std::optional<std::string> replaced =
                isBuiltinOrVariableRef(name) ? std::nullopt : nameRefRule_(name);
            out_.string(replaced.value_or(name));
          } else {
            write(m.value, false);
          }
        }
        out_.endObject();
        return;
      }
      case Kind::Array:
        out_.beginArray();
        for (const DocumentRef item : d_.items(ref)) write(item, false);
        out_.endArray();
        return;
      case Kind::String:
        writeText(ref);
        return;
      default:
        out_.value(d_, ref);
        return;
    }
  }

  const Document& d_;
  RefRule refRule_;
  TextRule textRule_;
  TextRule nameRefRule_;
  // These are views, so the characters behind them must outlive the walker; the import mapping
  // passes string literals.
  std::vector<std::string_view> rootLeftOut_;
  json::Writer out_;
};

}  // namespace

bool isBuiltinOrVariableRef(std::string_view uid) {
  constexpr std::string_view kBuiltin[] = {"-- Grafana --", "-- Mixed --", "-- Dashboard --",
                                           "grafana", "__expr__"};
  // A "$" anywhere is enough, so "$ds" and "a-${ds}" both count as variables. The built-in names
  // must match in full: "grafana" does, "grafana-2" does not.
  if (uid.find('$') != std::string_view::npos) return true;
  return std::find(std::begin(kBuiltin), std::end(kBuiltin), uid) != std::end(kBuiltin);
}

namespace {

const KnownSource* byName(const std::vector<KnownSource>& list, std::string_view name) {
  // With no type to tell them apart, two sources that share a name give null even if their types
  // differ.
  return byNameAndType(list, name, {});
}

std::string names(const std::vector<const KnownSource*>& sources) {
  std::string out;
  for (const KnownSource* s : sources) out += (out.empty() ? "" : ", ") + s->name;
  return out;
}

// The uid each "datasource" input of the file's "__inputs" stands for, by
// input name; `error` says which input resolves to none or several.
std::map<std::string, std::string> resolveInputs(const json::Document& d,
                                                 const std::map<std::string, std::string>& map,
                                                 const std::vector<KnownSource>& target,
                                                 std::string& error) {
  std::map<std::string, std::string> values;
  const std::optional<DocumentRef> inputs = d.find(d.root(), "__inputs");
  if (!inputs) return values;
  for (const DocumentRef input : d.items(*inputs)) {
    // Inputs of other types get no entry in the result, so their placeholders stay in the file as
    // written.
    if (textOf(d, input, "type").value_or("") != "datasource") continue;
    const std::string name = textOf(d, input, "name").value_or("");
    const std::string plugin = textOf(d, input, "pluginId").value_or("");
    // The map is consulted before the plugin type, so it can settle an input for which the target
    // has several candidates.
    if (const auto named = map.find(name); named != map.end()) {
      const KnownSource* t = byName(target, named->second);
      if (t == nullptr) {
        error = "datasource_map names data source " + named->second + " for input " + name +
                ", which this Grafana does not have";
        // An empty map is also the answer for a file without inputs, so the caller has to look at
        // `error` to tell the two apart.
        return {};
      }
      values[name] = t->uid;
      continue;
    }
    std::vector<const KnownSource*> choices;
    for (const KnownSource& t : target) {
      if (t.type == plugin) choices.push_back(&t);
    }
    // Exactly one source of the plugin's type is accepted: with two of them the choice would be a
    // guess, and the error lists both names.
    if (choices.size() != 1) {
      error =
          "input " + name + " (" + plugin + ") resolves to " +
          (choices.empty() ? std::string("no data source of this Grafana")
                           : std::to_string(choices.size()) + " data sources: " + names(choices)) +
          "; datasource_map names one for " + name;
      return {};
    }
    values[name] = choices.front()->uid;
  }
  return values;
}

// `text` with each "${NAME}" of a resolved input replaced by its value;
// nullopt when it holds none.
std::optional<std::string> placeholdersReplaced(const std::string& text,
                                                const std::map<std::string, std::string>& values) {
  if (text.find("${") == std::string::npos) return std::nullopt;
  std::string out;
  bool replaced = false;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find("${", from);
    const std::size_t close = open == std::string::npos ? open : text.find('}', open);
    // A "${" that is never closed ends the loop, and the text from `from` on is then copied
    // unchanged by the last append.
    if (close == std::string::npos) break;
    // The name is what lies between the braces: in "a ${X} b", open is 2 and close is 5, so one
    // character is taken from position 4. The match is exact, so "${X:raw}" does not find input X.
    const auto value = values.find(text.substr(open + 2, close - open - 2));
    out.append(text, from, open - from);
    if (value != values.end()) {
      out += value->second;
      replaced = true;
    } else {
      out.append(text, open, close + 1 - open);
    }
    // The search resumes behind the closing brace in the original text, so an inserted value is
    // never itself searched for placeholders.
    from = close + 1;
  }
  if (!replaced) return std::nullopt;
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

platform::Result<std::vector<KnownSource>> readKnownSources(std::string_view body) {
  platform::Result<Document> d = Document::Read(std::string(body));
  if (!d.ok()) return {{}, d.error};
  // A body that is no array is an error here, whereas knownSourcesOf answers it with an empty
  // list.
  if (d.value.kind(d.value.root()) != Kind::Array) {
    return {{},
            json::CannotUnmarshal(json::KindName(d.value.kind(d.value.root())), "data sources",
                                  "array")};
  }
  return {knownSourcesOf(d.value), {}};
}

std::vector<KnownSource> knownSourcesOf(const json::Document& list) {
  std::vector<KnownSource> out;
  if (list.kind(list.root()) != Kind::Array) return out;
  for (const DocumentRef item : list.items(list.root())) {
    out.push_back({textOf(list, item, "uid").value_or(""), textOf(list, item, "name").value_or(""),
                   textOf(list, item, "type").value_or("")});
  }
  return out;
}

MappedFile mapImportedFile(const json::Document& file,
                           const std::map<std::string, std::string>& map,
                           const std::vector<KnownSource>& target) {
  MappedFile result;
  // Inputs are resolved before the walk because the text rule reads their values from its first
  // string on.
  const std::map<std::string, std::string> inputs = resolveInputs(file, map, target, result.error);
  if (!result.error.empty()) return result;
  const auto lookUp = [&](const std::string& key) -> const KnownSource* {
    const auto named = map.find(key);
    if (named == map.end()) return nullptr;
    const KnownSource* t = byName(target, named->second);
    // The first error is kept and the walk goes on; the null returned leaves the reference
    // unchanged in a text that is then discarded.
    if (t == nullptr && result.error.empty()) {
      result.error = "datasource_map names data source " + named->second + " for " + key +
                     ", which this Grafana does not have";
    }
    return t;
  };
  const auto refRule = [&](const std::string& uid,
                           const std::string&) -> std::optional<std::string> {
    const KnownSource* t = lookUp(uid);
    return t != nullptr ? std::optional<std::string>(t->uid) : std::nullopt;
  };
  const auto textRule = [&](const std::string& text) -> std::optional<std::string> {
    return placeholdersReplaced(text, inputs);
  };
  const auto nameRefRule = [&](const std::string& name) -> std::optional<std::string> {
    const KnownSource* t = lookUp(name);
    // A string reference holds a name, so it gets the target's name where the rule above gives the
    // uid.
    return t != nullptr ? std::optional<std::string>(t->name) : std::nullopt;
  };
  // "__elements" is not among the members left out here, so that the panel models in it go through
  // the same rules before they are split off below.
  std::string text =
      RefWalker(file, refRule, textRule, nameRefRule, {"__inputs", "__requires"}).write();
  if (!result.error.empty()) return result;
  // The library panels of __elements, as rewritten, and the dashboard
  // without them.
  platform::Result<Document> mapped = Document::Read(std::move(text));
  if (!mapped.ok()) {
    result.error = mapped.error;
    return result;
  }
  const Document& d = mapped.value;
  // A file whose root is null has no members to split and is handed back as written.
  if (d.kind(d.root()) != Kind::Object) {
    result.text = d.Write(d.root());
    return result;
  }
  json::Writer w;
  w.beginObject();
  for (const Document::Member m : d.members(d.root())) {
    if (m.name != "__elements") {
      w.key(m.name).value(d, m.value);
      continue;
    }
    for (const Document::Member element : d.members(m.value)) {
      MappedLibraryPanel panel;
      // An element without a uid text of its own takes the member name it is stored under.
      panel.uid = textOf(d, element.value, "uid").value_or(std::string(element.name));
      panel.name = textOf(d, element.value, "name").value_or("");
      if (const std::optional<DocumentRef> kind = d.find(element.value, "kind");
          kind && d.kind(*kind) == Kind::Number) {
        panel.kind = static_cast<std::int64_t>(d.number(*kind));
      }
      const std::optional<DocumentRef> model = d.find(element.value, "model");
      panel.model = model ? d.Write(*model) : "{}";
      result.libraryPanels.push_back(std::move(panel));
    }
  }
  w.endObject();
  result.text = w.take();
  return result;
}

RemappedRefs remapDatasourceRefs(const json::Document& document,
                                 const std::vector<KnownSource>& source,
                                 const std::vector<KnownSource>& target, bool rewrite) {
  RemappedRefs result;
  const auto rule = [&](const std::string& uid,
                        const std::string& type) -> std::optional<std::string> {
    // A matching uid is not enough when the reference names a type: a loki reference whose uid
    // belongs to a prometheus source on the target goes on to the lookup by name.
    if (const KnownSource* t = byUid(target, uid); t && (type.empty() || t->type == type)) {
      ++result.kept;
      return std::nullopt;
    }
    const KnownSource* s = byUid(source, uid);
    // The reference's own type comes first; the recorded source's type fills in only when the
    // reference has none.
    const std::string sourceType = type.empty() && s != nullptr ? s->type : type;
    if (s != nullptr) {
      if (const KnownSource* t = byNameAndType(target, s->name, sourceType)) {
        ++result.rewritten;
        UnresolvedRef was{s->name, sourceType, uid};
        // The counter goes up for each reference but the list holds each combination once: three
        // panels with the same old uid give rewritten 3 and one entry.
        if (std::find(result.rewrittenRefs.begin(), result.rewrittenRefs.end(), was) ==
            result.rewrittenRefs.end()) {
          result.rewrittenRefs.push_back(std::move(was));
        }
        return t->uid;
      }
    }
    UnresolvedRef missing{s != nullptr ? s->name : std::string(), sourceType, uid};
    if (std::find(result.unresolved.begin(), result.unresolved.end(), missing) ==
        result.unresolved.end()) {
      result.unresolved.push_back(std::move(missing));
    }
    return std::nullopt;
  };
  // The walk runs even when `rewrite` is false, because the rule fills in the counts and lists as
  // it goes. No name rule is passed, so plain string references are copied and counted nowhere.
  std::string text = RefWalker(document, rule).write();
  if (rewrite && result.rewritten > 0) result.text = std::move(text);
  return result;
}

}  // namespace service
