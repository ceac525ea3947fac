#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "service/backup/backup_run.h"

namespace {

using service::DashboardToStage;
using service::ManifestDashboardItem;
using service::StagedDashboards;

struct Case {
  std::string uid;
  std::string title;
  std::string folderUid;
  std::string dir;
  std::string name;  // as the staging made it
  std::string schema;
  std::string apiVersion;
};

// Dashboards as the backup stages them: names that are "<title>__<uid>.json"
// and names that are not (a "/" in the title, a cut title), two folders of
// one directory name, and a uid that sorts before the others although it
// came last.
const std::vector<Case> kCases = {
    {"b", "Beta", "f1", "One", "Beta__b.json", "", ""},
    {"c", "A/B", "f1", "One", "A_B__c.json", "", ""},
    {"d", "Long title", "f2", "One", "Long__d.json", "v2", "dashboard.grafana.app/v2"},
    {"e", "Beta", "", "General", "Beta__e.json", "v1", "dashboard.grafana.app/v1"},
    {"a", "Zeta", "f1", "One", "Zeta__a.json", "", ""},
};

std::string temporary(std::size_t i) {
  return std::string(fs::kTemporaryPrefix) + "abcde" + std::to_string(i);
}

// Each case staged, its texts gone after the call (not `lasting`).
StagedDashboards staged() {
  StagedDashboards dashboards;
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    Case c = kCases[i];
    const std::string file = c.dir + "/" + c.name;
    const ManifestDashboardItem entry{c.uid, c.title,  c.folderUid, static_cast<std::int64_t>(i),
                                      {},    c.schema, c.apiVersion};
    dashboards.add({entry, false}, c.dir, file, temporary(i));
    c = {};  // the record holds copies
  }
  return dashboards;
}

TEST(StagedDashboards, GivesEachDashboardAsStagedInUidOrder) {
  const StagedDashboards dashboards = staged();
  ASSERT_EQ(dashboards.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    EXPECT_EQ(dashboards.fileOf(i), kCases[i].dir + "/" + kCases[i].name);
    EXPECT_EQ(dashboards.temporaryOf(i), temporary(i));
  }
  std::vector<std::string> uids;
  dashboards.byUid()([&](const ManifestDashboardItem& d) {
    const auto c =
        std::find_if(kCases.begin(), kCases.end(), [&](const Case& k) { return k.uid == d.Uid; });
    ASSERT_NE(c, kCases.end()) << d.Uid;
    EXPECT_EQ(d.Title, c->title);
    EXPECT_EQ(d.FolderUid, c->folderUid);
    EXPECT_EQ(d.Version, c - kCases.begin());
    EXPECT_EQ(d.File, c->dir + "/" + c->name);
    EXPECT_EQ(d.Schema, c->schema);
    EXPECT_EQ(d.ApiVersion, c->apiVersion);
    uids.emplace_back(d.Uid);
  });
  EXPECT_EQ(uids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(StagedDashboards, HoldsTheFilesItStagedAndNoOthers) {
  StagedDashboards dashboards = staged();
  for (const Case& c : kCases) EXPECT_TRUE(dashboards.holdsFile(c.dir + "/" + c.name)) << c.name;
  for (const std::string& other :
       std::vector<std::string>{"One/A/B__c.json", "One/Long title__d.json", "One", "Beta__b.json",
                                "General/Beta__b.json", "One/Beta__b.jso", "One/Beta__b.json2",
                                "One/" + temporary(0), ""}) {
    EXPECT_FALSE(dashboards.holdsFile(other)) << other;
  }
}

// Uid and title that live as long as the record, one after the other, are
// kept where they are.
TEST(StagedDashboards, KeepsLastingTextsWhereTheyAre) {
  const std::string hit = "uidTitle";
  const std::string_view uid = std::string_view(hit).substr(0, 3);
  const std::string_view title = std::string_view(hit).substr(3);
  StagedDashboards dashboards;
  dashboards.add({{uid, title, "", 1, {}, {}, {}}, true}, "General", "General/Title__uid.json",
                 temporary(0));
  dashboards.byUid()([&](const ManifestDashboardItem& d) {
    EXPECT_EQ(d.Uid.data(), hit.data());
    EXPECT_EQ(d.Title, "Title");
    EXPECT_EQ(d.File, "General/Title__uid.json");
  });
}

}  // namespace
