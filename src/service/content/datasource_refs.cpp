#include "service/content/datasource_refs.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/json.h"

namespace service {
namespace {

using json::Document;
using json::DocumentRef;
using json::Kind;

std::optional<std::string> textOf(const Document& d, DocumentRef object, std::string_view name) {
  const std::optional<DocumentRef> v = d.find(object, name);
  if (!v || d.kind(*v) != Kind::String) return std::nullopt;
  return d.text(*v);
}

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
    if (s.name != name || (!type.empty() && s.type != type)) continue;
    if (found != nullptr) return nullptr;
    found = &s;
  }
  return found;
}

class Remapper {
 public:
  Remapper(const Document& d, const std::vector<KnownSource>& source,
           const std::vector<KnownSource>& target, bool rewrite)
      : d_(d), source_(source), target_(target), rewrite_(rewrite) {}

  RemappedRefs run() {
    write(d_.root());
    if (result_.rewritten == 0 || !rewrite_) {
      result_.text.clear();
    } else {
      result_.text = out_.take();
    }
    return std::move(result_);
  }

 private:
  // The uid the reference should carry; nullopt to leave it as written.
  std::optional<std::string> resolve(const std::string& uid, const std::string& type) {
    if (isBuiltinOrVariableRef(uid)) return std::nullopt;
    if (const KnownSource* t = byUid(target_, uid); t && (type.empty() || t->type == type)) {
      ++result_.kept;
      return std::nullopt;
    }
    const KnownSource* s = byUid(source_, uid);
    const std::string sourceType = type.empty() && s != nullptr ? s->type : type;
    if (s != nullptr) {
      if (const KnownSource* t = byNameAndType(target_, s->name, sourceType)) {
        ++result_.rewritten;
        return t->uid;
      }
    }
    UnresolvedRef missing{s != nullptr ? s->name : std::string(), sourceType, uid};
    if (std::find(result_.unresolved.begin(), result_.unresolved.end(), missing) ==
        result_.unresolved.end()) {
      result_.unresolved.push_back(std::move(missing));
    }
    return std::nullopt;
  }

  // A "datasource" object: the member that holds its uid, and the type
  // (from the object, or, in a schema-v2 query, the query's "group").
  void writeReference(DocumentRef ref, const std::optional<std::string>& group) {
    const bool v2 = group.has_value() && !d_.find(ref, "uid");
    const char* uidMember = v2 ? "name" : "uid";
    const std::optional<std::string> uid = textOf(d_, ref, uidMember);
    std::optional<std::string> replacement;
    if (uid) {
      const std::string type = v2 ? *group : textOf(d_, ref, "type").value_or("");
      replacement = resolve(*uid, type);
    }
    if (!replacement) {
      out_.value(d_, ref);
      return;
    }
    out_.beginObject();
    for (const Document::Member m : d_.members(ref)) {
      out_.key(m.name);
      if (m.name == uidMember) {
        out_.string(*replacement);
      } else {
        out_.value(d_, m.value);
      }
    }
    out_.endObject();
  }

  // Writes `ref` as Document::Append would, with the references resolved.
  void write(DocumentRef ref) {
    switch (d_.kind(ref)) {
      case Kind::Object: {
        const std::optional<std::string> ownGroup = textOf(d_, ref, "group");
        out_.beginObject();
        for (const Document::Member m : d_.members(ref)) {
          out_.key(m.name);
          if (m.name == "datasource" && d_.kind(m.value) == Kind::Object) {
            writeReference(m.value, ownGroup);
          } else {
            write(m.value);
          }
        }
        out_.endObject();
        return;
      }
      case Kind::Array:
        out_.beginArray();
        for (const DocumentRef item : d_.items(ref)) write(item);
        out_.endArray();
        return;
      default:
        out_.value(d_, ref);
        return;
    }
  }

  const Document& d_;
  const std::vector<KnownSource>& source_;
  const std::vector<KnownSource>& target_;
  bool rewrite_;
  json::Writer out_;
  RemappedRefs result_;
};

}  // namespace

bool isBuiltinOrVariableRef(std::string_view uid) {
  constexpr std::string_view kBuiltin[] = {"-- Grafana --", "-- Mixed --", "-- Dashboard --",
                                           "grafana", "__expr__"};
  if (uid.find('$') != std::string_view::npos) return true;
  return std::find(std::begin(kBuiltin), std::end(kBuiltin), uid) != std::end(kBuiltin);
}

RemappedRefs remapDatasourceRefs(const json::Document& document,
                                 const std::vector<KnownSource>& source,
                                 const std::vector<KnownSource>& target, bool rewrite) {
  return Remapper(document, source, target, rewrite).run();
}

}  // namespace service
