#include "service/import/api_keys.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/fs.h"
#include "platform/json_document.h"
#include "platform/json_mask.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {
namespace {

// The outcome of the request that decides an API-key entry: its body and
// answer, and whether it counts as success.
struct KeyOutcome {
  std::string body;
  http::Result result;
  bool ok = false;
};

// The id of a created service account: a whole number in the answer's
// object; nothing when the answer holds none.
std::optional<std::int64_t> serviceAccountId(const http::Result& result) {
  if (!result.answer) return std::nullopt;
  const platform::Result<json::Document> doc = json::Document::Read(result.answer->body);
  const json::View answer(doc.value);
  if (!doc.ok() || !answer.isObject()) return std::nullopt;
  const std::optional<json::View> id = answer.find("id");
  if (!id || id->kind() != json::Kind::Number) return std::nullopt;
  const double n = id->number();
  if (n != std::floor(n) || n < -9.2e18 || n > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// Servers without API keys (Grafana 11.3 on) get a service account of the
// key's name and role, and a token of the same name, which stands for the
// key. The outcome is that of the request that failed, or of the token;
// nothing when the run was interrupted on the way.
std::optional<KeyOutcome> createServiceAccountToken(const Grafana& grafana, const conf::ApiKey& key,
                                                    const RunTally& tally) {
  KeyOutcome account;
  account.body = api::serviceAccountBody(key);
  api::Outcome created = grafana.send(api::createServiceAccount(), account.body);
  account.result = std::move(created.result);
  if (tally.interrupted()) return std::nullopt;
  const std::optional<std::int64_t> id =
      created.ok ? serviceAccountId(account.result) : std::nullopt;
  if (!id) return account;

  KeyOutcome token;
  token.body = api::serviceAccountTokenBody(key);
  api::Outcome made = grafana.send(api::createServiceAccountToken(*id), token.body);
  token.result = std::move(made.result);
  if (tally.interrupted()) return std::nullopt;
  token.ok = made.ok;
  return token;
}

// The new key (or token) in the answer that created it.
std::optional<std::string> newKey(const http::Result& result) {
  const platform::Result<json::Document> doc = json::Document::Read(result.answer->body);
  const json::View answer(doc.value);
  const std::optional<json::View> key =
      doc.ok() && answer.isObject() ? answer.find("key") : std::nullopt;
  if (!key || key->kind() != json::Kind::String) return std::nullopt;
  std::string text = key->text();
  if (text.empty()) return std::nullopt;
  return text;
}

// With token_file, the new key goes to that file, mode 0600, and the line
// shows "***" in its place. When the file cannot be written, the key exists
// nowhere else, so the line shows it whole and the entry counts as failed.
void saveKey(const conf::ApiKey& key, const http::Result& result, const RespInfo& info,
             RunTally& tally, Count& count) {
  const std::optional<std::string> secret = newKey(result);
  const platform::Status saved = secret ? fs::WriteSecretFileAtomic(key.TokenFile, *secret + "\n")
                                        : platform::Status{"the answer holds no key"};
  if (!saved.ok()) {
    logging::Printf(
        "add apikey %s success, but token_file %s was not written, err:%v; the key stays in this line, "
        "resp: %s",
        key.Name, key.TokenFile, saved.error, info.message);
    tally.failed(count);
    return;
  }
  constexpr std::array<std::string_view, 1> kKeyMember = {"key"};
  logging::Printf("add apikey %s success, resp: %s", key.Name,
                  json::MaskMembers(info.message, kKeyMember, kMask));
  tally.succeeded(count);
}

}  // namespace

std::vector<ApiKeyPlan> planApiKeys(const conf::Config& config, std::set<std::string> taken) {
  std::vector<ApiKeyPlan> plans;
  for (const conf::ApiKey& key : config.ApiKeys) {
    plans.push_back({&key, !taken.insert(key.Name).second});
  }
  return plans;
}

void addApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally) {
  if (!moduleSelected(modules, "apiKeys") || config.ApiKeys.empty()) return;
  Count& count = tally.open("adding API keys", "added", "API keys", config.ApiKeys.size());
  for (const ApiKeyPlan& plan : planApiKeys(config, {})) {
    if (tally.stopped()) return;
    const conf::ApiKey& key = *plan.key;
    KeyOutcome outcome;
    outcome.body = api::apiKeyBody(key);
    tally.sending("API key " + key.Name);
    api::Outcome sent = grafana.send(api::createApiKey(), outcome.body);
    outcome.result = std::move(sent.result);
    if (tally.interrupted()) return;
    outcome.ok = sent.ok;
    if (api::apiKeysGone(outcome.result)) {
      std::optional<KeyOutcome> replaced = createServiceAccountToken(grafana, key, tally);
      if (!replaced) return;
      outcome = std::move(*replaced);
    }
    const RespInfo info = getRespInfo(outcome.result);
    if (!outcome.ok) {
      logging::Printf("add apikey %s failed, params: %s, err:%v, status:%s, message:%s", key.Name,
                      outcome.body, logging::ErrorText(outcome.result.error), info.status,
                      info.message);
      api::nameTaken(outcome.result) ? tally.existing(count) : tally.failed(count);
      continue;
    }
    if (!key.TokenFile.empty()) {
      saveKey(key, outcome.result, info, tally, count);
      continue;
    }
    // The answer holds the new key itself; this line is how the operator
    // receives it, so it is shown whole.
    logging::Printf("add apikey %s success, resp: %s", key.Name, info.message);
    tally.succeeded(count);
  }
}

}  // namespace service
