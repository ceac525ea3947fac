// The export: search the server, select dashboards, write each to a file
// (the flat layout; the dispatcher hands the tree layout to the backup).
// Everything declared here is defined in export.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "conf/config.h"
#include "platform/http_client.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/api/search.h"
#include "service/tally.h"

namespace service {

// The search listing for an export or a backup, with every page: a failed
// page writes its line and counts as a failed step of `count`; nothing
// when the first page failed or the run was interrupted. A listing cut
// short at kMaxSearchHits writes its line and counts likewise; what came
// is returned.
std::optional<std::vector<DashboardInfo>> searchForExport(const Grafana& grafana, RunTally& tally,
                                                          Count& count);
// The line that says the search stopped at `hits` hits (kMaxSearchHits).
void logSearchCut(std::size_t hits);

// The flat export (layout "flat" or none) of the search hits that the
// selection takes, each dashboard recorded in `count`. Stops early, without
// a line for the request under way, when the run is interrupted.
void exportDashboard(const conf::Config& config, const Grafana& grafana,
                     const std::vector<DashboardInfo>& searchHits, RunTally& tally, Count& count);

// A selection the server does not hold fails the run without a line of its
// own (the export's lines stay as they are), so that a typo in folder_uid
// does not pass for an empty folder.
void countMissingSelections(const conf::Config& config,
                            const std::vector<DashboardInfo>& searchHits, RunTally& tally);

// The entries of type "dash-db" that pass the folder test (folder listed, or
// no folder list, or no folder) and the dashboard test (uid listed, or no
// dashboard list), in the order of `dashboardInfos`.
std::vector<const DashboardInfo*> filterDashboard(const std::optional<conf::Export>& exportConf,
                                                  const std::vector<DashboardInfo>& dashboardInfos);

// A folder_uid or dashboard_uid of the export's selection that the search
// answer does not hold: a typo, or an item deleted since the configuration
// was written.
struct MissingSelection {
  std::string member;  // "folder_uid" or "dashboard_uid"
  std::string uid;
};
std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const std::vector<DashboardInfo>& searchHits);

// True when some element equals `str` byte for byte.
bool arrayContains(const std::vector<std::string>& strArray, const std::string& str);

// The file name of one dashboard: the title with "/" and NUL replaced by "_"
// (so the file stays in the export folder), "-", the seconds, and ".json".
// A name already given out in this run (`usedNames`) gets "-2", "-3", ...
// before ".json", so that no dashboard replaces another one written by the
// same run. A title too long for the file system is cut at a character
// boundary.
std::string dashboardFileName(std::string_view title, std::time_t seconds,
                              std::set<std::string>& usedNames);

// `name` made safe as one file name: "/" and each control character (NUL
// among them; text::CharacterAt) replaced by "_", cut at a
// character boundary so that it and `suffix` fit in 255 bytes, then
// `suffix` appended.
std::string safeFileName(std::string_view name, std::string_view suffix);

// What the export writes for one dashboard answer: the writing of its
// "dashboard" member, or "null" when the answer is null or has none. The
// error is the reader's, or names the kind of an answer that is not an
// object.
[[nodiscard]] platform::Result<std::string> dashboardFileContent(std::string body);

// Fetches each dashboard and writes its file, in the order given. With
// config.Concurrency above 1, that many fetches are under way at once; the
// lines, files and names are those of one fetch at a time.
void exportDashboardToDisk(const conf::Config& config, const Grafana& grafana,
                           const std::vector<const DashboardInfo*>& dashboardInfos, RunTally& tally,
                           Count& count);

}  // namespace service
