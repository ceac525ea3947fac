// The import modules: API keys, data sources, folders with their permission
// and dashboards, and the Chronograf registration. Each function below says
// in which file of src/service it is defined.
#pragma once

#include <optional>
#include <string>

#include "conf/config.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "service/api/chronograf.h"
#include "service/api/grafana.h"
#include "service/content/dashboard_body.h"
#include "service/request.h"
#include "service/tally.h"

namespace service {

struct Manifest;

// import.cpp: the module choice, API keys and data sources.

// True when the module with this key runs for the -m text: an empty text
// selects every module, otherwise the key must occur in it, letter case
// significant.
bool moduleSelected(const std::string& modules, const std::string& key);

// The keys of the import modules, in the order they run.
inline constexpr const char* kModuleKeys[] = {"apiKeys", "datasource", "dashboard", "restore",
                                              "connection"};

// True when the -m text selects at least one module.
bool anyModuleSelected(const std::string& modules);

// Each module records its items in `tally` and returns at once, without a
// line for the request under way, when the run is interrupted.
// When the server has no API-key endpoint (api::apiKeysGone) the import
// makes a service account with a token instead.
void addApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally);
void addDatasource(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                   RunTally& tally);

// folders.cpp: each folder, its Viewer permission (with the folder's other
// permissions kept when asked), then its dashboards.
void addFolder(const conf::Config& config, const Grafana& grafana, const std::string& modules,
               RunTally& tally);

// restore.cpp: a tree backup back onto the server, when the configuration
// has a "restore" member: the manifest's folders (parents first, with their
// uids), every dashboard with its uid into its folder, and, when asked, the
// folders' permission entries. One line per item and a closing count line.
void addRestore(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally);
// The uids that more than one folder, or more than one dashboard, of the
// manifest carries, for a line; empty when there are none. The restore
// refuses such a manifest.
std::string duplicateUids(const Manifest& manifest);

// connections.cpp: the Chronograf source and Kapacitor.
void addConnections(const conf::Config& config, const api::Chronograf& chronograf,
                    const std::string& modules, RunTally& tally);

// dashboard_import.cpp: the dashboard files of one folder.

// The file `entry` of the folder's dashboard directory, as the import reads
// it: no link below the directory is followed, but for a link to a file
// inside it; one that leads outside sets `outside` and fails. A file of more
// than `sizeLimitMb` MiB fails unread.
platform::Result<std::string> readDashboardFile(const conf::Folder& folder,
                                                const fs::DirEntry& entry, std::int64_t sizeLimitMb,
                                                bool& outside);

// Posts every dashboard file of the folder's dashboard directory into it,
// counting each file tried in `count`. A file of more than `sizeLimitMb`
// MiB fails unread.
void importDashboard(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                     RunTally& tally, Count& count);

}  // namespace service
