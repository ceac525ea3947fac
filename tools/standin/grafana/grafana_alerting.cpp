// Alerting provisioning, /api/v1/provisioning/*: alert rules and their
// groups, contact points, the notification policy tree, templates and mute
// timings, each stored as the object its answers show.
#include <algorithm>
#include <ctime>
#include <optional>

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Serves the alerting provisioning routes from lists of JSON objects in GrafanaState.
// ProvisioningHandler adds the default contact point once, then picks a handler by the fourth path
// segment; the handler reads the method and the number of segments to tell a whole list from one
// item. A write is parsed, completed with the members the server owns, stored, and mostly answered
// with the stored object. Contact points are redacted when shown here, while
// ContactPointSecretsHandler gives them in full.
constexpr std::string_view kRedacted = "[REDACTED]";

Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }
Answer NotFound() { return JsonAnswer(404, MessageBody("Not found")); }
Answer NoContent() { return JsonAnswer(204, ""); }

// Bad JSON and valid JSON that is not an object both give nullopt, so callers have one case to
// refuse.
std::optional<json::Value> ReadObject(std::string_view body) {
  json::ParseResult doc = json::Parse(body);
  if (!doc.ok() || !doc.value.isObject()) return std::nullopt;
  return std::move(doc.value);
}

// A missing member, one that is not a string and an empty string all come back as "". Callers
// therefore test empty() to mean "not usefully set", and a number given as a title counts as
// missing.
std::string TextOf(const json::Value& object, std::string_view name) {
  const json::Value* v = object.isObject() ? object.find(name) : nullptr;
  return v != nullptr && v->kind() == json::Value::Kind::String ? v->text() : std::string();
}

// Writes carry provenance "api" and stay locked in the UI, unless the
// client asks for none with the header.
std::string ProvenanceOf(const Request& req) { return req.disableProvenance.empty() ? "api" : ""; }

std::string Render(const json::Value& v) {
  std::string out;
  AppendGo(out, v);
  return out;
}

std::string RenderList(const std::vector<const json::Value*>& items) {
  std::string out = "[";
  for (const json::Value* v : items) {
    // The opening bracket makes the size 1, so a comma is added only once an item has been
    // written. An empty list gives "[]".
    if (out.size() > 1) out.push_back(',');
    AppendGo(out, *v);
  }
  out.push_back(']');
  return out;
}

// Returns the first match as a pointer into the vector, or nullptr. Growing or erasing from the
// list can invalidate it, so it has to be used before such a change.
template <typename Pred>
json::Value* FindBy(std::vector<json::Value>& list, const Pred& pred) {
  const auto it = std::find_if(list.begin(), list.end(), pred);
  return it == list.end() ? nullptr : &*it;
}

auto Named(std::string_view member, std::string_view value) {
  // Captures views, not copies: the strings passed in must outlive the predicate. The callers here
  // use it within the same expression.
  return [member, value](const json::Value& v) { return TextOf(v, member) == value; };
}

// --- alert rules and rule groups ---

std::string GroupKey(std::string_view folderUid, std::string_view group) {
  // Folder "abc" and group "cpu" give "abc/cpu", the key under which the group's interval is kept.
  return std::string(folderUid) + "/" + std::string(group);
}

// Fills in what the server sets on a rule it stores; nullopt when the rule
// lacks what every rule needs or names no folder.
std::optional<Answer> CompleteRule(GrafanaState& st, json::Value& rule, const std::string& uid,
                                   std::int64_t id, const std::string& provenance) {
  // The first member missing in this order is the one named in the message. The checks precede the
  // first set(), so a refused rule has not been altered.
  for (std::string_view needed : {"title", "folderUID", "ruleGroup", "condition"}) {
    if (TextOf(rule, needed).empty()) {
      return JsonAnswer(400,
                        MessageBody("invalid alert rule: " + std::string(needed) + " must be set"));
    }
  }
  if (FindFolder(st, TextOf(rule, "folderUID")) == nullptr)
    return JsonAnswer(400, MessageBody("invalid alert rule: folder does not exist"));
  // These values replace whatever the client sent under the same names, so a body cannot choose
  // its own id, organization or provenance.
  rule.set("uid", json::Value::String(uid));
  rule.set("id", json::Value::Number(static_cast<double>(id)));
  rule.set("orgID", json::Value::Number(static_cast<double>(st.orgId)));
  rule.set("updated", json::Value::String(FormatRfc3339(std::time(nullptr))));
  rule.set("provenance", json::Value::String(provenance));
  return std::nullopt;
}

Answer RuleAnswer(int status, const json::Value& rule) { return JsonAnswer(status, Render(rule)); }

// Four segments mean the whole list and five mean the rule whose uid is seg[4]. With five, DELETE
// is handled before the test for an unknown rule, so deleting one that does not exist also answers
// 204, and a client can repeat a delete without an error.
Answer AlertRules(GrafanaState& st, const Request& req, const std::vector<std::string>& seg) {
  AlertingState& a = st.alerting;
  if (seg.size() == 4 && req.method == "GET") {
    std::vector<const json::Value*> all;
    for (const json::Value& r : a.rules) all.push_back(&r);
    return JsonAnswer(200, RenderList(all));
  }
  if (seg.size() == 4 && req.method == "POST") {
    std::optional<json::Value> rule = ReadObject(req.body);
    if (!rule) return BadRequestData();
    std::string uid = TextOf(*rule, "uid");
    if (!uid.empty() && FindBy(a.rules, Named("uid", uid)) != nullptr)
      return JsonAnswer(409, MessageBody("a rule with this uid already exists"));
    if (uid.empty()) uid = NewUid(st.rng);
    // The next id is passed in but the counter moves only after the rule is accepted, so a refused
    // rule uses up no id.
    if (auto refused = CompleteRule(st, *rule, uid, a.nextRuleId, ProvenanceOf(req)))
      return std::move(*refused);
    ++a.nextRuleId;
    a.rules.push_back(std::move(*rule));
    return RuleAnswer(201, a.rules.back());
  }
  if (seg.size() != 5) return NotFound();
  json::Value* stored = FindBy(a.rules, Named("uid", seg[4]));
  if (req.method == "DELETE") {
    // Subtracting the start of the storage turns the pointer into an index: for the third rule it
    // is 2, and begin() + 2 is the iterator erase needs.
    if (stored != nullptr) a.rules.erase(a.rules.begin() + (stored - a.rules.data()));
    return NoContent();
  }
  if (stored == nullptr) return JsonAnswer(404, MessageBody("rule not found"));
  if (req.method == "GET") return RuleAnswer(200, *stored);
  if (req.method != "PUT") return NotFound();
  std::optional<json::Value> rule = ReadObject(req.body);
  if (!rule) return BadRequestData();
  // The id is read from the old rule before it is overwritten, so an update keeps it. The uid
  // comes from the path, whatever the body says.
  const json::Value* id = stored->find("id");
  if (auto refused =
          CompleteRule(st, *rule, seg[4], LiteralToInt(id ? id->text() : "0"), ProvenanceOf(req)))
    return std::move(*refused);
  *stored = std::move(*rule);
  return RuleAnswer(200, *stored);
}

std::string RenderGroup(const GrafanaState& st, const std::string& folderUid,
                        const std::string& group) {
  // Uses find because the state is const here. A group whose interval was never sent shows 60.
  const auto interval = st.alerting.groupIntervals.find(GroupKey(folderUid, group));
  json::Writer w;
  w.beginObject()
      .key("title")
      .string(group)
      .key("folderUid")
      .string(folderUid)
      .key("interval")
      .integer(interval == st.alerting.groupIntervals.end() ? 60 : interval->second)
      .key("rules")
      .beginArray();
  for (const json::Value& r : st.alerting.rules) {
    // A group has no record of its own apart from its interval; its members are the rules that
    // carry both its folder and its name, shown in stored order.
    if (TextOf(r, "folderUID") == folderUid && TextOf(r, "ruleGroup") == group)
      w.written(Render(r));
  }
  w.endArray().endObject();
  return w.take();
}

// PUT replaces the group's rules by those sent: rules it held that are not
// sent go, sent rules with a known uid are updated, the others added.
Answer RuleGroup(GrafanaState& st, const Request& req, const std::string& folderUid,
                 const std::string& group) {
  AlertingState& a = st.alerting;
  if (FindFolder(st, folderUid) == nullptr) return JsonAnswer(404, MessageBody("folder not found"));
  const auto inGroup = [&](const json::Value& r) {
    return TextOf(r, "folderUID") == folderUid && TextOf(r, "ruleGroup") == group;
  };
  if (req.method == "GET") {
    if (std::none_of(a.rules.begin(), a.rules.end(), inGroup))
      return JsonAnswer(404, MessageBody("rule group does not exist"));
    return JsonAnswer(200, RenderGroup(st, folderUid, group));
  }
  if (req.method != "PUT") return NotFound();
  std::optional<json::Value> body = ReadObject(req.body);
  if (!body) return BadRequestData();
  const json::Value* rules = body->find("rules");
  std::vector<json::Value> next;
  // A body without a rules array leaves this empty, so the PUT then removes every rule of the
  // group.
  if (rules != nullptr && rules->kind() == json::Value::Kind::Array) next = rules->items();
  std::vector<json::Value> kept;
  for (json::Value& r : a.rules) {
    if (!inGroup(r)) kept.push_back(std::move(r));
  }
  std::vector<json::Value> old;
  std::swap(old, a.rules);
  for (json::Value& r : next) {
    if (!r.isObject()) return BadRequestData();
    // The path decides folder and group. Without this, a rule whose body named another group would
    // be stored outside the one being replaced.
    r.set("folderUID", json::Value::String(folderUid));
    r.set("ruleGroup", json::Value::String(group));
    std::string uid = TextOf(r, "uid");
    const json::Value* before = uid.empty() ? nullptr : FindBy(old, Named("uid", uid));
    const json::Value* beforeId = before != nullptr ? before->find("id") : nullptr;
    // A rule already known by its uid keeps its numeric id; any other takes the next one from the
    // counter. If the counter stands at 7, one known and two new rules leave it at 9.
    const std::int64_t id = beforeId != nullptr ? LiteralToInt(beforeId->text()) : a.nextRuleId++;
    if (uid.empty()) uid = NewUid(st.rng);
    if (auto refused = CompleteRule(st, r, uid, id, ProvenanceOf(req))) {
      a.rules = std::move(old);
      return std::move(*refused);
    }
  }
  // Rules of other groups come first, in their former order, and the sent ones follow in the order
  // of the request.
  a.rules = std::move(kept);
  for (json::Value& r : next) a.rules.push_back(std::move(r));
  // Without an interval in the body, the one stored earlier stays in force.
  if (const json::Value* interval = body->find("interval"))
    a.groupIntervals[GroupKey(folderUid, group)] = LiteralToInt(interval->text());
  return JsonAnswer(200, RenderGroup(st, folderUid, group));
}

// --- contact points ---

// The settings each integration type keeps encrypted (answers redact them).
std::vector<std::string_view> SecureSettings(std::string_view type) {
  // Built once, on the first call. A type not in the table gets an empty list, so Redacted leaves
  // its settings as they are.
  static const std::pair<std::string_view, std::vector<std::string_view>> kSecure[] = {
      {"slack", {"url", "token"}},
      {"webhook", {"password", "authorization_credentials"}},
      {"telegram", {"bottoken"}},
      {"pagerduty", {"integrationKey"}},
      {"opsgenie", {"apiKey"}},
      {"discord", {"url"}},
      {"googlechat", {"url"}},
      {"teams", {"url"}},
      {"pushover", {"userKey", "apiToken"}},
      {"line", {"token"}},
      {"victorops", {"url"}},
      {"sensugo", {"apiKey"}},
      {"alertmanager", {"basicAuthPassword"}},
  };
  for (const auto& [name, keys] : kSecure) {
    if (name == type) return keys;
  }
  return {};
}

json::Value Redacted(const json::Value& cp) {
  // Works on copies, so the stored contact point keeps its real secrets.
  json::Value out = cp;
  const json::Value* settings = cp.find("settings");
  if (settings == nullptr || !settings->isObject()) return out;
  json::Value copy = *settings;
  for (std::string_view key : SecureSettings(TextOf(cp, "type"))) {
    // An empty secret is left empty, which lets a client tell one that is not set from one that is
    // hidden. For a slack contact point with only a token, the token is replaced and no url member
    // is added.
    if (!TextOf(copy, key).empty())
      copy.set(std::string(key), json::Value::String(std::string(kRedacted)));
  }
  out.set("settings", std::move(copy));
  return out;
}

// A contact point as stored: type required; the server's members set.
std::optional<Answer> CompleteContactPoint(json::Value& cp, const std::string& uid,
                                           const std::string& provenance) {
  if (TextOf(cp, "type").empty() || TextOf(cp, "name").empty())
    return JsonAnswer(400, MessageBody("invalid contact point: name and type must be set"));
  // These two are defaults and give way to what the client sent; uid and provenance below are set
  // regardless.
  if (cp.find("settings") == nullptr) cp.set("settings", json::Value::EmptyObject());
  if (cp.find("disableResolveMessage") == nullptr)
    cp.set("disableResolveMessage", json::Value::Boolean(false));
  cp.set("uid", json::Value::String(uid));
  cp.set("provenance", json::Value::String(provenance));
  return std::nullopt;
}

Answer ContactPoints(GrafanaState& st, const Request& req, const std::vector<std::string>& seg) {
  std::vector<json::Value>& list = st.alerting.contactPoints;
  if (seg.size() == 4 && req.method == "GET") {
    std::string name;
    for (const auto& [key, value] : req.params) {
      if (key == "name") name = value;
    }
    std::vector<json::Value> shown;
    for (const json::Value& cp : list) {
      if (name.empty() || TextOf(cp, "name") == name) shown.push_back(Redacted(cp));
    }
    // Pointers are taken only after shown is complete, since it may move its elements while it
    // grows.
    std::vector<const json::Value*> refs;
    for (const json::Value& v : shown) refs.push_back(&v);
    return JsonAnswer(200, RenderList(refs));
  }
  if (seg.size() == 4 && req.method == "POST") {
    std::optional<json::Value> cp = ReadObject(req.body);
    if (!cp) return BadRequestData();
    std::string uid = TextOf(*cp, "uid");
    if (!uid.empty() && FindBy(list, Named("uid", uid)) != nullptr)
      return JsonAnswer(400, MessageBody("contact point with this uid already exists"));
    if (uid.empty()) uid = NewUid(st.rng);
    if (auto refused = CompleteContactPoint(*cp, uid, ProvenanceOf(req)))
      return std::move(*refused);
    list.push_back(std::move(*cp));
    // Even the client that just sent the secrets gets them back redacted.
    return JsonAnswer(202, Render(Redacted(list.back())));
  }
  if (seg.size() != 5) return NotFound();
  json::Value* stored = FindBy(list, Named("uid", seg[4]));
  if (req.method == "DELETE") {
    if (stored != nullptr) list.erase(list.begin() + (stored - list.data()));
    return NoContent();
  }
  if (req.method != "PUT") return NotFound();
  if (stored == nullptr) return JsonAnswer(404, MessageBody("contact point not found"));
  std::optional<json::Value> cp = ReadObject(req.body);
  if (!cp) return BadRequestData();
  // A secret sent back redacted keeps the stored one.
  const json::Value* oldSettings = stored->find("settings");
  const json::Value* newSettings = cp->find("settings");
  if (oldSettings != nullptr && newSettings != nullptr && newSettings->isObject()) {
    // The changes go into a copy because the loop walks the members of the original.
    json::Value merged = *newSettings;
    for (const json::Member& m : newSettings->members()) {
      const json::Value* old = oldSettings->find(m.first);
      // If the stored token is "abc" and the client sends "[REDACTED]", "abc" is put back. Any
      // other text replaces the stored one, and a member the old settings did not have stays as
      // sent.
      if (m.second.kind() == json::Value::Kind::String && m.second.text() == kRedacted && old)
        merged.set(m.first, *old);
    }
    // Must wait until the loop is done: newSettings points into cp, and this replaces what it
    // points to.
    cp->set("settings", std::move(merged));
  }
  if (auto refused = CompleteContactPoint(*cp, seg[4], ProvenanceOf(req)))
    return std::move(*refused);
  *stored = std::move(*cp);
  return JsonAnswer(202, MessageBody("contactpoint updated"));
}

// --- policies, templates, mute timings ---

json::Value DefaultPolicies() {
  // The dereference needs no check, as the literal is a valid object.
  return *ReadObject(
      R"({"receiver":"grafana-default-email","group_by":["grafana_folder","alertname"]})");
}

Answer Policies(GrafanaState& st, const Request& req) {
  AlertingState& a = st.alerting;
  if (req.method == "GET") {
    // A null tree means none was set, so the default is made up for the answer and not stored. The
    // provenance is added to this copy alone.
    json::Value tree = a.policies.isNull() ? DefaultPolicies() : a.policies;
    if (!a.policiesProvenance.empty())
      tree.set("provenance", json::Value::String(a.policiesProvenance));
    return JsonAnswer(200, Render(tree));
  }
  if (req.method == "PUT") {
    std::optional<json::Value> tree = ReadObject(req.body);
    if (!tree || TextOf(*tree, "receiver").empty()) return BadRequestData();
    // Provenance is kept beside the tree, so one sent in the body, perhaps read from an earlier
    // GET, is dropped rather than believed.
    tree->erase("provenance");
    a.policies = std::move(*tree);
    a.policiesProvenance = ProvenanceOf(req);
    return JsonAnswer(202, MessageBody("policies updated"));
  }
  if (req.method == "DELETE") {
    // Back to null, which makes the next GET show the default tree again.
    a.policies = json::Value();
    a.policiesProvenance.clear();
    return JsonAnswer(202, MessageBody("policies resetted"));
  }
  return NotFound();
}

// Templates (PUT creates or replaces) and mute timings (POST creates, PUT
// replaces) are named, not given uids.
Answer NamedResources(std::vector<json::Value>& list, const Request& req,
                      const std::vector<std::string>& seg, bool templates) {
  if (seg.size() == 4 && req.method == "GET") {
    std::vector<const json::Value*> all;
    for (const json::Value& v : list) all.push_back(&v);
    return JsonAnswer(200, RenderList(all));
  }
  // Only mute timings can be created on the list path. A POST to the templates list has four
  // segments and create false, so the next line answers it with 404.
  const bool create = seg.size() == 4 && req.method == "POST" && !templates;
  if (!create && seg.size() != 5) return NotFound();
  json::Value* stored = seg.size() == 5 ? FindBy(list, Named("name", seg[4])) : nullptr;
  const char* missing = templates ? "template not found" : "mute timing not found";
  if (req.method == "GET")
    return stored != nullptr ? JsonAnswer(200, Render(*stored))
                             : JsonAnswer(404, MessageBody(missing));
  if (req.method == "DELETE") {
    if (stored != nullptr) list.erase(list.begin() + (stored - list.data()));
    return NoContent();
  }
  if (!create && req.method != "PUT") return NotFound();
  std::optional<json::Value> item = ReadObject(req.body);
  if (!item) return BadRequestData();
  // For a PUT the name in the path wins over one in the body; a create has only the body to take
  // it from.
  if (!create) item->set("name", json::Value::String(seg[4]));
  const std::string name = TextOf(*item, "name");
  if (name.empty()) return BadRequestData();
  if (templates && TextOf(*item, "template").empty()) return BadRequestData();
  item->erase("version");
  item->set("provenance", json::Value::String(ProvenanceOf(req)));
  // The body has been checked by now, so a bad one gets 400 even where the name is taken or
  // unknown.
  if (create) {
    if (FindBy(list, Named("name", name)) != nullptr)
      return JsonAnswer(409, MessageBody("a mute timing with this name already exists"));
    list.push_back(std::move(*item));
    return JsonAnswer(201, Render(list.back()));
  }
  // A PUT to an unknown name is an error for a mute timing, but for a template it falls through
  // and adds one.
  if (stored == nullptr && !templates) return JsonAnswer(404, MessageBody(missing));
  if (stored == nullptr) {
    list.push_back(std::move(*item));
    // Taken after the push, so that the answer below renders the stored element in both branches.
    stored = &list.back();
  } else {
    *stored = std::move(*item);
  }
  return JsonAnswer(templates ? 202 : 200, Render(*stored));
}

}  // namespace

Answer ProvisioningHandler(GrafanaState& st, const Request& req,
                           const std::vector<std::string>& seg) {
  // Guards the read of seg[3] below.
  if (seg.size() < 4) return NotFound();
  // A flag rather than a test for an empty list, so the default contact point does not come back
  // after a client deletes it.
  if (!st.alerting.defaultsAdded) {
    // A new server's one contact point, the receiver of the default policy.
    st.alerting.contactPoints.push_back(*ReadObject(
        R"({"uid":"default-email","name":"grafana-default-email","type":"email",)"
        R"("settings":{"addresses":"<example@email.com>"},"disableResolveMessage":false,"provenance":""})"));
    st.alerting.defaultsAdded = true;
  }
  const std::string& what = seg[3];
  if (what == "alert-rules") return AlertRules(st, req, seg);
  // The seven segments are api, v1, provisioning, folder, the folder uid, rule-groups and the
  // group name, hence seg[4] and seg[6].
  if (what == "folder" && seg.size() == 7 && seg[5] == "rule-groups")
    return RuleGroup(st, req, seg[4], seg[6]);
  if (what == "contact-points") return ContactPoints(st, req, seg);
  if (what == "policies" && seg.size() == 4) return Policies(st, req);
  if (what == "templates") return NamedResources(st.alerting.templates, req, seg, true);
  if (what == "mute-timings") return NamedResources(st.alerting.muteTimings, req, seg, false);
  return NotFound();
}

Answer ContactPointSecretsHandler(const GrafanaState& st) {
  // Renders the stored objects directly, without Redacted, so the settings show their real values.
  std::vector<const json::Value*> all;
  for (const json::Value& cp : st.alerting.contactPoints) all.push_back(&cp);
  return JsonAnswer(200, RenderList(all));
}

}  // namespace standin
