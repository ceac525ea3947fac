// The flat export (layout "flat" or none): each selected dashboard into a
// file of its own in export_path. The dispatcher hands the tree layout to
// the backup. Defined in export.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/api/search.h"
#include "service/tally.h"

namespace service {

// The flat export (layout "flat" or none) of the search hits that the
// selection takes, each dashboard recorded in `count`. Stops early, without
// a line for the request under way, when the run is interrupted.
void exportDashboard(const conf::Config& config, const Grafana& grafana,
                     const SearchHits& searchHits, RunTally& tally, Count& count);

// What the export writes for one dashboard answer: the writing of its
// "dashboard" member, or "null" when the answer is null or has none. The
// error is the reader's, or names the kind of an answer that is not an
// object.
[[nodiscard]] platform::Result<std::string> dashboardFileContent(std::string body);

// Fetches each dashboard of `selected` (numbers of hits) and writes its
// file, in the order given. With
// config.Concurrency above 1, that many fetches are under way at once; the
// lines, files and names are those of one fetch at a time.
void exportDashboardToDisk(const conf::Config& config, const Grafana& grafana,
                           const SearchHits& hits, const std::vector<std::uint32_t>& selected,
                           RunTally& tally, Count& count);

}  // namespace service
