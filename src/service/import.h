// The import modules: API keys, data sources, folders with their permission
// and dashboards, and the Chronograf registration.
#pragma once

#include <optional>
#include <string>

#include "conf/config.h"
#include "platform/http_client.h"
#include "platform/json.h"

namespace service {

// True when the module with this key runs for the -m text: an empty text
// selects every module, otherwise the key must occur in it, letter case
// significant.
bool moduleSelected(const std::string& modules, const std::string& key);

void addApiKeys(const conf::Config& config, http::Client& client, const std::string& modules);
void addDatasource(const conf::Config& config, http::Client& client, const std::string& modules);
void addFolder(const conf::Config& config, http::Client& client, const std::string& modules);
void addConnections(const conf::Config& config, http::Client& client, const std::string& modules);

// Posts every dashboard file of the folder's dashboard directory into it,
// with the connection settings of `config`.
void importDashboard(const conf::Folder& folder, http::Client& client, const conf::Config& config);

// The import body of one dashboard file: the file's title, panels,
// templating, tags, timezone, schemaVersion, refresh and time (null where
// missing), the folder uid, "import dashboard" and the overwrite choice.
std::string generateDashboardParams(const json::Value& contentMap, const std::string& folderUid,
                                    bool overwrite);

}  // namespace service
