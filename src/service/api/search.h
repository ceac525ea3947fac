// The dashboard search, page after page. Defined in search.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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

// Texts copied into the blocks of one arena: many small texts cost their
// bytes and not an allocation each, and stay where they are as more come.
class TextArena {
 public:
  // Room for `size` bytes, which live as long as the arena.
  char* take(std::size_t size);
  // `text` copied into the arena.
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockFree_ = 0;  // bytes left at the end of the last block
  char* blockEnd_ = nullptr;
};

// The hits of a search listing, held compactly for the export and the
// backup of a hundred thousand dashboards: the texts of every hit in blocks
// of one arena, each hit a small record that points into it, its folder and
// type shared with the other hits of both, and the hits' order by uid for
// the test of uids seen before. In listing order.
class SearchHits {
 public:
  // One hit; its texts live as long as the SearchHits.
  struct Hit {
    std::int64_t id = 0;
    std::int64_t folderId = 0;
    std::string_view uid;
    std::string_view title;
    std::string_view folderUid;
    std::string_view type;
    DashboardInfo info() const;
  };

  SearchHits() = default;
  SearchHits(SearchHits&&) = default;
  SearchHits& operator=(SearchHits&&) = default;

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Hit operator[](std::size_t i) const;
  // True when a hit of the type `type` has the uid `uid`.
  bool holds(std::string_view uid, std::string_view type) const;
  // True when some hit of `page` has a uid that no hit held has.
  bool bringsNewUid(const std::vector<DashboardInfo>& page) const;
  // Appends the hits of `page`, in order.
  void add(const std::vector<DashboardInfo>& page);
  // Every hit as a record of its own.
  std::vector<DashboardInfo> infos() const;
  // The numbers of `among` (in order) whose uid no earlier one of them has.
  std::vector<std::uint32_t> firstOfEachUid(const std::vector<std::uint32_t>& among) const;

 private:
  // What many hits share: their folder and type, held once for all of them.
  struct Place {
    std::int64_t folderId = 0;
    std::string_view folderUid;
    std::string_view type;
  };
  struct Record {
    const char* text = nullptr;  // uid, then title
    std::int64_t id = 0;
    std::uint32_t uidSize = 0;
    std::uint32_t titleSize = 0;
    std::uint32_t place = 0;  // in places_
  };
  std::string_view uidOf(std::uint32_t i) const;
  // The first of the hits of `uid` in byUid_, or where it would be.
  std::vector<std::uint32_t>::const_iterator firstByUid(std::string_view uid) const;
  bool holdsUid(std::string_view uid) const;
  const char* store(const DashboardInfo& d);
  std::uint32_t placeOf(const DashboardInfo& d);

  TextArena texts_;
  std::vector<Place> places_;
  // places_ by folderId, the folder uid's size, folder uid and type
  std::map<std::string, std::uint32_t> placeIndex_;
  // A deque grows without moving its records: no second copy while it grows.
  std::deque<Record> records_;
  std::vector<std::uint32_t> byUid_;  // hit numbers by uid, then number
};

namespace api {

// How a search listing ended.
struct SearchEnd {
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

// What the search gave, all pages together, and how it ended. Each page
// that came is there whole and in order: a page that overlaps an earlier
// one (items added meanwhile) repeats its hits.
struct SearchListing : SearchEnd {
  std::vector<DashboardInfo> hits;
};
struct CompactSearchListing : SearchEnd {
  SearchHits hits;
};

// Asks for the first page, then for the next while each one comes back
// full. A page that brings no uid not seen before means the server ignores
// the page number, so paging stops there. Each page is read and released
// before the next is asked for.
CompactSearchListing listSearchHits(const Grafana& grafana);
// The same listing, each hit a record of its own.
SearchListing listDashboards(const Grafana& grafana);

// The first hit of each uid, in order.
std::vector<const DashboardInfo*> firstOfEachUid(const std::vector<const DashboardInfo*>& hits);

}  // namespace api
}  // namespace service
