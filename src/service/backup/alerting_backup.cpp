// The organisation's alerting in the backup: everything is read first, and
// only a complete read is written, each object into its own file below
// "alerting/" and recorded in the manifest.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/alerting.h"
#include "service/backup/backup.h"
#include "service/backup/backup_run.h"
#include "service/export/file_names.h"
#include "service/request.h"

namespace service {
namespace {

constexpr char kAlertingDir[] = "alerting";

// What the provisioning API answered, read whole.
struct AlertingAnswers {
  json::Document rules;          // GET /alert-rules: an array
  json::Document contactPoints;  // an array
  json::Document policies;       // an object
  json::Document templates;      // an array
  json::Document muteTimings;    // an array
};

// A rule group: its folder, its title and its rules as listed, in the
// order the server listed them.
struct RuleGroup {
  std::string folderUid;
  std::string title;
  std::vector<json::View> rules;
  json::Document group;  // GET .../rule-groups/<title>, for its interval
};

void readFailed(BackupRun& run, std::string_view what, const http::Result& result,
                const std::string& decodeError) {
  const RespInfo info = getRespInfo(result);
  logging::Printf("get alerting %s fail, err:%v, status:%s, message:%s", std::string(what),
                  result.error ? *result.error : decodeError, info.status, info.message);
  ++run.failures;
  run.tally.failedStep(run.count);
}

// The answer of `endpoint`, of the kind `kind`; false after its failure line.
bool readAnswer(BackupRun& run, const api::Endpoint& endpoint, std::string_view what,
                json::Kind kind, json::Document& out) {
  const api::Outcome outcome = run.grafana.send(endpoint);
  platform::Result<json::Document> read;
  if (outcome.ok) read = json::Document::Read(outcome.result.answer->body);
  if (outcome.ok && read.ok() && json::View(read.value).kind() == kind) {
    out = std::move(read.value);
    return true;
  }
  std::string error = "<nil>";
  if (outcome.ok) error = read.ok() ? "the answer is not of the expected kind" : read.error;
  readFailed(run, what, outcome.result, error);
  return false;
}

// The rules by folder and group, the groups in the order first met.
std::vector<RuleGroup> groupRules(const json::Document& rules) {
  std::vector<RuleGroup> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  for (const json::View& rule : json::View(rules).items()) {
    const std::pair<std::string, std::string> key{json::MemberText(rule, "folderUID"),
                                                  json::MemberText(rule, "ruleGroup")};
    const auto [it, added] = at.try_emplace(key, groups.size());
    if (added) groups.push_back({key.first, key.second, {}, {}});
    groups[it->second].rules.push_back(rule);
  }
  return groups;
}

// Stages `content` as `dir`/`name`.json (a name another object of this run
// took gets "__2", "__3", ...); records the file in `entry`. False after
// its failure line.
bool stageObject(BackupRun& run, std::string_view kind, const std::string& dir,
                 const std::string& name, std::string content, ManifestAlertingEntry& entry) {
  const std::string shown = text::EscapeControls(entry.Name);
  if (run.indent) {
    content = indented(std::move(content), "alerting " + std::string(kind) + " " + shown);
  }
  std::string file = dir + "/" + dirName(name, false, ".json");
  for (int n = 2; wroteFile(run, file); ++n) {
    file = dir + "/" + dirName(name, false, "__" + std::to_string(n) + ".json");
  }
  if (const platform::Status staged = stageFile(run, dir, file, content); !staged.ok()) {
    logging::Printf("write alerting %s %s to file fail, err:%s", std::string(kind), shown,
                    staged.error);
    ++run.failures;
    run.tally.failedStep(run.count);
    return false;
  }
  entry.File = file;
  logging::Printf("backup alerting %s %s to %s success", std::string(kind), shown,
                  run.exportPath + "/" + file);
  return true;
}

// The group's file: its folder, interval, rules and title.
std::string ruleGroupFile(const RuleGroup& g) {
  json::Writer w;
  w.beginObject().key("folderUid").string(g.folderUid);
  if (const std::optional<json::View> interval = json::View(g.group).find("interval")) {
    w.key("interval").value(g.group, interval->ref());
  }
  w.key("rules").beginArray();
  for (const json::View& rule : g.rules) w.value(*rule.document(), rule.ref());
  w.endArray().key("title").string(g.title).endObject();
  return w.take();
}

// Stages each object of the list `list` in `dir`, its file named after the
// member `nameKey` (and the uid when `withUid`), recorded in `entries`.
void stageList(BackupRun& run, const json::Document& list, std::string_view kind,
               const std::string& dir, bool withUid, std::vector<ManifestAlertingEntry>& entries) {
  for (const json::View& object : json::View(list).items()) {
    ManifestAlertingEntry entry{json::MemberText(object, "name"),
                                withUid ? json::MemberText(object, "uid") : std::string(),
                                {}};
    const std::string name = withUid ? entry.Name + "__" + safeFileName(entry.Uid, "") : entry.Name;
    if (stageObject(run, kind, dir, name, object.write(), entry)) entries.push_back(entry);
  }
}

}  // namespace

void backUpAlerting(BackupRun& run) {
  AlertingAnswers a;
  // Every read is tried, so that each failure has its line.
  bool whole = readAnswer(run, api::listAlertRules(), "alert rules", json::Kind::Array, a.rules);
  whole &= readAnswer(run, api::listContactPoints(), "contact points", json::Kind::Array,
                      a.contactPoints);
  whole &= readAnswer(run, api::getPolicies(), "policies", json::Kind::Object, a.policies);
  whole &= readAnswer(run, api::listTemplates(), "templates", json::Kind::Array, a.templates);
  whole &=
      readAnswer(run, api::listMuteTimings(), "mute timings", json::Kind::Array, a.muteTimings);
  std::vector<RuleGroup> groups = groupRules(a.rules);
  for (RuleGroup& g : groups) {
    if (run.tally.stopped()) return;
    whole &= readAnswer(run, api::getRuleGroup(g.folderUid, g.title),
                        "rule group " + text::EscapeControls(g.folderUid + "/" + g.title),
                        json::Kind::Object, g.group);
  }
  // The run fails and writes no manifest; its files would be removed.
  if (!whole || run.tally.stopped()) return;

  ManifestAlerting& m = run.manifest.Alerting.emplace();
  const std::string dir = kAlertingDir;
  for (const RuleGroup& g : groups) {
    ManifestAlertingEntry entry{g.title, g.folderUid, {}};
    if (stageObject(run, "rule group", dir + "/rules/" + dirName(g.folderUid, false), g.title,
                    ruleGroupFile(g), entry)) {
      m.RuleGroups.push_back(entry);
    }
  }
  stageList(run, a.contactPoints, "contact point", dir + "/contact-points", true, m.ContactPoints);
  ManifestAlertingEntry policies{"tree", {}, {}};
  if (stageObject(run, "policies", dir, "policies", json::View(a.policies).write(), policies)) {
    m.Policies = policies.File;
  }
  stageList(run, a.templates, "template", dir + "/templates", false, m.Templates);
  stageList(run, a.muteTimings, "mute timing", dir + "/mute-timings", false, m.MuteTimings);
}

}  // namespace service
