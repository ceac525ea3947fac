// The server side of the check: Grafana's health, the user and
// organisation, what the import would meet and what the export would take;
// then Chronograf. GET requests only.
#include "service/check/check.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/search.h"
#include "service/export/selection.h"
#include "service/import/api_keys.h"
#include "service/import/datasources.h"
#include "service/request.h"

namespace service {
namespace {

std::string textMember(const json::View& object, std::string_view name) {
  const std::optional<json::View> v = object.find(name);
  if (!v) return {};
  if (v->kind() == json::Kind::String || v->kind() == json::Kind::Number) return v->text();
  return {};
}

// Each key as the import would make it without API keys: a service account
// of the key's name and a token; an account of that name already there
// makes the import fail.
void checkServiceAccounts(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                          Count& checks) {
  const auto found =
      getJson(grafana, api::searchServiceAccounts(), "the service accounts", tally, checks);
  if (!found) return;
  const std::optional<json::View> accounts = json::View(*found).find("serviceAccounts");
  for (const ApiKeyPlan& plan :
       planApiKeys(config, accounts ? listed(*accounts, "name") : std::set<std::string>())) {
    const conf::ApiKey& key = *plan.key;
    if (plan.nameTaken) {
      logging::Printf(
          "check: api key %s: service account %s exists already: the import would get a conflict",
          key.Name, key.Name);
      problem(tally, checks);
    } else {
      logging::Printf("check: api key %s would be added as a service account with a token",
                      key.Name);
      passed(tally, checks);
    }
  }
}

}  // namespace

std::optional<json::Document> answerJson(const api::Outcome& outcome, const std::string& path,
                                         std::string_view what, RunTally& tally, Count& checks) {
  const http::Result& result = outcome.result;
  if (tally.interrupted()) return std::nullopt;
  if (!outcome.ok) {
    const RespInfo info = getRespInfo(result);
    logging::Printf("check: cannot read %s (GET %s), err:%v, status:%s, message:%s",
                    std::string(what), path, logging::ErrorText(result.error), info.status,
                    info.message);
    problem(tally, checks);
    return std::nullopt;
  }
  platform::Result<json::Document> parsed = json::Document::Read(result.answer->body);
  if (!parsed.ok()) {
    logging::Printf("check: cannot read %s (GET %s): %v", std::string(what), path, parsed.error);
    problem(tally, checks);
    return std::nullopt;
  }
  return std::move(parsed.value);
}

std::optional<json::Document> getJson(const Grafana& grafana, const api::Endpoint& endpoint,
                                      std::string_view what, RunTally& tally, Count& checks) {
  return answerJson(grafana.send(endpoint), endpoint.path, what, tally, checks);
}

// The values of member `name` of each element of an array answer.
std::set<std::string> listed(const json::View& answer, std::string_view name) {
  std::set<std::string> out;
  for (const json::View item : answer.items()) out.insert(textMember(item, name));
  return out;
}

namespace {

// The tls member that mends a failed TLS handshake, when the error shows
// one: the server's certificate is not trusted, or, on an https address
// that was reached, the server may want a client certificate that the
// configuration does not give (how its refusal reads depends on when TLS
// 1.3 reports it).
const char* tlsHint(const conf::Config& config, std::string_view error) {
  const conf::Tls& tls = config.Tls;
  if (tls.InsecureSkipVerify) return nullptr;
  if (error.find("SSL certificate problem") != std::string_view::npos) {
    return tls.CaFile.empty()
               ? "the server's certificate is not trusted; tls.ca_file names the CA that signed it"
               : "the server's certificate is not signed by the CA of tls.ca_file";
  }
  const bool https = config.GrafanaAddr.rfind("https://", 0) == 0;
  constexpr std::string_view kNotReached[] = {
      "Could not resolve",  "Couldn't resolve", "Could not connect", "Couldn't connect",
      "Connection refused", "timed out",        "subject name",      "redirect"};
  for (const std::string_view cause : kNotReached) {
    if (error.find(cause) != std::string_view::npos) return nullptr;
  }
  if (https && tls.CertFile.empty()) {
    return "if the server asks for a client certificate, tls.cert_file and tls.key_file give it";
  }
  return nullptr;
}

}  // namespace

// Reachable, version, and whose credentials. False when the rest of the
// server checks cannot go on.
bool checkGrafana(const conf::Config& config, const Grafana& grafana, std::string& version,
                  RunTally& tally, Count& checks) {
  const http::Result health = grafana.send(api::health()).result;
  if (tally.interrupted()) return false;
  if (health.error) {
    logging::Printf("check: grafana %s is not reachable: %v", config.GrafanaAddr, *health.error);
    problem(tally, checks);
    if (const char* hint = tlsHint(config, *health.error)) {
      logging::Printf("check: warning: %v", std::string(hint));
    }
    return false;
  }
  const platform::Result<json::Document> parsed = json::Document::Read(health.answer->body);
  version = parsed.ok() ? textMember(json::View(parsed.value), "version") : std::string();
  logging::Printf("check: grafana %s answers, version %s", config.GrafanaAddr,
                  version.empty() ? std::string("unknown") : text::EscapeControls(version));
  passed(tally, checks);

  // Refused credentials end the server checks: every other answer would be
  // the same refusal.
  const api::Outcome userOutcome = grafana.send(api::signedInUser());
  const http::Result& user = userOutcome.result;
  if (tally.interrupted()) return false;
  if (user.answer && (user.answer->code == 401 || user.answer->code == 403)) {
    logging::Printf("check: grafana refused the credentials of user %s, status:%s",
                    config.GrafanaUser, text::EscapeControls(user.answer->status));
    problem(tally, checks);
    return false;
  }
  const auto org = getJson(grafana, api::currentOrg(), "the current organisation", tally, checks);
  if (userOutcome.ok && org) {
    const platform::Result<json::Document> who = json::Document::Read(user.answer->body);
    logging::Printf(
        "check: signed in as %s in organisation %s",
        text::EscapeControls(who.ok() ? textMember(json::View(who.value), "login") : std::string()),
        text::EscapeControls(textMember(json::View(*org), "name")));
    passed(tally, checks);
  } else if (!userOutcome.ok) {
    const RespInfo info = getRespInfo(user);
    logging::Printf("check: cannot read the signed-in user (GET /api/user), err:%v, status:%s",
                    logging::ErrorText(user.error), info.status);
    problem(tally, checks);
  }
  return !tally.interrupted();
}

void checkApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& version,
                  RunTally& tally, Count& checks) {
  const api::Endpoint endpoint = api::listApiKeys();
  const std::string& path = endpoint.path;
  const api::Outcome outcome = grafana.send(endpoint);
  const http::Result& result = outcome.result;
  if (tally.interrupted()) return;
  // The import falls back to service accounts when the key request answers
  // 410 or 404; servers from 11.3 on still list the old keys but make no
  // new ones, so their version tells it too.
  const bool listGone = api::apiKeysGone(result);
  if (listGone || ReadRelease(version).since(11, 3)) {
    if (listGone) {
      logging::Printf(
          "check: grafana has no API keys (GET %s, status:%s): the import would use service "
          "accounts",
          path, text::EscapeControls(result.answer->status));
    } else {
      logging::Printf(
          "check: grafana %s makes no new API keys: the import would use service accounts",
          text::EscapeControls(version));
    }
    checkServiceAccounts(config, grafana, tally, checks);
    return;
  }
  const auto keys = answerJson(outcome, path, "the API keys", tally, checks);
  if (!keys) return;
  for (const ApiKeyPlan& plan : planApiKeys(config, listed(json::View(*keys), "name"))) {
    const conf::ApiKey& key = *plan.key;
    if (plan.nameTaken) {
      logging::Printf("check: api key %s exists already: the import would get a conflict",
                      key.Name);
      problem(tally, checks);
    } else {
      logging::Printf("check: api key %s would be added", key.Name);
      passed(tally, checks);
    }
  }
}

void checkDatasources(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                      Count& checks) {
  const auto sources = getJson(grafana, api::listDatasources(), "the data sources", tally, checks);
  if (!sources) return;
  KnownDatasources known;
  for (const json::View item : json::View(*sources).items()) {
    const std::string name = textMember(item, "name");
    known.names.insert(name);
    if (const std::string uid = textMember(item, "uid"); !uid.empty())
      known.uids.emplace(uid, name);
  }
  for (const DatasourcePlan& plan : planDatasources(config, std::move(known))) {
    const std::string& name = plan.source->Name;
    if (plan.takenBy.empty()) {
      logging::Printf("check: data source %s would be added", name);
      passed(tally, checks);
    } else if (plan.uidTaken) {
      logging::Printf(
          "check: data source %s: uid %s is taken by data source %s: the import would get a "
          "conflict",
          name, *plan.source->Uid, text::EscapeControls(plan.takenBy));
      problem(tally, checks);
    } else {
      logging::Printf("check: data source %s exists already: the import would get a conflict",
                      name);
      problem(tally, checks);
    }
  }
}

// Every dashboard the search lists, all pages, each uid once; nothing when
// it fails.
std::optional<std::vector<DashboardInfo>> searchAll(const Grafana& grafana, RunTally& tally,
                                                    Count& checks) {
  const api::SearchListing listing = api::listDashboards(grafana);
  if (listing.interrupted) return std::nullopt;
  // A listing cut short is a failure to list, as a failed page is.
  if (listing.cut) {
    logSearchCut(listing.entries);
    problem(tally, checks);
    return std::nullopt;
  }
  if (listing.failedPage != 0) {
    const RespInfo info = getRespInfo(listing.failure);
    logging::Printf(
        "check: cannot list the dashboards (GET %s), err:%v, status:%s", listing.failedPath,
        listing.decodeError.empty() ? std::string(logging::ErrorText(listing.failure.error))
                                    : listing.decodeError,
        info.status);
    problem(tally, checks);
    return std::nullopt;
  }
  std::vector<const DashboardInfo*> all;
  for (const DashboardInfo& d : listing.hits) all.push_back(&d);
  std::vector<DashboardInfo> infos;
  for (const DashboardInfo* d : api::firstOfEachUid(all)) infos.push_back(*d);
  return infos;
}

void passed(RunTally& tally, Count& checks) {
  ++checks.total;
  tally.succeeded(checks);
}

void problem(RunTally& tally, Count& checks) {
  ++checks.total;
  tally.failed(checks);
}

std::size_t requestWidth(const conf::Config& config) {
  return static_cast<std::size_t>(std::max<std::int64_t>(config.Concurrency, 1));
}

}  // namespace service
