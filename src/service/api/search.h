// The dashboard search, page after page. Defined in search.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"
#include "service/api/grafana.h"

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

// Grafana answers a search without a limit with at most this many hits,
// folders included, and gives no sign that more exist: a full page may have
// more behind it.
inline constexpr std::size_t kSearchPageSize = 1000;
// The most search hits a run takes, all pages together: several times the
// largest real instances (about 100,000 dashboards and their folders), and
// a bound on the memory a server that keeps inventing new pages can take.
inline constexpr std::size_t kMaxSearchHits = 1000000;

// Decodes a search answer into `out`; the error is the reader's. `entries`
// is set to the number of array elements in the answer.
[[nodiscard]] platform::Status decodeSearch(std::string_view body, std::vector<DashboardInfo>& out,
                                            std::size_t& entries);

namespace api {

// What the search gave, all pages together, and how it ended.
struct SearchListing {
  // Each page that came, whole and in order: a page that overlaps an
  // earlier one (items added meanwhile) repeats its hits.
  std::vector<DashboardInfo> hits;
  std::size_t entries = 0;  // array elements of all pages
  // A signal asked the run to stop while a page was under way.
  bool interrupted = false;
  // kMaxSearchHits came back: the pages after them were not asked for.
  bool cut = false;
  // The page whose request or answer failed (its hits are not in `hits`,
  // nor those of later pages); 0 when none did.
  int failedPage = 0;
  std::string failedPath;   // the failed page's path
  http::Result failure;     // its exchange
  std::string decodeError;  // the reader's error when the exchange itself succeeded
};

// Asks for the first page, then for the next while each one comes back
// full. A page that brings no uid not seen before means the server ignores
// the page number, so paging stops there.
SearchListing listDashboards(const Grafana& grafana);

// The first hit of each uid, in order.
std::vector<const DashboardInfo*> firstOfEachUid(const std::vector<const DashboardInfo*>& hits);

}  // namespace api
}  // namespace service
