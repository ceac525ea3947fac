// The first two import modules: API keys and data sources. Each posts one
// request per configured entry and writes one line per entry.
#include "service/import.h"

#include <array>
#include <string_view>

#include "platform/json_mask.h"
#include "platform/log.h"
#include "service/request.h"

namespace service {
namespace {

// A data source's two password members. Servers up to Grafana 8 also echo
// them back in their answer, so both the body and the answer are masked
// before a line shows them.
constexpr std::array<std::string_view, 2> kDatasourceSecrets = {"password", "basicAuthPassword"};
constexpr std::string_view kMask = "***";

std::string maskSecrets(std::string_view jsonText) {
  return json::MaskMembers(jsonText, kDatasourceSecrets, kMask);
}

}  // namespace

bool moduleSelected(const std::string& modules, const std::string& key) {
  return modules.empty() || modules.find(key) != std::string::npos;
}

void addApiKeys(const conf::Config& config, http::Client& client, const std::string& modules,
                RunTally& tally) {
  if (!moduleSelected(modules, "apiKeys") || config.ApiKeys.empty()) return;
  Count& count = tally.open("adding API keys", "added", "API keys", config.ApiKeys.size());
  const Grafana grafana(config, client);
  const std::string url = grafana.url("/api/auth/keys");
  for (const conf::ApiKey& key : config.ApiKeys) {
    if (tally.interrupted()) return;
    const std::string body = conf::WriteApiKey(key);
    const http::Result result = grafana.post(url, body);
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!succeeded(result)) {
      logging::Printf("add apikey %s failed, params: %s, err:%v, status:%s, message:%s", key.Name,
                      body, logging::ErrorText(result.error), info.status, info.message);
      tally.failed(count);
      continue;
    }
    // The answer holds the new key itself; this line is how the operator
    // receives it, so it is shown whole.
    logging::Printf("add apikey %s success, resp: %s", key.Name, info.message);
    tally.succeeded(count);
  }
}

void addDatasource(const conf::Config& config, http::Client& client, const std::string& modules,
                   RunTally& tally) {
  if (!moduleSelected(modules, "datasource") || config.Datasource.empty()) return;
  Count& count = tally.open("adding data sources", "added", "data sources", config.Datasource.size());
  const Grafana grafana(config, client);
  const std::string url = grafana.url("/api/datasources");
  for (const conf::Datasource& datasource : config.Datasource) {
    if (tally.interrupted()) return;
    const std::string body = conf::WriteDatasource(datasource);
    const http::Result result = grafana.post(url, body);
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!succeeded(result)) {
      logging::Printf("add datasource %s failed, params: %s, err:%v, status:%s, message:%s",
                      datasource.Name, maskSecrets(body), logging::ErrorText(result.error),
                      info.status, maskSecrets(info.message));
      tally.failed(count);
      continue;
    }
    logging::Printf("add datasource %s success, resp: %s", datasource.Name, maskSecrets(info.message));
    tally.succeeded(count);
  }
}

}  // namespace service
