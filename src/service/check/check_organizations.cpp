// The check of a backup or restore of every organisation: which
// organisations the server lists (GET /api/orgs, a server administrator's),
// and how the restore would match the backup's with them by name.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/organizations.h"
#include "service/check/check.h"

namespace service {
namespace {

// The server's organisations; nothing after the problem line. Only a server
// administrator may list them: a refusal says so.
std::optional<std::vector<Organisation>> organisationsOf(const Grafana& grafana, RunTally& tally,
                                                         Count& checks) {
  const api::Endpoint endpoint = api::listOrganisations();
  const api::Outcome outcome = grafana.send(endpoint);
  // Tested before the answer is looked at, so that a request cut short by an interruption is not
  // counted as a problem of the server.
  if (tally.interrupted()) return std::nullopt;
  const http::Result& result = outcome.result;
  // `answer` is unset when no response came, so it is tested before its code. Failures other than
  // 401 and 403 go on to answerJson.
  if (result.answer && (result.answer->code == 401 || result.answer->code == 403)) {
    logging::Printf(
        "check: the organizations cannot be listed (GET %s, status:%s): every organization needs "
        "the Basic credentials of a server administrator",
        endpoint.path, text::EscapeControls(result.answer->status));
    problem(tally, checks);
    return std::nullopt;
  }
  const std::optional<json::Document> list =
      answerJson(outcome, endpoint.path, "the organizations", tally, checks);
  if (!list) return std::nullopt;
  // A body can be valid JSON and still not be a list, such as an object with a message, so the
  // kind is tested before the entries are read.
  if (json::View(*list).kind() != json::Kind::Array) {
    logging::Printf("check: cannot read the organizations (GET %s): the answer is no list",
                    endpoint.path);
    problem(tally, checks);
    return std::nullopt;
  }
  return readOrganisations(json::View(*list));
}

}  // namespace

void checkRestoreOrganisations(const conf::Restore& settings, const Grafana& grafana,
                               const std::string& dir, const Manifest& manifest, RunTally& tally,
                               Count& checks, const OrganisationCheck& checkOne) {
  // Listed once for the whole backup; each organization of the manifest is matched against this
  // same list.
  const std::optional<std::vector<Organisation>> existing = organisationsOf(grafana, tally, checks);
  if (!existing) return;
  for (const ManifestOrganization& org : manifest.Organizations) {
    // Asked again on each round, since `checkOne` may send requests of its own and the run can be
    // interrupted during them.
    if (tally.interrupted()) return;
    // Escaped for the log lines only; the match below takes the name as the manifest holds it.
    const std::string name = text::EscapeControls(org.Name);
    // With `dir` "/backup" and `Dir` "a" this gives "/backup/a", the folder `checkOne` gets and
    // where the organization's own manifest is read.
    const std::string orgDir = dir + "/" + org.Dir;
    const std::int64_t id = matchOrganisation(*existing, org.Name);
    // An id of 0 stands for no organization of that name on the target.
    if (id != 0) {
      logging::Printf("check: organization %s (id %v on the target) would be restored from %s:",
                      name, std::to_string(id), orgDir);
      passed(tally, checks);
      checkOne(grafana.inOrganisation(id), false, orgDir);
    } else if (settings.CreateOrganizations) {
      logging::Printf(
          "check: organization %s is not on the target and would be created, then restored from "
          "%s:",
          name, orgDir);
      passed(tally, checks);
      // There is no id to switch to yet, so `grafana` is passed as it is, and true tells
      // `checkOne` to foresee the restore against an empty organization instead of searching this
      // one.
      checkOne(grafana, true, orgDir);
    } else {
      logging::Printf(
          "check: organization %s is not on the target and would be skipped: "
          "restore.create_organizations is off",
          name);
      // Without create_organizations the content of this organization is not checked at all; the
      // loop goes on with the next.
      problem(tally, checks);
    }
  }
}

void checkBackupOrganisations(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                              Count& checks) {
  // Decided before any request: with a token the list is not asked for, and the check passes
  // because the token's own organization is still backed up.
  if (!config.GrafanaToken.empty()) {
    logging::Printf(
        "check: backup of every organization needs the Basic credentials of a server "
        "administrator; grafana_token acts in its own organization alone, which is backed up");
    passed(tally, checks);
    return;
  }
  const std::optional<std::vector<Organisation>> organisations =
      organisationsOf(grafana, tally, checks);
  // Any problem was counted where the listing failed, and an interrupted run counts none, so
  // nothing is added here.
  if (!organisations) return;
  for (const Organisation& org : *organisations) {
    logging::Printf("check: organization %s (id %v) would be backed up",
                    text::EscapeControls(org.name), std::to_string(org.id));
    // One passed check for each organization listed; an empty list prints nothing and adds none.
    passed(tally, checks);
  }
}

}  // namespace service
