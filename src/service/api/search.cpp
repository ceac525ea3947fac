#include "service/api/search.h"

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

namespace api {

SearchListing listDashboards(const Grafana& grafana) {
  SearchListing listing;
  std::unordered_set<std::string> seen;
  for (int page = 1;; ++page) {
    if (listing.entries >= kMaxSearchHits) {
      listing.cut = true;
      return listing;
    }
    const Endpoint endpoint = searchPage(page);
    Outcome outcome = grafana.send(endpoint);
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
    outcome = {};
    listing.entries += entries;
    bool anyNew = false;
    for (const DashboardInfo& d : more) anyNew |= seen.insert(d.Uid).second;
    if (page > 1 && !anyNew) return listing;
    listing.hits.insert(listing.hits.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    // A first page of more hits than a page holds comes from a server that
    // pages nothing: there is nothing behind it.
    const bool full = page == 1 ? entries == kSearchPageSize : entries >= kSearchPageSize;
    if (!full) return listing;
  }
}

std::vector<const DashboardInfo*> firstOfEachUid(const std::vector<const DashboardInfo*>& hits) {
  std::vector<const DashboardInfo*> first;
  std::unordered_set<std::string> seen;
  for (const DashboardInfo* d : hits) {
    if (seen.insert(d->Uid).second) first.push_back(d);
  }
  return first;
}

}  // namespace api
}  // namespace service
