// The export: search the server, select dashboards, write each to a file.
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
#include "service/tally.h"

namespace service {

// One entry of the dashboard search answer.
struct DashboardInfo {
  std::int64_t Id = 0;        // id
  std::string Uid;            // uid
  std::string Title;          // title
  std::int64_t FolderId = 0;  // folderId
  std::string FolderUid;      // folderUid
  std::string Type;           // type
};

// Counts the selected dashboards in `tally` and stops early, without a line
// for the request under way, when the run is interrupted.
// Grafana answers a search without a limit with at most this many hits,
// folders included, and gives no sign that more exist: a full page may have
// more behind it.
inline constexpr std::size_t kSearchPageSize = 1000;
// The most search hits a run takes, all pages together: several times the
// largest real instances (about 100,000 dashboards and their folders), and
// a bound on the memory a server that keeps inventing new pages can take.
inline constexpr std::size_t kMaxSearchHits = 1000000;
// True when `hits` search hits have come back, so that no further page may
// be asked for; then it writes the line that says so.
bool searchBoundReached(std::size_t hits);

// Decodes a search answer into `out`; the error is the reader's. `entries`
// is set to the number of array elements in the answer.
[[nodiscard]] platform::Status decodeSearch(std::string_view body, std::vector<DashboardInfo>& out,
                                            std::size_t& entries);

void exportDashboard(const conf::Config& config, http::Client& client, RunTally& tally);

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
void exportDashboardToDisk(const conf::Config& config, http::Client& client,
                           const std::vector<const DashboardInfo*>& dashboardInfos, RunTally& tally,
                           Count& count);

}  // namespace service
