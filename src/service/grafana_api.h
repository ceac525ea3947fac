// The action dispatcher and the dashboard deletion, defined in
// grafana_api.cpp.
#pragma once

#include <string>

#include "conf/config.h"
#include "platform/http_client.h"

namespace service {

// Runs exactly one action: the deletion of `uid` when it is not empty, else
// the export when `action` is exactly "export", the read-only check when it
// is "check", else (empty or "import") the import modules in
// their fixed order (API keys, data sources, folders with their dashboards,
// Chronograf), each of which tests `modules` for itself. Every outcome is
// reported as log lines; nothing is returned.
void ImportGrafanaData(const conf::Config& config, http::Client& client, const std::string& action,
                       const std::string& modules, const std::string& uid);

// Deletes one dashboard by uid and writes exactly one line.
void DeleteGrafanaDashboard(const conf::Config& config, http::Client& client, const std::string& uid);

}  // namespace service
