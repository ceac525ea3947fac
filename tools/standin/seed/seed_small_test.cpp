// The small seed: its folder tree, where the dashboards land, and that it
// is the same on every run and stays clear of the other seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "grafana.h"
#include "options.h"
#include "seed.h"
#include "test_call.h"

namespace standin {
namespace {

// The result of ParseGeneration is dereferenced unchecked and error is dropped, so pass only
// version texts that it accepts.
GrafanaState StateOf(const std::string& version) {
  GrafanaState st;
  std::string error;
  st.options.generation = *ParseGeneration(version, error);
  return st;
}

// With fan-out f the tree holds f + f*f + f*f*f folders, where f is the rounded cube root of count
// / 100 and at least 1. For 2000 the root of 20 is 2.71, so f is 3; for 20000 the root of 200 is
// 5.85, so f is 6; for 5 it rounds to 0 and is raised to 1.
struct TreeCase {
  std::string version;
  std::int64_t count;
  std::size_t folders;  // three levels of the fan-out
  std::size_t deepest;  // folders above the deepest dashboards
};

TEST(SeedSmall, FoldersThreeDeepWhereTheReleaseNestsThem) {
  const TreeCase cases[] = {
      {"11.3", 2000, 3 + 9 + 27, 2},     // fan-out 3
      {"11.3", 20000, 6 + 36 + 216, 2},  // fan-out 6
      {"10.4", 2000, 3 + 9 + 27, 0},     // no nesting: every folder at the root
      {"11.3", 5, 3, 2},                 // a chain of one folder a level
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.version + " " + std::to_string(c.count));
    GrafanaState st = StateOf(c.version);
    const SeedSummary summary = SeedSmall(st, c.count);
    EXPECT_EQ(summary.dashboards, static_cast<std::size_t>(c.count));
    EXPECT_EQ(summary.folders, c.folders);
    EXPECT_EQ(st.folders.size(), c.folders);
    EXPECT_EQ(st.dashboards.size(), static_cast<std::size_t>(c.count));
    // Collecting titles in a set drops repeats, so an equal size proves that no two folders share
    // a title.
    std::set<std::string> folderTitles;
    for (const auto& [uid, f] : st.folders) folderTitles.insert(f.title);
    EXPECT_EQ(folderTitles.size(), c.folders);  // unique even at the root

    std::size_t general = 0;
    std::size_t deepest = 0;
    std::set<std::string> titles;
    for (const auto& [uid, d] : st.dashboards) {
      EXPECT_TRUE(titles.insert(d.title).second) << d.title;
      EXPECT_EQ(folderTitles.count(d.title), 0u) << d.title;
      if (d.folderUid.empty()) {
        ++general;
        continue;
      }
      const FolderRec* folder = FindFolder(st, d.folderUid);
      // ASSERT leaves the test on a null folder, which the next line would otherwise dereference.
      ASSERT_NE(folder, nullptr) << d.folderUid;
      // A folder at the third level has two ancestors; without nesting the same folder has none.
      deepest = std::max(deepest, Ancestors(st, *folder).size());
      EXPECT_LT(d.answer->size(), 2048u);  // small
    }
    // The last index of every twenty goes to the General folder, so 2000 gives 100 and a count of
    // 5 never reaches index 19.
    EXPECT_EQ(general, static_cast<std::size_t>(c.count / 20));
    EXPECT_EQ(deepest, c.deepest);
  }
}

TEST(SeedSmall, SameContentEveryRunBesideTheOtherSeeds) {
  GrafanaState a = StateOf("11.3");
  GrafanaState b = StateOf("11.3");
  // Only a gets the other seeds, and gets them first, so a small dashboard that depended on
  // existing content would differ from its twin in b.
  SeedTree(a);
  SeedContent(a, 30);
  SeedSmall(a, 300);
  SeedSmall(b, 300);
  // The 7 is the length of kDashboards in the tree seed. A uid shared between two seeds would make
  // the total fall short.
  EXPECT_EQ(a.dashboards.size(), 7u + 30 + 300);
  for (const auto& [uid, d] : b.dashboards) {
    ASSERT_TRUE(a.dashboards.count(uid)) << uid;
    const DashboardRec& other = a.dashboards.at(uid);
    EXPECT_EQ(d.title, other.title);
    EXPECT_EQ(d.folderUid, other.folderUid);
  }
  const DashboardRec& first = b.dashboards.at("small-000000");
  EXPECT_EQ(first.title, "Small board 000000");
  EXPECT_NE(first.answer->find(R"("uid":"small-000000")"), std::string::npos);
}

TEST(SeedSmall, ServedAsNestedFolders) {
  GrafanaState st = StateOf("11.3");
  SeedSmall(st, 2000);
  const Answer children = Call(st, "GET", "/api/folders?parentUid=small-f1-2");
  ASSERT_EQ(children.status, 200);
  // With 2000 dashboards the fan-out is 3, so small-f1-2 has a third child, while small-f1-3 is
  // its sibling and must not be listed.
  EXPECT_NE(children.body.find(R"("uid":"small-f1-2-3")"), std::string::npos);
  EXPECT_EQ(children.body.find(R"("uid":"small-f1-3")"), std::string::npos);
  const Answer board = Call(st, "GET", "/api/dashboards/uid/small-000001");
  ASSERT_EQ(board.status, 200);
  EXPECT_NE(board.bodyView().find(R"("title":"Small board 000001")"), std::string::npos);
  // Folder uids are collected depth first: small-f1, small-f1-1, small-f1-1-1 and so on. Dashboard
  // 1 therefore lands in the second of them.
  EXPECT_NE(board.bodyView().find(R"("folderUid":"small-f1-1")"), std::string::npos);
}

TEST(SeedSmall, TheOptionTakesUpToAMillion) {
  // argv needs writable characters, so the texts are held in local arrays and a string that live
  // until ParseOptions returns.
  const auto parse = [](const char* value, Options& options, std::string& error) {
    char program[] = "grafana-standin";
    char name[] = "--seed-small";
    std::string copy = value;
    char* argv[] = {program, name, copy.data()};
    return ParseOptions(3, argv, options, error);
  };
  Options options;
  std::string error;
  EXPECT_EQ(parse("100000", options, error), ParseOutcome::Run);
  EXPECT_EQ(options.seedSmall, 100000);
  EXPECT_EQ(parse("1000001", options, error), ParseOutcome::Error);
  EXPECT_EQ(error, "bad value for --seed-small: 1000001");
}

}  // namespace
}  // namespace standin
