// The dashboard module: each configured folder, its Viewer permission (with
// the folder's other permissions kept when asked), then the dashboard files
// of its directory. Defined in folders.cpp and dashboard_files.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "conf/config.h"
#include "platform/fs.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// folders.cpp: records each item in `tally` and returns at once, without a
// line for the request under way, when the run is interrupted.
void addFolder(const conf::Config& config, const Grafana& grafana, const std::string& modules,
               RunTally& tally);

// dashboard_files.cpp: the dashboard files of one folder.

// The file `entry` of the folder's dashboard directory, as the import reads
// it: no link below the directory is followed, but for a link to a file
// inside it; one that leads outside sets `outside` and fails. A file of more
// than `sizeLimitMb` MiB fails unread.
platform::Result<std::string> readDashboardFile(const conf::Folder& folder,
                                                const fs::DirEntry& entry, std::int64_t sizeLimitMb,
                                                bool& outside);

// Byte for byte and case-sensitive; the name ".json" itself counts.
bool hasJsonSuffix(std::string_view name);

// Posts every dashboard file of the folder's dashboard directory into it,
// counting each file tried in `count`. A file of more than `sizeLimitMb`
// MiB fails unread.
void importDashboard(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                     RunTally& tally, Count& count);

}  // namespace service
