// The API-key module: each configured key, one line each. When the server
// has no API-key endpoint (api::apiKeysGone) a service account with a token
// of the key's name stands for it. Defined in api_keys.cpp.
#pragma once

#include <string>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// Records each key in `tally` and returns at once, without a line for the
// request under way, when the run is interrupted.
void addApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally);

}  // namespace service
