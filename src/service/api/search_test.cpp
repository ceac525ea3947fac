#include "service/api/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service::DashboardInfo;
using service::SearchHits;

std::vector<std::string> uidsOf(const SearchHits& hits, const std::vector<std::uint32_t>& which) {
  std::vector<std::string> uids;
  for (const std::uint32_t i : which) uids.emplace_back(hits[i].uid);
  return uids;
}

// Every hit comes back as it was added, page after page, whatever the size
// of its texts (one larger than a block of the arena among small ones).
TEST(SearchHits, HoldHitsAsAdded) {
  const std::string large(100000, 'L');
  const std::vector<std::vector<DashboardInfo>> pages = {
      {{1, "a", "Alpha", 7, "f1", "dash-db"}, {2, "f1", "Folder", 0, "", "dash-folder"}},
      {{3, "b", large, 7, "f1", "dash-db"}, {4, "", "", 0, "", ""}},
      {{5, "c", "Gamma \xE2\x9C\x93", -1, "f2", "dash-db"}},
  };
  SearchHits hits;
  std::vector<DashboardInfo> all;
  for (const auto& page : pages) {
    hits.add(page);
    all.insert(all.end(), page.begin(), page.end());
  }
  for (int i = 0; i < 3000; ++i) {
    const DashboardInfo d{i, "u" + std::to_string(i), std::string(40, 't'), 0, "f9", "dash-db"};
    hits.add({d});
    all.push_back(d);
  }
  ASSERT_EQ(hits.size(), all.size());
  const std::vector<DashboardInfo> back = hits.infos();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(back[i].Id, all[i].Id) << i;
    EXPECT_EQ(back[i].Uid, all[i].Uid) << i;
    EXPECT_EQ(back[i].Title, all[i].Title) << i;
    EXPECT_EQ(back[i].FolderId, all[i].FolderId) << i;
    EXPECT_EQ(back[i].FolderUid, all[i].FolderUid) << i;
    EXPECT_EQ(back[i].Type, all[i].Type) << i;
  }
}

// A page brings something new when one of its uids was not held before,
// a repeat within the page itself included.
TEST(SearchHits, NewUidsAndTheFirstOfEach) {
  SearchHits hits;
  hits.add({{1, "b", "", 0, "", "dash-db"}, {2, "a", "", 0, "", "dash-db"}});
  EXPECT_FALSE(hits.bringsNewUid({{9, "a", "", 0, "", "dash-db"}, {9, "b", "", 0, "", "x"}}));
  EXPECT_TRUE(hits.bringsNewUid({{9, "a", "", 0, "", "dash-db"}, {9, "c", "", 0, "", "x"}}));
  EXPECT_FALSE(hits.bringsNewUid({}));
  hits.add({{3, "a", "", 0, "", "dash-db"},
            {4, "c", "", 0, "", "dash-db"},
            {5, "c", "", 0, "", "dash-db"},
            {6, "b", "", 0, "", "dash-db"}});
  EXPECT_FALSE(hits.bringsNewUid({{9, "c", "", 0, "", "dash-db"}}));

  // Hits 0..5 have the uids b a a c c b.
  const struct {
    std::vector<std::uint32_t> among;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, {0, 1, 3}},
      // The first of the ones taken, not of all: a hit left out (another
      // type, another folder) does not hide a later one of its uid.
      {{2, 4, 5}, {2, 4, 5}},
      {{1, 2, 3}, {1, 3}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uidsOf(hits, hits.firstOfEachUid(c.among)), uidsOf(hits, c.want));
    EXPECT_EQ(hits.firstOfEachUid(c.among), c.want);
  }
}

// Pages in the order of their uids (as the App Platform lists them) and a
// page out of that order: each hit is found by its uid and type.
TEST(SearchHits, HoldAHitOfAUidAndType) {
  SearchHits hits;
  hits.add({{1, "a", "", 0, "", "dash-db"}, {2, "b", "", 0, "", "dash-db"}});
  hits.add({{3, "b", "", 0, "f", "dash-folder"}, {4, "d", "", 0, "", "dash-db"}});
  hits.add({{5, "c", "", 0, "", "dash-folder"}});
  const struct {
    std::string uid;
    std::string type;
    bool held;
  } cases[] = {
      {"a", "dash-db", true},      {"b", "dash-db", true},  {"b", "dash-folder", true},
      {"c", "dash-folder", true},  {"d", "dash-db", true},  {"c", "dash-db", false},
      {"a", "dash-folder", false}, {"e", "dash-db", false}, {"", "dash-db", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hits.holds(c.uid, c.type), c.held) << c.uid << " " << c.type;
  EXPECT_EQ(uidsOf(hits, hits.firstOfEachUid({0, 1, 2, 3, 4})),
            (std::vector<std::string>{"a", "b", "d", "c"}));
}

}  // namespace
