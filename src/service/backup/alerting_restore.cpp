// The restore of alerting objects through the provisioning API, in the
// order they depend on each other: templates (used by contact points),
// contact points and mute timings (used by the policy tree), the tree, then
// the rule groups (which name contact points).
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/alerting.h"
#include "service/backup/alerting_plan.h"
#include "service/backup/restore_run.h"
#include "service/item_window.h"
#include "service/request.h"

namespace service {
namespace {

struct AlertingCounts {
  int restored = 0, existing = 0, skipped = 0, failed = 0;
};

struct AlertingRestore {
  RestoreRun& run;
  Count& count;
  AlertingCounts counts;

  void failed() {
    ++counts.failed;
    run.tally.failed(count);
  }
};

// One kind of object: how the server lists them and how one is written.
struct AlertingKind {
  std::string_view noun;  // "contact point"
  api::Endpoint list;
  std::string_view key;  // the member that names an object in the list
};

// The keys of the server's objects of a kind (rule groups: "folder/group");
// nothing after the failure line, which fails every object of the kind.
std::optional<std::set<std::string>> existingOnServer(AlertingRestore& r, const AlertingKind& kind,
                                                      std::size_t objects) {
  const api::Outcome outcome = r.run.grafana.send(kind.list);
  const ArrayAnswer answer = readArrayAnswer(outcome.result, outcome.ok);
  const json::View list(answer.document);
  if (!answer.ok) {
    const RespInfo info = getRespInfo(outcome.result);
    logging::Printf(
        "restore alerting %s list fail, %v objects not restored, err:%v, status:%s, message:%s",
        std::string(kind.noun) + "s", std::to_string(objects), answer.error, info.status,
        info.message);
    for (std::size_t i = 0; i < objects; ++i) r.failed();
    return std::nullopt;
  }
  std::set<std::string> keys;
  for (const json::View& object : list.items()) {
    keys.insert(kind.key == "ruleGroup" ? json::MemberText(object, "folderUID") + "/" +
                                              json::MemberText(object, "ruleGroup")
                                        : json::MemberText(object, kind.key));
  }
  return keys;
}

std::string keyOf(const AlertingKind& kind, const ManifestAlertingEntry& e) {
  if (kind.key == "ruleGroup") return e.Uid + "/" + e.Name;
  return kind.key == "uid" ? e.Uid : e.Name;
}

// The request that makes (`create`) or replaces the object.
api::Endpoint writeOf(const AlertingKind& kind, const ManifestAlertingEntry& e, bool create) {
  if (kind.key == "ruleGroup") return api::replaceRuleGroup(e.Uid, e.Name);
  if (kind.key == "uid")
    return create ? api::createContactPoint() : api::replaceContactPoint(e.Uid);
  if (kind.noun == "template") return api::putTemplate(e.Name);
  return create ? api::createMuteTiming() : api::replaceMuteTiming(e.Name);
}

std::string bodyOf(const AlertingRestore& r, const AlertingKind& kind, const json::View& file,
                   const ManifestAlertingEntry& e) {
  if (kind.key == "ruleGroup") {
    const RestoreRun& run = r.run;
    return ruleGroupBody(file,
                         {&run.recordedSources, run.targetSources ? &*run.targetSources : nullptr,
                          run.settings.MapDatasources});
  }
  if (kind.key == "uid") {
    const auto& secrets = r.run.settings.ContactPointSecrets;
    const auto found = secrets.find(e.Name);
    return contactPointBody(file, found == secrets.end() ? nullptr : &found->second);
  }
  return withoutServerMembers(file);
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + text::Quote(n);
  return out;
}

// A write of one object, or the line of one that is not written: an item
// of an ItemWindow (service/item_window.h).
struct AlertingWrite {
  AlertingRestore* r = nullptr;
  std::string noun, name;  // name escaped
  std::string label;       // "alerting rule group f1/g1"
  std::string notSent;     // the line of an object that is not written
  bool existing = false;   // not written since it exists and overwrite is off
  // What two writes could meet on: the object's key and, for a rule group,
  // the uids of its rules, which the server keeps in one group at a time.
  std::set<std::string> keys;
  ItemRequest request;
  api::Outcome outcome;

  const ItemRequest& toSend() const { return request; }
  bool meets(const AlertingWrite& other) const {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return other.keys.count(k) != 0; });
  }
  bool answered(api::Outcome answer) {
    outcome = std::move(answer);
    return false;
  }
  void reportBefore() const {}
  void report() {
    if (!notSent.empty()) {
      if (existing) {
        ++r->counts.existing;
        r->run.tally.existing(r->count);
      } else {
        r->failed();
      }
      logging::Line(notSent);
      return;
    }
    const RespInfo info = getRespInfo(outcome.result);
    if (!outcome.ok) {
      r->failed();
      logging::Printf("restore alerting %s %s failed, err:%v, status:%s, message:%s", noun, name,
                      logging::ErrorText(outcome.result.error), info.status, info.message);
      return;
    }
    ++r->counts.restored;
    r->run.tally.succeeded(r->count);
    logging::Printf("restore alerting %s %s success, resp: %s", noun, name, info.message);
  }
};

AlertingWrite notWritten(AlertingRestore& r, std::string line) {
  AlertingWrite w{&r};
  w.notSent = std::move(line);
  return w;
}

// The write of `body`, unless it holds a secret the backup could not keep.
AlertingWrite writing(AlertingRestore& r, std::string_view noun, const std::string& name,
                      const api::Endpoint& endpoint, std::string body) {
  // The server would keep the text as the secret.
  if (const platform::Result<json::Document> sent = json::Document::Read(body);
      !sent.ok() || holdsRedacted(json::View(sent.value))) {
    return notWritten(
        r, logging::Sprintf("restore alerting %s %s not posted, it holds [REDACTED] in place of "
                            "a secret",
                            std::string(noun), name));
  }
  AlertingWrite w{&r, std::string(noun), name};
  w.label = "alerting " + w.noun + " " + name;
  w.request = {endpoint, std::move(body)};
  return w;
}

// Writes the object, or the line of one that is not written.
void sendOne(AlertingRestore& r, AlertingWrite& w) {
  if (!w.notSent.empty()) {
    w.report();
    return;
  }
  sendAlone(r.run.grafana, r.run.tally, w);
}

AlertingWrite planObject(AlertingRestore& r, const AlertingKind& kind,
                         const ManifestAlertingEntry& e, const std::set<std::string>& existing) {
  const std::string noun(kind.noun);
  const std::string name =
      text::EscapeControls(kind.key == "ruleGroup" ? e.Uid + "/" + e.Name : e.Name);
  const platform::Result<json::Document> file = readBackedUpFile(r.run, e.File);
  if (!file.ok() || !json::View(file.value).isObject()) {
    return notWritten(
        r, logging::Sprintf("restore alerting %s %s file %s error, err:%s", noun, name,
                            text::EscapeControls(e.File),
                            file.ok() ? std::string("the file holds no object") : file.error));
  }
  const json::View object(file.value);
  const AlertingAction action =
      planAction(existing.count(keyOf(kind, e)) != 0, r.run.settings.Overwrite);
  if (action == AlertingAction::Keep) {
    AlertingWrite w = notWritten(
        r, logging::Sprintf("restore alerting %s %s exists, left as it is, overwrite is off", noun,
                            name));
    w.existing = true;
    return w;
  }
  if (kind.key == "uid") {
    const auto& secrets = r.run.settings.ContactPointSecrets;
    const auto found = secrets.find(e.Name);
    const std::vector<std::string> missing =
        missingSecrets(object, found == secrets.end() ? nullptr : &found->second);
    if (!missing.empty()) {
      return notWritten(
          r, logging::Sprintf("restore alerting contact point %s not posted, "
                              "restore.secrets.contact_points gives no value for its [REDACTED] "
                              "settings %s",
                              name, joinedNames(missing)));
    }
  }
  AlertingWrite w = writing(r, kind.noun, name, writeOf(kind, e, action == AlertingAction::Create),
                            bodyOf(r, kind, object, e));
  w.keys.insert(keyOf(kind, e));
  if (const std::optional<json::View> rules = object.find("rules")) {
    for (const json::View& rule : rules->items()) {
      if (const std::string uid = json::MemberText(rule, "uid"); !uid.empty())
        w.keys.insert("rule " + uid);
    }
  }
  return w;
}

void restoreKind(AlertingRestore& r, const AlertingKind& kind,
                 const std::vector<ManifestAlertingEntry>& entries, std::size_t width = 1) {
  if (entries.empty() || r.run.tally.stopped()) return;
  const std::optional<std::set<std::string>> existing = existingOnServer(r, kind, entries.size());
  if (!existing) return;
  if (width <= 1) {
    for (const ManifestAlertingEntry& e : entries) {
      if (r.run.tally.stopped()) return;
      AlertingWrite w = planObject(r, kind, e, *existing);
      sendOne(r, w);
    }
    return;
  }
  ItemWindow<AlertingWrite> window(r.run.grafana, r.run.tally, width);
  for (const ManifestAlertingEntry& e : entries) {
    if (r.run.tally.stopped()) return;
    AlertingWrite w = planObject(r, kind, e, *existing);
    if (!w.notSent.empty()) {
      // Its line keeps its place after those of the writes before it.
      if (!window.drain()) return;
      w.report();
    } else if (!window.add(std::move(w))) {
      return;
    }
  }
  window.drain();
}

void restorePolicies(AlertingRestore& r, const std::string& file) {
  if (file.empty() || r.run.tally.stopped()) return;
  if (!r.run.settings.AlertingPolicies) {
    ++r.counts.skipped;
    logging::Printf(
        "restore alerting policies skipped, they would replace the server's whole tree and "
        "restore.alerting_policies is off");
    return;
  }
  const platform::Result<json::Document> read = readBackedUpFile(r.run, file);
  if (!read.ok() || !json::View(read.value).isObject()) {
    r.failed();
    logging::Printf("restore alerting policies tree file %s error, err:%s",
                    text::EscapeControls(file),
                    read.ok() ? std::string("the file holds no object") : read.error);
    return;
  }
  AlertingWrite w = writing(r, "policies", "tree", api::replacePolicies(),
                            withoutServerMembers(json::View(read.value)));
  sendOne(r, w);
}

}  // namespace

void restoreAlerting(RestoreRun& run, const ManifestAlerting& alerting, Count& count,
                     std::size_t width) {
  AlertingRestore r{run, count, {}};
  restoreKind(r, {"template", api::listTemplates(), "name"}, alerting.Templates);
  restoreKind(r, {"contact point", api::listContactPoints(), "uid"}, alerting.ContactPoints);
  restoreKind(r, {"mute timing", api::listMuteTimings(), "name"}, alerting.MuteTimings);
  restorePolicies(r, alerting.Policies);
  restoreKind(r, {"rule group", api::listAlertRules(), "ruleGroup"}, alerting.RuleGroups, width);
  if (run.tally.stopped()) return;
  const AlertingCounts& c = r.counts;
  logging::Printf(
      "restore alerting from %s finished, %v restored, %v existing, %v skipped, %v failed", run.dir,
      std::to_string(c.restored), std::to_string(c.existing), std::to_string(c.skipped),
      std::to_string(c.failed));
}

}  // namespace service
