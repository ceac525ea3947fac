// Every organisation of the server in one backup: each organisation's
// backup in a folder of its own, and a manifest above them that names each
// organisation, its id and its folder. The restore matches organisations
// by name, since ids differ from server to server.
#include "service/backup/organizations.h"

#include <ctime>
#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/backup.h"
#include "service/backup/backup_run.h"
#include "service/request.h"

namespace service {
namespace {

// Runs a backup or a restore once for each organisation, leaving the work itself to a callback
// from the caller. Both directions first ask the server for its organisations, and a failed answer
// ends them with one failed step. Each organisation then goes to the callback with a request
// object from inOrganisation, so that its requests act in that organisation. The RunTally is
// shared throughout: it is asked before each organisation whether to stop, and its failure total
// decides whether the backup's top manifest is written, which happens last.
std::string number(std::size_t n) { return std::to_string(n); }

// Writes the manifest that names the organisations' folders; false after
// its failure line.
bool writeTopManifest(const std::string& root, const Manifest& manifest, bool indent) {
  const std::string path = root + "/" + std::string(kManifestName);
  std::string text = writeManifest(manifest);
  if (indent) text = indented(std::move(text), "manifest " + path);
  platform::Result<std::string> staged = fs::StageFileBelow(root, std::string(kManifestName), text);
  // Starts from the staging error, so a failure of staging, commit or directory sync falls through
  // to the one failure line below. Each step runs only when the one before it succeeded.
  platform::Status done{staged.error};
  if (staged.ok()) done = fs::CommitFileBelow(root, std::string(kManifestName), staged.value);
  if (done.ok()) done = fs::SyncDirBelow(root, "");
  if (!done.ok()) {
    logging::Printf("write manifest fail, err:%s", done.error);
    return false;
  }
  logging::Printf("backup manifest %s success, organizations: %v", path,
                  number(manifest.Organizations.size()));
  return true;
}

}  // namespace

std::vector<Organisation> readOrganisations(const json::View& list) {
  std::vector<Organisation> out;
  for (const json::View& org : list.items()) {
    const std::optional<json::View> id = org.find("id");
    if (!id || id->kind() != json::Kind::Number) continue;
    out.push_back({static_cast<std::int64_t>(id->number()), json::MemberText(org, "name")});
  }
  return out;
}

std::int64_t matchOrganisation(const std::vector<Organisation>& existing, const std::string& name) {
  std::int64_t id = 0;
  for (const Organisation& org : existing) {
    // No break here, so the whole list is read: with ids 3 and 7 both named "ops", the result is
    // 7.
    if (org.name == name) id = org.id;
  }
  return id;
}

std::optional<std::vector<Organisation>> listOrganisations(const Grafana& grafana) {
  const api::Outcome outcome = grafana.send(api::listOrganisations());
  const ArrayAnswer answer = readArrayAnswer(outcome.result, outcome.ok);
  const json::View list(answer.document);
  // A failed request gives nullopt, while a server that lists no organisations gives an empty
  // vector. Callers count only the first as a failure.
  if (!answer.ok) {
    const RespInfo info = getRespInfo(outcome.result);
    logging::Printf("get organizations fail, err:%v, status:%s, message:%s", answer.error,
                    info.status, info.message);
    return std::nullopt;
  }
  return readOrganisations(list);
}

void backupEveryOrganisation(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                             Count& count, const OrganisationBackup& backUpOne) {
  // Tokens are bound to the organisation they were made in: the server
  // answers a header naming another one with 401.
  if (!config.GrafanaToken.empty()) {
    logging::Printf(
        "backup of every organization needs the Basic credentials of a server administrator; "
        "grafana_token acts in its own organization alone, which is backed up");
    backUpOne(config, grafana, count);
    return;
  }
  const std::optional<std::vector<Organisation>> organisations = listOrganisations(grafana);
  if (!organisations) {
    tally.failedStep(count);
    return;
  }
  const std::string root =
      config.Export->ExportPath.empty() ? fs::WorkingDirectory() : config.Export->ExportPath;
  (void)fs::MakeDirs(root);
  Manifest top;
  // Taken before the loop, so the manifest carries the time the backup began, not when its last
  // organisation was done.
  top.Time = logging::UtcTimestamp(std::time(nullptr));
  std::set<std::string> dirs;
  std::size_t failed = 0;
  bool first = true;
  for (const Organisation& org : *organisations) {
    if (tally.stopped()) return;
    // Two names may make one folder name ("a/b" and "a_b"): the later gets
    // its id.
    std::string dir = dirName(org.name, true);
    if (!dirs.insert(dir).second) {
      dir = dirName(org.name, true, "__" + std::to_string(org.id));
      // The name with the id is recorded too, so a later organisation whose plain folder name
      // equals it is caught by the insert above.
      dirs.insert(dir);
    }
    // Each organisation works from the caller's configuration with only the export folder and the
    // organisation id replaced.
    conf::Config one = config;
    one.Export->ExportPath = root + "/" + dir;
    one.GrafanaOrgId = org.id;
    logging::Printf("backup organization %s (id %v) into %s", text::EscapeControls(org.name),
                    std::to_string(org.id), one.Export->ExportPath);
    // The tally keeps one running total, so the difference around the call shows whether this
    // organisation failed. A rise from 3 to 8 adds one to `failed`, which counts organisations.
    const std::size_t failuresBefore = tally.failures();
    // The first organisation uses the count the caller already opened; each later one opens its
    // own.
    Count& orgCount = first ? count : tally.open("exporting", "exported", "dashboards", 0);
    first = false;
    backUpOne(one, grafana.inOrganisation(org.id), orgCount);
    if (tally.failures() != failuresBefore) ++failed;
    // Listed even after a failure. That does no harm, since a single failed organisation keeps the
    // manifest from being written at all.
    top.Organizations.push_back({org.id, org.name, dir});
  }
  // The loop asks only before an organisation starts, so an interrupt during the last one is
  // noticed here, before the manifest could be written.
  if (tally.interrupted()) return;
  if (failed != 0) {
    logging::Printf(
        "backup manifest %s not written, %v failures; an earlier manifest stays as it was",
        root + "/" + std::string(kManifestName), number(failed));
    return;
  }
  if (!writeTopManifest(root, top, config.Export->Indent)) tally.failedStep(count);
}

void restoreEveryOrganisation(const conf::Restore& settings, const Grafana& grafana,
                              const std::string& dir, const Manifest& manifest, RunTally& tally,
                              Count& count, const OrganisationRestore& restoreOne) {
  const std::optional<std::vector<Organisation>> existing = listOrganisations(grafana);
  if (!existing) {
    tally.failedStep(count);
    return;
  }
  for (const ManifestOrganization& org : manifest.Organizations) {
    if (tally.stopped()) return;
    // The escaped name is for log lines and the progress label only. Matching and the creation
    // body use org.Name as recorded, otherwise a name with control characters would not match its
    // organisation.
    const std::string name = text::EscapeControls(org.Name);
    std::int64_t id = matchOrganisation(*existing, org.Name);
    if (id == 0 && !settings.CreateOrganizations) {
      logging::Printf(
          "restore organization %s skipped, the server has no organization of that name and "
          "restore.create_organizations is off",
          name);
      // A skipped organisation counts as a failed step, so the run does not pass as whole, and the
      // loop goes on with the next one.
      tally.failedStep(count);
      continue;
    }
    if (id == 0) {
      json::Writer body;
      body.beginObject().key("name").string(org.Name).endObject();
      tally.sending("organization " + name);
      const api::Outcome outcome = grafana.send(api::createOrganisation(), body.str());
      platform::Result<json::Document> read;
      // The answer's body is read only after a successful request, as a failed one may have no
      // answer to dereference.
      if (outcome.ok) read = json::Document::Read(outcome.result.answer->body);
      const std::optional<json::View> made =
          read.ok() ? json::View(read.value).find("orgId") : std::nullopt;
      const RespInfo info = getRespInfo(outcome.result);
      // Success is judged by a numeric orgId in the answer, not by the status alone: without the
      // id there is no organisation to direct the restore to.
      if (!made || made->kind() != json::Kind::Number) {
        logging::Printf("restore organization %s create failed, err:%v, status:%s, message:%s",
                        name, logging::ErrorText(outcome.result.error), info.status, info.message);
        tally.failedStep(count);
        continue;
      }
      id = static_cast<std::int64_t>(made->number());
      logging::Printf("restore organization %s created, resp: %s", name, info.message);
    }
    logging::Printf("restore organization %s (id %v) from %s", name, std::to_string(id),
                    dir + "/" + org.Dir);
    // Matched and newly created organisations both arrive here with a nonzero id from the server,
    // not the id in the manifest. The callback in restore.cpp marks the folder as one
    // organisation's, so a manifest inside it that lists organisations does not lead back into
    // this function.
    restoreOne(dir + "/" + org.Dir, grafana.inOrganisation(id), id);
  }
}

}  // namespace service
