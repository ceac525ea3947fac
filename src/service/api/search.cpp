/*
 * Lists the dashboard search page by page and holds the hits compactly. listSearchHits fetches a
 * page, decodeSearch turns its body into records, and SearchHits::add copies their texts into the
 * arena and merges their numbers into byUid_. That index must stay sorted, as the lookups, the
 * choice of first hits and the test that ends paging on repeated pages all search or walk it.
 * listDashboards runs the same listing and copies the hits out as independent records.
 */
#include "service/api/search.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/interrupt.h"
#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/record.h"
#include "service/api/endpoints.h"

namespace service {

platform::Status decodeSearch(std::string_view body, std::vector<DashboardInfo>& out,
                              std::size_t& entries) {
  entries = 0;
  const platform::Result<json::Document> read = json::Document::Read(std::string(body));
  if (!read.ok()) return {read.error};
  const json::View answer(read.value);
  if (answer.isNull()) return {};
  json::RecordReader r;
  // Counted from the array itself, as listSearchHits judges by this number whether a page was
  // full.
  if (answer.kind() == json::Kind::Array) entries = answer.items().size();
  r.list<DashboardInfo>(answer, out, "search answer", [&](const json::View& v, DashboardInfo& d) {
    r.object(v,
             {
                 {"id", [&](const json::View& m) { r.integer(m, d.Id, "id"); }},
                 {"uid", [&](const json::View& m) { r.text(m, d.Uid, "uid"); }},
                 {"title", [&](const json::View& m) { r.text(m, d.Title, "title"); }},
                 {"folderId", [&](const json::View& m) { r.integer(m, d.FolderId, "folderId"); }},
                 {"folderUid", [&](const json::View& m) { r.text(m, d.FolderUid, "folderUid"); }},
                 {"type", [&](const json::View& m) { r.text(m, d.Type, "type"); }},
             },
             "DashboardInfo");
  });
  return {r.error()};
}

namespace {

// The arena's block: small texts share one, a larger one gets its own.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

// Copies the texts, so the result may outlive the SearchHits.
DashboardInfo SearchHits::Hit::info() const {
  return {id,       std::string(uid),       std::string(title),
          folderId, std::string(folderUid), std::string(type)};
}

SearchHits::Hit SearchHits::operator[](std::size_t i) const {
  const Record& r = records_[i];
  const Place& place = places_[r.place];
  // Uid and title lie end to end: "load-1" and "Load" are stored as "load-1Load" with sizes 6 and
  // 4.
  return {r.id,
          place.folderId,
          {r.text, r.uidSize},
          {r.text + r.uidSize, r.titleSize},
          place.folderUid,
          place.type};
}

std::string_view SearchHits::uidOf(std::uint32_t i) const {
  return {records_[i].text, records_[i].uidSize};
}

std::vector<std::uint32_t>::const_iterator SearchHits::firstByUid(std::string_view uid) const {
  // Among equal uids the lower number sorts first, so this finds the earliest listed hit.
  return std::lower_bound(byUid_.begin(), byUid_.end(), uid,
                          [&](std::uint32_t i, std::string_view u) { return uidOf(i) < u; });
}

bool SearchHits::holdsUid(std::string_view uid) const {
  const auto it = firstByUid(uid);
  return it != byUid_.end() && uidOf(*it) == uid;
}

bool SearchHits::holds(std::string_view uid, std::string_view type) const {
  // Hits of one uid may differ in type, so the whole run of equal uids is walked.
  for (auto it = firstByUid(uid); it != byUid_.end() && uidOf(*it) == uid; ++it) {
    if ((*this)[*it].type == type) return true;
  }
  return false;
}

bool SearchHits::bringsNewUid(const std::vector<DashboardInfo>& page) const {
  return std::any_of(page.begin(), page.end(),
                     [&](const DashboardInfo& d) { return !holdsUid(d.Uid); });
}

char* TextArena::take(std::size_t size) {
  if (size >= kBlockSize) {
    // A text larger than a block gets one of its own; the open block stays open.
    blocks_.push_back(std::make_unique<char[]>(size));
    // From here on the last of blocks_ need not be the open one, which is why blockEnd_ is kept
    // apart.
    return blocks_.back().get();
  }
  // What is left of the open block is given up: with 100 bytes free and 300 asked for, a new block
  // opens and keeps 65,236 free.
  if (size > blockFree_) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    blockEnd_ = blocks_.back().get() + kBlockSize;
    blockFree_ = kBlockSize;
  }
  char* at = blockEnd_ - blockFree_;
  blockFree_ -= size;
  return at;
}

std::string_view TextArena::keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = take(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

const char* SearchHits::store(const DashboardInfo& d) {
  char* at = texts_.take(d.Uid.size() + d.Title.size());
  std::memcpy(at, d.Uid.data(), d.Uid.size());
  std::memcpy(at + d.Uid.size(), d.Title.data(), d.Title.size());
  return at;
}

std::uint32_t SearchHits::placeOf(const DashboardInfo& d) {
  std::string key = std::to_string(d.FolderId);
  // The size keeps keys apart: folder uid "ab" with type "c" gives "7:2:abc" in folder 7, while
  // "a" with "bc" gives "7:1:abc".
  key.append(":").append(std::to_string(d.FolderUid.size())).append(":");
  key.append(d.FolderUid).append(d.Type);
  const auto [at, added] =
      placeIndex_.try_emplace(std::move(key), static_cast<std::uint32_t>(places_.size()));
  // The index entry took places_.size() as its value, so the new place must be appended right here
  // to land at that number.
  if (added) places_.push_back({d.FolderId, texts_.keep(d.FolderUid), texts_.keep(d.Type)});
  return at->second;
}

void SearchHits::add(const std::vector<DashboardInfo>& page) {
  const auto first = static_cast<std::uint32_t>(records_.size());
  for (const DashboardInfo& d : page) {
    records_.push_back({store(d), d.Id, static_cast<std::uint32_t>(d.Uid.size()),
                        static_cast<std::uint32_t>(d.Title.size()), placeOf(d)});
  }
  // The page's hits by uid, then number, merged into the order of all.
  const std::size_t before = byUid_.size();
  for (auto i = first; i < records_.size(); ++i) byUid_.push_back(i);
  const auto byUidThenNumber = [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view ua = uidOf(a), ub = uidOf(b);
    return ua != ub ? ua < ub : a < b;
  };
  // Taken after the appends, which may reallocate byUid_ and invalidate earlier iterators.
  const auto middle = byUid_.begin() + static_cast<std::ptrdiff_t>(before);
  std::sort(middle, byUid_.end(), byUidThenNumber);
  // Pages listed in the order of their uids (the App Platform lists by
  // name) follow the hits before them: no merge, which moves them all.
  if (middle != byUid_.begin() && middle != byUid_.end() &&
      byUidThenNumber(*(middle - 1), *middle)) {
    return;
  }
  // Both halves are sorted by now, as the merge requires.
  std::inplace_merge(byUid_.begin(), middle, byUid_.end(), byUidThenNumber);
}

std::vector<DashboardInfo> SearchHits::infos() const {
  std::vector<DashboardInfo> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.push_back((*this)[i].info());
  return all;
}

std::vector<std::uint32_t> SearchHits::firstOfEachUid(
    const std::vector<std::uint32_t>& among) const {
  // Indexed by hit number, so the numbers in `among` must be below size().
  std::vector<bool> in(size()), kept(size());
  for (const std::uint32_t i : among) in[i] = true;
  // Each uid's hits come together in byUid_, in listing order.
  bool found = false;
  // With uids b a a c c b, byUid_ is 1 2 3 4 0 5. For `among` 2, 4, 5 the hits 1, 3 and 0 are
  // passed over without setting `found`, so 2, 4 and 5 are all kept.
  for (std::size_t k = 0; k < byUid_.size(); ++k) {
    if (k == 0 || uidOf(byUid_[k - 1]) != uidOf(byUid_[k])) found = false;
    if (!found && in[byUid_[k]]) kept[byUid_[k]] = found = true;
  }
  std::vector<std::uint32_t> first;
  // A second pass over `among` gives its own order back, as the walk above went by uid.
  for (const std::uint32_t i : among) {
    if (kept[i]) first.push_back(i);
  }
  return first;
}

namespace api {

CompactSearchListing listSearchHits(const Grafana& grafana) {
  CompactSearchListing listing;
  for (int page = 1;; ++page) {
    // Checked between pages, so the last page taken may carry the count past the limit.
    if (listing.entries >= kMaxSearchHits) {
      listing.cut = true;
      return listing;
    }
    const Endpoint endpoint = searchPage(page);
    Outcome outcome = grafana.send(endpoint);
    // Tested before the outcome, so a request cut short by a signal is not reported as a failed
    // page.
    if (interrupt::Received() != 0) {
      listing.interrupted = true;
      return listing;
    }
    std::vector<DashboardInfo> more;
    std::size_t entries = 0;
    if (outcome.ok) {
      listing.decodeError = decodeSearch(outcome.result.answer->body, more, entries).error;
    }
    if (!outcome.ok || !listing.decodeError.empty()) {
      listing.failedPage = page;
      listing.failedPath = endpoint.path;
      listing.failure = std::move(outcome.result);
      return listing;
    }
    // Releases the answer before the hits are copied into the arena.
    outcome = {};
    listing.entries += entries;
    // Tested before add, so a repeated page is not stored, though its entries are counted.
    if (page > 1 && !listing.hits.bringsNewUid(more)) return listing;
    listing.hits.add(more);
    // A first page of more hits than a page holds comes from a server that
    // pages nothing: there is nothing behind it.
    const bool full = page == 1 ? entries == kSearchPageSize : entries >= kSearchPageSize;
    // A first page of 1000 entries leads to a second; one of 999 or 1500 ends the listing.
    if (!full) return listing;
  }
}

SearchListing listDashboards(const Grafana& grafana) {
  CompactSearchListing compact = listSearchHits(grafana);
  SearchListing listing;
  // Moves only the SearchEnd part, so compact.hits is still whole for the next line.
  static_cast<SearchEnd&>(listing) = std::move(compact);
  listing.hits = compact.hits.infos();
  return listing;
}

std::vector<const DashboardInfo*> firstOfEachUid(const std::vector<const DashboardInfo*>& hits) {
  std::vector<const DashboardInfo*> first;
  std::unordered_set<std::string> seen;
  for (const DashboardInfo* d : hits) {
    // The result holds the caller's own pointers, so the records must outlive it.
    if (seen.insert(d->Uid).second) first.push_back(d);
  }
  return first;
}

}  // namespace api
}  // namespace service
