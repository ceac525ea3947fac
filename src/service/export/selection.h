// The export's selection, shared by the flat export, the backup and the
// check: the search listing with its lines, the dashboards the export
// section selects, and the uids it names that the server does not hold.
// Defined in selection.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/api/search.h"
#include "service/tally.h"

namespace service {

// The search listing for an export or a backup, with every page: a failed
// page writes its line and counts as a failed step of `count`; nothing
// when the first page failed or the run was interrupted. A listing cut
// short at kMaxSearchHits writes its line and counts likewise; what came
// is returned.
std::optional<SearchHits> searchForExport(const Grafana& grafana, RunTally& tally, Count& count);
// The line that says the search stopped at `hits` hits (kMaxSearchHits).
void logSearchCut(std::size_t hits);

// A selection the server does not hold fails the run without a line of its
// own (the export's lines stay as they are), so that a typo in folder_uid
// does not pass for an empty folder.
void countMissingSelections(const conf::Config& config, const SearchHits& searchHits,
                            RunTally& tally);

// The entries of type "dash-db" that pass the folder test (folder listed, or
// no folder list, or no folder) and the dashboard test (uid listed, or no
// dashboard list), in the order of `dashboardInfos`.
std::vector<const DashboardInfo*> filterDashboard(const std::optional<conf::Export>& exportConf,
                                                  const std::vector<DashboardInfo>& dashboardInfos);
// The same test on compact hits: the numbers of the hits it takes, in order.
std::vector<std::uint32_t> filterDashboard(const std::optional<conf::Export>& exportConf,
                                           const SearchHits& hits);

// A folder_uid or dashboard_uid of the export's selection that the search
// answer does not hold: a typo, or an item deleted since the configuration
// was written.
struct MissingSelection {
  std::string member;  // "folder_uid" or "dashboard_uid"
  std::string uid;
};
std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const std::vector<DashboardInfo>& searchHits);
std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const SearchHits& searchHits);

// True when some element equals `str` byte for byte.
bool arrayContains(const std::vector<std::string>& strArray, std::string_view str);

}  // namespace service
