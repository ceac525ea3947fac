// What a restore would do beyond the folder and dashboard posts: the data
// sources it would create, the references of the backed-up dashboards and
// library panels as the restore would check and rewrite them, the library
// panels, and the alerting objects. Decided by the restore's own plan
// functions (checkReferences, planAction, missingSecrets) over what GET
// requests find.
#include <map>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/alerting.h"
#include "service/api/endpoints.h"
#include "service/api/read_in_order.h"
#include "service/backup/alerting_plan.h"
#include "service/backup/restore_run.h"
#include "service/check/check.h"

namespace service {
namespace {

// What the restore reads its files with and checks references against;
// its counts stay untouched, nothing is sent.
struct PlannedRestore {
  Count folders, dashboards, permissions;
  RestoreRun run;
  // The organisation does not exist yet: the restore would create it, so it
  // holds nothing but the server's default contact point, and is asked
  // nothing (`run.grafana` is then the organisation of the credentials).
  bool empty = false;
  std::size_t width = 1;  // GETs under way at once
  PlannedRestore(const Grafana& grafana, const conf::Restore& settings, const std::string& dir,
                 std::int64_t sizeLimitMb, RunTally& tally)
      : run{grafana, settings, dir, {}, {}, tally, folders, dashboards, permissions} {
    run.sizeLimitMb = sizeLimitMb;
  }
};

const KnownSource* sourceBy(const std::vector<KnownSource>& list, std::string KnownSource::*key,
                            const std::string& value) {
  if (value.empty()) return nullptr;
  for (const KnownSource& s : list) {
    if (s.*key == value) return &s;
  }
  return nullptr;
}

// Each recorded data source: there already (by uid, else by name), or
// created by the restore with restore.datasources; those created join the
// target's list, as they do in the run.
void checkRecordedSources(PlannedRestore& p, RunTally& tally, Count& checks) {
  std::vector<KnownSource>& target = *p.run.targetSources;
  const std::string& dir = p.run.dir;
  for (const KnownSource& source : p.run.recordedSources) {
    const std::string name = text::EscapeControls(source.name);
    const KnownSource* byUid = sourceBy(target, &KnownSource::uid, source.uid);
    if (byUid != nullptr || sourceBy(target, &KnownSource::name, source.name) != nullptr) {
      logging::Printf("check: restore from %s: data source %s exists, found by %s", dir, name,
                      byUid != nullptr ? "uid" : "name");
    } else if (p.run.settings.Datasources) {
      logging::Printf("check: restore from %s: data source %s (uid %s) would be created", dir, name,
                      text::EscapeControls(source.uid));
      target.push_back(source);
    } else {
      logging::Printf(
          "check: restore from %s: data source %s (uid %s) is not on the server and would not be "
          "created: restore.datasources is off",
          dir, name, text::EscapeControls(source.uid));
    }
    passed(tally, checks);
  }
}

std::string refsText(const std::vector<UnresolvedRef>& refs) {
  std::string out;
  for (const UnresolvedRef& ref : refs) {
    out += (out.empty() ? "" : "; ") + ("name:" + text::EscapeControls(ref.name)) +
           " type:" + text::EscapeControls(ref.type) + " uid:" + text::EscapeControls(ref.uid);
  }
  return out;
}

// The references of one backed-up file (`what`: "dashboard T"): those the
// restore would rewrite, and those that stay unresolved (a problem: the
// restore counts the item failed). False when some stay unresolved.
bool checkFileReferences(const PlannedRestore& p, const std::string& what, json::Document file,
                         RunTally& tally, Count& checks) {
  const std::string& dir = p.run.dir;
  if (p.run.settings.MapDatasources) {
    const RemappedRefs refs =
        remapDatasourceRefs(file, p.run.recordedSources, *p.run.targetSources);
    if (!refs.rewrittenRefs.empty()) {
      logging::Printf(
          "check: restore from %s: %s: its references to %s would be rewritten to the server's "
          "data sources of the same name and type",
          dir, what, refsText(refs.rewrittenRefs));
    }
  }
  const std::string unresolved = checkReferences(p.run, file);
  if (unresolved.empty()) return true;
  logging::Printf(
      "check: restore from %s: %s references data sources the server would not have, refs: %s", dir,
      what, unresolved);
  problem(tally, checks);
  return false;
}

// A library panel's file, read as the restore reads it.
platform::Result<json::Document> readPanelFile(const PlannedRestore& p,
                                               const ManifestLibraryPanel& panel) {
  platform::Result<json::Document> content = readBackedUpFile(p.run, panel.File);
  if (content.ok() && !json::View(content.value).isObject())
    content = {{}, "the file holds no library panel object"};
  return content;
}

// One library panel: there already (`found`, nothing in an empty
// organisation) or to be created; its references as the dashboards'.
void checkLibraryPanel(const PlannedRestore& p, const ManifestLibraryPanel& panel,
                       platform::Result<json::Document> content,
                       const std::optional<api::Outcome>& found, RunTally& tally, Count& checks) {
  const std::string& dir = p.run.dir;
  const std::string name = text::EscapeControls(panel.Name);
  if (!content.ok()) {
    logging::Printf("check: restore from %s: library panel %s file %s cannot be read, err:%s", dir,
                    name, text::EscapeControls(panel.File), content.error);
    problem(tally, checks);
    return;
  }
  const http::Result none;
  const http::Result& result = found ? found->result : none;
  if (found && found->ok) {
    if (p.run.settings.Overwrite) {
      logging::Printf("check: restore from %s: library panel %s exists and would be replaced", dir,
                      name);
    } else {
      logging::Printf("check: restore from %s: library panel %s exists, left as it is", dir, name);
    }
  } else if (!found || (result.answer && result.answer->code == 404)) {
    logging::Printf("check: restore from %s: library panel %s (uid %s) would be created", dir, name,
                    text::EscapeControls(panel.Uid));
  } else {
    const RespInfo info = getRespInfo(result);
    logging::Printf("check: cannot read library panel %s (GET %s), err:%v, status:%s, message:%s",
                    name, api::getLibraryPanel(panel.Uid).path, logging::ErrorText(result.error),
                    info.status, info.message);
    problem(tally, checks);
    return;
  }
  if (p.run.targetSources &&
      !checkFileReferences(p, "library panel " + name, std::move(content.value), tally, checks))
    return;
  passed(tally, checks);
}

// The library panels, in the manifest's order. Each whose file reads is
// asked for (in an empty organisation every panel is missing), several at
// once under `concurrency`; its file is read again when its turn comes, so
// that no more files are held than answers.
void checkLibraryPanels(const PlannedRestore& p, const Manifest& manifest, RunTally& tally,
                        Count& checks) {
  const std::vector<ManifestLibraryPanel>& panels = manifest.LibraryPanels;
  std::map<std::size_t, std::string> unreadable;  // by index: why its file cannot be read
  std::vector<std::size_t> asked;
  std::vector<api::Endpoint> endpoints;
  for (std::size_t i = 0; i < panels.size() && !p.empty; ++i) {
    if (const auto content = readPanelFile(p, panels[i]); !content.ok()) {
      unreadable[i] = content.error;
      continue;
    }
    asked.push_back(i);
    endpoints.push_back(api::getLibraryPanel(panels[i].Uid));
  }
  std::size_t next = 0;
  // The next panel's lines, with its answer when it was asked for; false
  // once the run is interrupted.
  const auto checkNext = [&](const std::optional<api::Outcome>& found) {
    if (tally.interrupted()) return false;
    const std::size_t i = next++;
    const auto why = unreadable.find(i);
    checkLibraryPanel(p, panels[i],
                      why != unreadable.end() ? platform::Result<json::Document>{{}, why->second}
                                              : readPanelFile(p, panels[i]),
                      found, tally, checks);
    return true;
  };
  if (!endpoints.empty()) {
    readInOrder(p.run.grafana, p.width, endpoints, [&](std::size_t n, api::Outcome found) {
      while (next < asked[n]) {
        if (!checkNext(std::nullopt)) return false;
      }
      return checkNext(std::move(found));
    });
  }
  while (next < panels.size()) {
    if (!checkNext(std::nullopt)) return;
  }
}

// One kind of alerting object as the restore lists it on the server.
struct AlertingKind {
  std::string_view noun;
  api::Endpoint list;
  std::string_view key;
  const std::vector<ManifestAlertingEntry>* entries;
};

std::string keyOf(const AlertingKind& kind, const ManifestAlertingEntry& e) {
  if (kind.key == "ruleGroup") return e.Uid + "/" + e.Name;
  return kind.key == "uid" ? e.Uid : e.Name;
}

void checkAlertingKind(const PlannedRestore& p, const AlertingKind& kind, RunTally& tally,
                       Count& checks) {
  if (kind.entries->empty()) return;
  const std::string& dir = p.run.dir;
  const std::string noun(kind.noun);
  // A new organisation holds one contact point: the default one the
  // server makes in each, as it made the one of the credentials.
  const bool defaultOnly = p.empty && kind.key == "uid";
  const auto listedNow =
      p.empty && !defaultOnly
          ? json::Document::Read("[]").value
          : getJson(p.run.grafana, kind.list, "the alerting " + noun + "s", tally, checks);
  if (!listedNow) return;
  std::set<std::string> existing;
  for (const json::View& object : json::View(*listedNow).items()) {
    if (defaultOnly && json::MemberText(object, "name") != "grafana-default-email") continue;
    existing.insert(kind.key == "ruleGroup" ? json::MemberText(object, "folderUID") + "/" +
                                                  json::MemberText(object, "ruleGroup")
                                            : json::MemberText(object, kind.key));
  }
  std::size_t created = 0, replaced = 0, kept = 0;
  for (const ManifestAlertingEntry& e : *kind.entries) {
    const std::string name =
        text::EscapeControls(kind.key == "ruleGroup" ? e.Uid + "/" + e.Name : e.Name);
    const AlertingAction action =
        planAction(existing.count(keyOf(kind, e)) != 0, p.run.settings.Overwrite);
    ++(action == AlertingAction::Create    ? created
       : action == AlertingAction::Replace ? replaced
                                           : kept);
    if (kind.key != "uid" || action == AlertingAction::Keep) continue;
    const platform::Result<json::Document> file = readBackedUpFile(p.run, e.File);
    if (!file.ok()) continue;  // the restore's file line says it; counted below with the others
    const auto& secrets = p.run.settings.ContactPointSecrets;
    const auto found = secrets.find(e.Name);
    std::string missing;
    for (const std::string& setting : missingSecrets(
             json::View(file.value), found == secrets.end() ? nullptr : &found->second)) {
      missing += (missing.empty() ? "" : ", ") + text::Quote(setting);
    }
    if (missing.empty()) continue;
    logging::Printf(
        "check: restore from %s: alerting contact point %s would not be posted: "
        "restore.secrets.contact_points gives no value for its [REDACTED] settings %s",
        dir, name, missing);
    problem(tally, checks);
  }
  logging::Printf(
      "check: restore from %s: alerting %ss: %v would be created, %v replaced, %v left as they are",
      dir, noun, std::to_string(created), std::to_string(replaced), std::to_string(kept));
  passed(tally, checks);
}

void checkAlerting(const PlannedRestore& p, const ManifestAlerting& alerting, RunTally& tally,
                   Count& checks) {
  const AlertingKind kinds[] = {
      {"template", api::listTemplates(), "name", &alerting.Templates},
      {"contact point", api::listContactPoints(), "uid", &alerting.ContactPoints},
      {"mute timing", api::listMuteTimings(), "name", &alerting.MuteTimings},
      {"rule group", api::listAlertRules(), "ruleGroup", &alerting.RuleGroups}};
  for (const AlertingKind& kind : kinds) {
    if (tally.interrupted()) return;
    checkAlertingKind(p, kind, tally, checks);
  }
  if (alerting.Policies.empty()) return;
  if (p.run.settings.AlertingPolicies) {
    logging::Printf("check: restore from %s: the alerting policy tree would be replaced",
                    p.run.dir);
  } else {
    logging::Printf(
        "check: restore from %s: the alerting policy tree would be skipped: "
        "restore.alerting_policies is off",
        p.run.dir);
  }
  passed(tally, checks);
}

// Whether the server knows `value` as member `key` of an item of the
// answer to `endpoint` (under `list`, or the answer itself when empty);
// nothing when the question failed (its problem line is written).
std::optional<bool> knows(const Grafana& grafana, const api::Endpoint& endpoint,
                          std::string_view what, std::string_view list, std::string_view key,
                          const std::string& value, RunTally& tally, Count& checks) {
  const auto answer = getJson(grafana, endpoint, what, tally, checks);
  if (!answer) return std::nullopt;
  const json::View items =
      list.empty() ? json::View(*answer) : json::View(*answer).find(list).value_or(json::View());
  return listed(items, key).count(value) != 0;
}

// The recorded permission entries whose user (by login) or team (by name)
// the server lacks: the restore leaves them out and counts the folder's
// list failed. GET requests as the restore's, each person asked once.
void checkPermissionPeople(const PlannedRestore& p, const Manifest& manifest, RunTally& tally,
                           Count& checks) {
  std::map<std::string, std::optional<bool>> users, teams;
  for (const ManifestFolder& folder : manifest.Folders) {
    const std::string title = text::EscapeControls(folder.Title);
    for (const api::FolderPermission& entry : folder.Permissions) {
      if (tally.interrupted()) return;
      const bool user = !entry.UserLogin.empty();
      if (!user && entry.Team.empty()) continue;
      const std::string& name = user ? entry.UserLogin : entry.Team;
      auto [at, asked] = (user ? users : teams).try_emplace(name);
      if (p.empty) {
        at->second = false;
      } else if (asked) {
        at->second = user ? knows(p.run.grafana, api::lookUpOrgUsers(name), "the user " + name, "",
                                  "login", name, tally, checks)
                          : knows(p.run.grafana, api::searchTeams(name), "the team " + name,
                                  "teams", "name", name, tally, checks);
      }
      if (!at->second || *at->second) continue;
      logging::Printf(
          "check: restore from %s: folder %s: the permission entry of %s %s would be left out: the "
          "server has no %s of that %s",
          p.run.dir, title, user ? "user" : "team", text::EscapeControls(name),
          user ? "user" : "team", user ? "login" : "name");
      problem(tally, checks);
    }
  }
}

}  // namespace

std::set<std::string> checkRestoreContent(const conf::Config& config, const Grafana& grafana,
                                          bool empty, const Manifest& manifest,
                                          const std::string& dir, RunTally& tally, Count& checks) {
  std::set<std::string> failing;
  PlannedRestore p(grafana, *config.Restore, dir, config.SizeLimitMb, tally);
  p.empty = empty;
  p.width = requestWidth(config);
  p.run.recordedSources = knownSourcesOf(manifest.Datasources);
  if (!manifest.Dashboards.empty() || !manifest.LibraryPanels.empty() ||
      p.run.settings.Datasources) {
    if (empty) {
      p.run.targetSources.emplace();
    } else if (const auto sources =
                   getJson(grafana, api::listDatasources(), "the data sources", tally, checks)) {
      p.run.targetSources = readKnownSources(json::View(*sources).write()).value;
    }
  }
  if (p.run.targetSources) checkRecordedSources(p, tally, checks);
  checkLibraryPanels(p, manifest, tally, checks);
  for (const ManifestDashboard& d : manifest.Dashboards) {
    if (tally.interrupted()) return failing;
    const std::string title = text::EscapeControls(d.Title);
    platform::Result<json::Document> file = readBackedUpDashboard(p.run, d);
    // A file that cannot be read fails in the restore too; the check has
    // always left that to the run's own line.
    if (!file.ok()) continue;
    if (p.run.targetSources &&
        !checkFileReferences(p, "dashboard " + title, std::move(file.value), tally, checks))
      failing.insert(d.Uid);
  }
  if (config.Restore->Permissions) checkPermissionPeople(p, manifest, tally, checks);
  if (config.Restore->Alerting && manifest.Alerting)
    checkAlerting(p, *manifest.Alerting, tally, checks);
  return failing;
}

}  // namespace service
