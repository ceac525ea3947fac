#include <gtest/gtest.h>

#include "service/api/grafana.h"
#include "service/export/file_names.h"
#include "service/export/selection.h"

namespace {

using service::DashboardInfo;

TEST(ExportSelection, FolderAndDashboardLists) {
  const std::vector<DashboardInfo> infos = {
      {1, "d1", "A1", 1, "A", "dash-db"},   // dashboard in folder A
      {2, "d2", "B1", 2, "B", "dash-db"},   // in folder B
      {3, "d3", "root", 0, "", "dash-db"},  // no folder
      {4, "A", "Folder A", 0, "", "dash-folder"},
      {5, "d5", "x", 1, "A", "Dash-db"},   // type differs in case
      {6, "d6", "x", 1, "A", "dash-db "},  // trailing blank
      {7, "D1", "A1 upper", 1, "A", "dash-db"},
      {1, "d1", "A1", 1, "A", "dash-db"},  // listed twice
  };
  struct Case {
    std::optional<conf::Export> exp;
    std::vector<std::int64_t> want;  // ids selected, in order
  } cases[] = {
      {std::nullopt, {1, 2, 3, 7, 1}},
      {conf::Export{}, {1, 2, 3, 7, 1}},
      {conf::Export{{"A"}, {}, ""}, {1, 3, 7, 1}},
      {conf::Export{{}, {"d1", "d3"}, ""}, {1, 3, 1}},
      {conf::Export{{"A"}, {"d1", "d2", "d3"}, ""}, {1, 3, 1}},
      {conf::Export{{"B"}, {"d1"}, ""}, {}},
      {conf::Export{{"a"}, {}, ""}, {3}},
  };
  // The compact hits of the export and the backup take the same.
  service::SearchHits hits;
  hits.add(infos);
  for (const auto& c : cases) {
    std::vector<std::int64_t> got;
    for (const DashboardInfo* d : service::filterDashboard(c.exp, infos)) got.push_back(d->Id);
    EXPECT_EQ(got, c.want);
    std::vector<std::int64_t> compact;
    for (const std::uint32_t i : service::filterDashboard(c.exp, hits))
      compact.push_back(hits[i].id);
    EXPECT_EQ(compact, c.want);
  }
  EXPECT_FALSE(service::arrayContains({}, ""));
  EXPECT_TRUE(service::arrayContains({"", "x"}, ""));
  EXPECT_FALSE(service::arrayContains({"ab"}, "a"));
}

// The uids of the selection that the search does not hold, from records
// and from compact hits alike: a folder named by a folder hit or as the
// folder of any hit, a dashboard by any other hit.
TEST(ExportSelection, MissingSelections) {
  const std::vector<DashboardInfo> infos = {
      {1, "d1", "A1", 1, "A", "dash-db"},
      {2, "F", "Folder F", 0, "", "dash-folder"},
      {3, "d3", "x", 9, "G", "dash-db"},  // names folder G, which is not listed
      {4, "F2", "y", 0, "", "dash-db"},   // a dashboard: names no folder F2
  };
  service::SearchHits hits;
  hits.add(infos);
  const conf::Export selection{{"A", "F", "G", "F2", "nope", "A"}, {"d1", "F", "d3", "zz"}, ""};
  const std::vector<std::string> want = {"folder_uid F2", "folder_uid nope", "dashboard_uid F",
                                         "dashboard_uid zz"};
  for (const auto& missing : {service::missingSelections(selection, infos),
                              service::missingSelections(selection, hits)}) {
    std::vector<std::string> got;
    for (const service::MissingSelection& m : missing) got.push_back(m.member + " " + m.uid);
    EXPECT_EQ(got, want);
  }
}

TEST(ExportFileName, SafeTitlesStayAndUnsafeOnesAreMapped) {
  struct Case {
    std::string title;
    std::string want;
  } cases[] = {
      {"CPU Usage", "CPU Usage-1700000000.json"},
      {"", "-1700000000.json"},
      {"..", "..-1700000000.json"},
      {"-rf", "-rf-1700000000.json"},
      {"a/b", "a_b-1700000000.json"},
      {"../../etc/passwd", ".._.._etc_passwd-1700000000.json"},
      {"/", "_-1700000000.json"},
      {std::string("nul\0here", 8), "nul_here-1700000000.json"},
      {"日本語 <&>", "日本語 <&>-1700000000.json"},
      // Control characters, C1 ones (one "_" each) and stray bytes among them.
      {"x\n2026/12/17 finished\x1b]0;owned\a", "x_2026_12_17 finished_]0;owned_-1700000000.json"},
      {"tab\there\x7f", "tab_here_-1700000000.json"},
      {"a\xC2\x9B"
       "b\x9B"
       "c\xC2\xA0",
       "a_b_c\xC2\xA0-1700000000.json"},
  };
  for (const Case& c : cases) {
    service::UsedNames used;
    EXPECT_EQ(service::dashboardFileName(c.title, 1700000000, used), c.want);
  }
}

TEST(ExportFileName, SameNameInOneRunGetsANumber) {
  service::UsedNames used;
  EXPECT_EQ(service::dashboardFileName("T", 5, used), "T-5.json");
  EXPECT_EQ(service::dashboardFileName("T", 5, used), "T-5-2.json");
  EXPECT_EQ(service::dashboardFileName("T", 5, used), "T-5-3.json");
  EXPECT_EQ(service::dashboardFileName("T-5-2", 6, used), "T-5-2-6.json");
  EXPECT_EQ(service::dashboardFileName("T", 6, used), "T-6.json");
  // Names of earlier seconds still count: one that a later second makes
  // again, and the clock stepping back.
  EXPECT_EQ(service::dashboardFileName("T-7", 2, used), "T-7-2.json");
  EXPECT_EQ(service::dashboardFileName("T", 7, used), "T-7.json");
  EXPECT_EQ(service::dashboardFileName("T", 7, used), "T-7-3.json");
  EXPECT_EQ(service::dashboardFileName("T", 5, used), "T-5-4.json");
}

TEST(ExportFileName, LongTitlesAreCutAtACharacter) {
  service::UsedNames used;
  std::string title;
  for (int i = 0; i < 100; ++i) title += "é";  // 200 bytes
  title += std::string(100, 'x');
  std::string name = service::dashboardFileName(title, 1700000000, used);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("x-1700000000.json"));
  std::string second = service::dashboardFileName(title, 1700000000, used);
  EXPECT_LE(second.size(), 255u);
  EXPECT_TRUE(second.ends_with("-1700000000-2.json"));

  service::UsedNames used2;
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  std::string cut = service::dashboardFileName(accents, 1700000000, used2);
  EXPECT_LE(cut.size(), 255u);
  std::string stem = cut.substr(0, cut.size() - std::string("-1700000000.json").size());
  EXPECT_EQ(stem.size() % 2, 0u) << "cut inside a character";
}

TEST(UidSegment, EscapesWhatWouldChangeThePath) {
  struct Case {
    std::string uid, want;
  } cases[] = {
      {"cIBgcSjkk", "cIBgcSjkk"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"é", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(service::escapeSegment(c.uid), c.want) << c.uid;
}

}  // namespace
