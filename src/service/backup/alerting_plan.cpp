/*
 * Builds the JSON bodies that the alerting restore sends and decides what happens to an object,
 * without making a request or keeping state between calls. Each body is made by walking a parsed
 * view and writing a new document, with the server's own members dropped on the way.
 * missingSecrets and contactPointBody share one walk, so the settings named as missing are exactly
 * those left redacted in the body. ruleGroupBody goes down through the rules to their queries,
 * whose data source uids pass through ruleDatasourceUid.
 */
#include "service/backup/alerting_plan.h"

#include <algorithm>
#include <array>

#include "platform/json.h"

namespace service {
namespace {

using json::View;

// Members the server sets itself: its row id, organisation, time of change,
// provenance and the version a write must match.
constexpr std::array<std::string_view, 5> kServerMembers = {"id", "orgID", "updated", "provenance",
                                                            "version"};

// Matches the exact name and knows nothing of depth: callers ask it at the top of an object, a
// group or a rule, so an "id" inside a query's model survives.
bool serverMember(std::string_view name) {
  return std::find(kServerMembers.begin(), kServerMembers.end(), name) != kServerMembers.end();
}

// An empty path adds no leading dot: "auth" at the top, then "password" below it, gives
// "auth.password", the form in which the secrets are keyed.
std::string joined(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Writes `v`, each "[REDACTED]" text at `path` (members joined with ".")
// replaced by its value in `secrets`; those without one are written as they
// are and named in `missing`.
void writeFilled(json::Writer& w, const View& v, const std::string& path,
                 const std::map<std::string, std::string>* secrets,
                 std::vector<std::string>& missing) {
  switch (v.kind()) {
    case json::Kind::String:
      if (v.text() == kRedacted) {
        const auto found =
            secrets ? secrets->find(path) : std::map<std::string, std::string>::const_iterator();
        // The pointer is tested first because without secrets `found` belongs to no map and must
        // not be compared.
        if (secrets && found != secrets->end()) {
          w.string(found->second);
          return;
        }
        // Falls through to write the placeholder itself, so the body stays complete and
        // holdsRedacted can still find it.
        missing.push_back(path);
      }
      w.string(v.text());
      return;
    case json::Kind::Object:
      w.beginObject();
      for (const View::Member m : v.members()) {
        w.key(m.name);
        writeFilled(w, m.value, joined(path, m.name), secrets, missing);
      }
      w.endObject();
      return;
    case json::Kind::Array: {
      w.beginArray();
      // Items are counted whether redacted or not, so the second item of "headers" is looked up as
      // "headers.1".
      std::size_t i = 0;
      for (const View& item : v.items())
        writeFilled(w, item, joined(path, std::to_string(i++)), secrets, missing);
      w.endArray();
      return;
    }
    default:
      w.value(*v.document(), v.ref());
  }
}

// The contact point's body and the settings it still lacks.
std::string filledContactPoint(const View& contactPoint,
                               const std::map<std::string, std::string>* secrets,
                               std::vector<std::string>& missing) {
  json::Writer w;
  w.beginObject();
  for (const View::Member m : contactPoint.members()) {
    if (serverMember(m.name)) continue;
    w.key(m.name);
    if (m.name == "settings") {
      // The path starts empty, so a secret is keyed "token" and not "settings.token".
      writeFilled(w, m.value, "", secrets, missing);
    } else {
      // Copied unfilled: a "[REDACTED]" name is not reported as missing, though holdsRedacted
      // would still find it in the body.
      w.value(*m.value.document(), m.value.ref());
    }
  }
  w.endObject();
  return w.take();
}

// A rule without the server's members, its queries' data sources mapped.
void writeRule(json::Writer& w, const View& rule, const RuleSources& sources) {
  if (!rule.isObject()) {
    w.value(*rule.document(), rule.ref());
    return;
  }
  w.beginObject();
  for (const View::Member m : rule.members()) {
    if (serverMember(m.name)) continue;
    w.key(m.name);
    if (m.name != "data" || m.value.kind() != json::Kind::Array) {
      w.value(*m.value.document(), m.value.ref());
      continue;
    }
    w.beginArray();
    for (const View& query : m.value.items()) {
      if (!query.isObject()) {
        w.value(*query.document(), query.ref());
        continue;
      }
      w.beginObject();
      for (const View::Member q : query.members()) {
        w.key(q.name);
        // Only the query's own member is mapped; whatever its model holds is copied as it is.
        if (q.name == "datasourceUid" && q.value.kind() == json::Kind::String) {
          w.string(ruleDatasourceUid(q.value.text(), sources));
        } else {
          w.value(*q.value.document(), q.value.ref());
        }
      }
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
}

}  // namespace

// `overwrite` matters only for an object that exists. MissingSecrets and Skip never come from
// here.
AlertingAction planAction(bool exists, bool overwrite) {
  if (!exists) return AlertingAction::Create;
  return overwrite ? AlertingAction::Replace : AlertingAction::Keep;
}

std::vector<std::string> missingSecrets(const View& contactPoint,
                                        const std::map<std::string, std::string>* secrets) {
  std::vector<std::string> missing;
  (void)filledContactPoint(contactPoint, secrets, missing);
  return missing;
}

std::string contactPointBody(const View& contactPoint,
                             const std::map<std::string, std::string>* secrets) {
  // The list is dropped here, so a caller that must know of unfilled settings asks missingSecrets
  // with the same arguments.
  std::vector<std::string> missing;
  return filledContactPoint(contactPoint, secrets, missing);
}

bool holdsRedacted(const View& body) {
  switch (body.kind()) {
    case json::Kind::String:
      // The whole text must match: "[REDACTED]x" does not count, nor does a member's name.
      return body.text() == kRedacted;
    case json::Kind::Object:
      for (const View::Member m : body.members()) {
        if (holdsRedacted(m.value)) return true;
      }
      return false;
    case json::Kind::Array:
      for (const View& item : body.items()) {
        if (holdsRedacted(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

std::string withoutServerMembers(const View& object) {
  if (!object.isObject()) return object.write();
  json::Writer w;
  w.beginObject();
  for (const View::Member m : object.members()) {
    if (!serverMember(m.name)) w.key(m.name).value(*m.value.document(), m.value.ref());
  }
  w.endObject();
  return w.take();
}

std::string ruleGroupBody(const View& group, const RuleSources& sources) {
  json::Writer w;
  w.beginObject();
  for (const View::Member m : group.members()) {
    if (serverMember(m.name)) continue;
    w.key(m.name);
    if (m.name == "rules" && m.value.kind() == json::Kind::Array) {
      w.beginArray();
      for (const View& rule : m.value.items()) writeRule(w, rule, sources);
      w.endArray();
    } else {
      w.value(*m.value.document(), m.value.ref());
    }
  }
  w.endObject();
  return w.take();
}

std::string ruleDatasourceUid(std::string_view uid, const RuleSources& sources) {
  // Without both lists nothing can be resolved, so the uid is sent as backed up.
  if (!sources.rewrite || sources.recorded == nullptr || sources.target == nullptr)
    return std::string(uid);
  // A rule's query names no type: the one reference is resolved as a
  // dashboard's would be, by the recorded source's name and type.
  json::Writer w;
  // Wraps the uid as {"datasource":{"uid":"p"}}. If "p" was recorded as prom of type prometheus
  // and the target has that pair under "p2", the rewritten text holds "p2".
  w.beginObject().key("datasource").beginObject().key("uid").string(uid).endObject().endObject();
  const json::Document reference = json::Document::Read(w.take()).value;
  const RemappedRefs refs = remapDatasourceRefs(reference, *sources.recorded, *sources.target);
  // No rewrite covers a uid the target has, one never recorded, one without a counterpart and
  // "__expr__".
  if (refs.rewritten == 0) return std::string(uid);
  const json::Document rewritten = json::Document::Read(refs.text).value;
  return json::View(rewritten).find("datasource")->find("uid")->text();
}

}  // namespace service
