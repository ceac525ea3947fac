/*
 * Checks the piecewise manifest scan and walk against readManifest, which reads the same text
 * whole and serves as the reference. Manifest texts, either produced by writeManifest or written
 * by hand, are put into a temporary backup folder, scanned there, and then walked with the count
 * the scan returned. Dashboards are flattened to strings so that whole lists compare in order. The
 * remaining tests cover the other outcomes: texts and files the scan declines with nullopt, and
 * walks that end early or find a different number of entries than expected.
 */
#include "service/backup/manifest_stream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/run_binary.h"

namespace {

using service::ManifestDashboard;
using service::WalkEnd;

// Joins all seven fields, so a difference in any one of them fails the comparison and shows in the
// printed text.
std::string Line(const ManifestDashboard& d) {
  return d.Uid + "|" + d.Title + "|" + d.FolderUid + "|" + std::to_string(d.Version) + "|" +
         d.File + "|" + d.Schema + "|" + d.ApiVersion;
}

std::string BackupWith(const std::string& manifest) {
  const std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/manifest.json", manifest);
  return dir;
}

// Returns the dashboards handed over before the walk ended, whatever the ending, and puts that
// ending in `end`. The callback never stops the walk, so `end` can only be Done or Changed here.
std::vector<std::string> Walked(const std::string& dir, std::size_t expected, WalkEnd& end) {
  std::vector<std::string> lines;
  end = service::walkManifestDashboards(dir, 256, expected, [&](ManifestDashboard d) {
    lines.push_back(Line(d));
    return true;
  });
  return lines;
}

// A manifest as the backup writes it: dashboards sorted by uid.
std::string Written() {
  service::Manifest m;
  m.Time = "2026-01-31T23:59:59Z";
  m.ServerVersion = "11.3.0";
  m.Folders = {{"f", "Folder", "", {}}};
  // Listed b, a, c on purpose: writeManifest sorts them by uid. The "v2" entry makes the written
  // format "dashferry-backup/2", and the newline in "Three\n" has to survive escaping and reading
  // back.
  m.Dashboards = {{"b", "Two", "f", 3, "Folder/Two__b.json", "", ""},
                  {"a", "One", "", 1, "General/One__a.json", "v2", "dashboard.grafana.app/v2"},
                  {"c", "Three\n", "f", 1, "Folder/Three__c.json", "", ""}};
  m.Datasources = json::Document::Read(R"([{"uid":"p","name":"prom","type":"prometheus"}])").value;
  m.LibraryPanels = {{"lp", "Panel", 1, "f", "library/lp.json"}};
  // emplace() makes the optional present, without which the alerting member would not be written.
  m.Alerting.emplace().Policies = "alerting/policies.json";
  return service::writeManifest(m);
}

// The scan and the walk read what readManifest reads of the whole text:
// the other members, every dashboard in the manifest's order, the uids
// given twice.
TEST(ManifestStream, ReadsWhatTheWholeReadReads) {
  static const struct {
    std::string text;
    // Spelled out by hand, since readManifest does not report repeated uids. In the unsorted case
    // "a" after "b" triggers the second walk, whose sorted uids "", "", a, b, b, c give {"", "b"}.
    std::set<std::string> twice;
  } cases[] = {
      {Written(), {}},
      {json::Indent(Written()), {}},
      // Null entries hold no dashboard; members in any order and case;
      // entries' members in any case, the later of two.
      {R"({"dashboards":[null,{"UID":"x","uid":"y","file":"a.json","Version":2},null],)"
       R"("Format":"dashferry-backup/1","folders":[{"uid":"g"},null,{"uid":"f","UID":"e",)"
       R"("permissions":[null,{"role":"Viewer","permission":1}]}]})",
       {}},
      {R"({"format":"dashferry-backup/1","time":"t"})", {}},
      {R"({"format":"dashferry-backup/1","dashboards":[]})", {}},
      // Sorted: the duplicates come next to each other.
      {R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"},{"uid":"a"},{"uid":"b"},)"
       R"({"uid":"c"},{"uid":"c"},{"uid":"c"}]})",
       {"a", "c"}},
      // Edited by hand: out of order, one uid given twice far apart.
      {R"({"format":"dashferry-backup/1","dashboards":[{"uid":"b"},{"uid":"a"},{"uid":"c"},)"
       R"({"uid":"b"},{"uid":""},{"uid":""}]})",
       {"", "b"}},
  };
  for (const auto& c : cases) {
    const std::string dir = BackupWith(c.text);
    const platform::Result<service::Manifest> whole = service::readManifest(c.text);
    ASSERT_TRUE(whole.ok()) << whole.error;
    const std::optional<service::ManifestScan> scan = service::scanManifest(dir, 256);
    ASSERT_TRUE(scan.has_value()) << c.text;
    EXPECT_TRUE(scan->rest.Dashboards.empty());
    // Null entries count on neither side: the case with null, one object, null gives 1.
    EXPECT_EQ(scan->dashboards, whole.value.Dashboards.size()) << c.text;
    EXPECT_EQ(scan->uidsGivenTwice, c.twice) << c.text;

    WalkEnd end{};
    // The walk needs the scan's own count, as it reports Done only when exactly that many entries
    // come.
    const std::vector<std::string> walked = Walked(dir, scan->dashboards, end);
    EXPECT_EQ(end, WalkEnd::Done);
    std::vector<std::string> want;
    for (const ManifestDashboard& d : whole.value.Dashboards) want.push_back(Line(d));
    EXPECT_EQ(walked, want) << c.text;

    // Folder order is compared here because writeManifest sorts folders by uid and would hide a
    // difference. The hand-written case must keep g before e, where e is the later of two uid
    // members.
    std::vector<std::string> folders, wantFolders;
    for (const service::ManifestFolder& f : scan->rest.Folders) folders.push_back(f.Uid);
    for (const service::ManifestFolder& f : whole.value.Folders) wantFolders.push_back(f.Uid);
    EXPECT_EQ(folders, wantFolders) << c.text;

    // The scan leaves Dashboards empty, so the whole read's are put in before both are written
    // out. Equal texts then cover the remaining members too, such as permissions, alerting and
    // library panels.
    service::Manifest rest = scan->rest;
    rest.Dashboards = whole.value.Dashboards;
    EXPECT_EQ(service::writeManifest(rest), service::writeManifest(whole.value)) << c.text;
  }
}

// Whatever the walk does not take cleanly is left to the whole read, which
// words what is wrong; so are manifests it could take only by guessing.
TEST(ManifestStream, LeavesToTheWholeReadWhatItDoesNotTakeCleanly) {
  static const char* const texts[] = {
      "",
      "{",
      "[]",
      "\xEF\xBB\xBF{\"format\":\"dashferry-backup/1\"}",
      R"({"format":"dashferry-backup/1"} {})",
      R"({"folders":[],"dashboards":[]})",
      R"({"format":"dashferry-backup/3","dashboards":[]})",
      R"({"format":"dashferry-backup/1","dashboards":{}})",
      R"({"format":"dashferry-backup/1","dashboards":null})",
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"},7]})",
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"},{"version":1.5}]})",
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"},{"uid":"b}]})",
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"}],"folders":7})",
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"}],"folders":null})",
      R"({"format":"dashferry-backup/1","folders":[{"uid":"a"},7]})",
      R"({"format":"dashferry-backup/1","folders":[{"uid":"a","permissions":{}}]})",
      R"({"format":"dashferry-backup/1","folders":[{"uid":"a"}],"Folders":[]})",
      R"({"format":"dashferry-backup/1","folders":[],"folders":[{"uid":"a"}]})",
      // A member given twice, or one the reader takes for the dashboards.
      R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"}],"dashboards":[]})",
      R"({"format":"dashferry-backup/1","format":"dashferry-backup/1","dashboards":[]})",
      R"({"format":"dashferry-backup/1","dashboards":[],"Dashboards":[{"uid":"a"}]})",
      R"({"format":"dashferry-backup/1","dashboard\u0073":[{"uid":"a"}]})",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(service::scanManifest(BackupWith(text), 256).has_value()) << text;
  }
  // Unreadable: none, a link, above the limit.
  const std::string dir = testing_support::TempDir();
  EXPECT_FALSE(service::scanManifest(dir, 256).has_value());
  const std::string other = BackupWith(R"({"format":"dashferry-backup/1"})");
  // The link's target holds an acceptable manifest, so the refusal comes from the link and not
  // from the text.
  ASSERT_EQ(::symlink((other + "/manifest.json").c_str(), (dir + "/manifest.json").c_str()), 0);
  EXPECT_FALSE(service::scanManifest(dir, 256).has_value());
  // The 1,048,576 x's plus the JSON around them come to just over one megabyte, so a limit of 1
  // refuses the file and 2 takes it.
  const std::string large =
      BackupWith(R"({"format":"dashferry-backup/1","time":")" + std::string(1 << 20, 'x') + "\"}");
  EXPECT_FALSE(service::scanManifest(large, 1).has_value());
  EXPECT_TRUE(service::scanManifest(large, 2).has_value());
}

TEST(ManifestStream, AWalkStopsWhenAskedAndSaysWhenTheFileChanged) {
  const std::string dir = BackupWith(Written());
  std::size_t given = 0;
  // The callback returns true for the first dashboard and false for the second, so the third is
  // never handed over.
  EXPECT_EQ(
      service::walkManifestDashboards(dir, 256, 3, [&](ManifestDashboard) { return ++given < 2; }),
      WalkEnd::Stopped);
  EXPECT_EQ(given, 2u);

  WalkEnd end{};
  // Expecting 4 of 3 entries hands over all three and reports the shortfall at the end. Expecting
  // 2 counts the third entry but does not pass it on, so a caller never gets more than it
  // expected.
  EXPECT_EQ(Walked(dir, 4, end).size(), 3u);
  EXPECT_EQ(end, WalkEnd::Changed);
  EXPECT_EQ(Walked(dir, 2, end).size(), 2u);
  EXPECT_EQ(end, WalkEnd::Changed);
  // The entry 7 does not read as a dashboard, which ends the walk as Changed rather than Stopped,
  // since the callback did not ask for it. The entry before it has already been handed over by
  // then.
  testing_support::WriteFile(dir + "/manifest.json",
                             R"({"format":"dashferry-backup/1","dashboards":[{"uid":"a"},7]})");
  EXPECT_EQ(Walked(dir, 2, end).size(), 1u);
  EXPECT_EQ(end, WalkEnd::Changed);
}

}  // namespace
