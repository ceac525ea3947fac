// The API-key module: each configured key, one line each. When the server
// has no API-key endpoint (api::apiKeysGone) a service account with a token
// of the key's name stands for it. Defined in api_keys.cpp.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// What the import would meet with one key, in the order it sends them:
// Grafana refuses a key, or a service account, whose name another holds,
// including one that an earlier entry of the same run created.
struct ApiKeyPlan {
  const conf::ApiKey* key = nullptr;
  bool nameTaken = false;
};

// The import's keys against the names the server holds (`taken`: its API
// keys, or its service accounts on a server without keys).
std::vector<ApiKeyPlan> planApiKeys(const conf::Config& config, std::set<std::string> taken);

// Records each key in `tally` and returns at once, without a line for the
// request under way, when the run is interrupted.
void addApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally);

}  // namespace service
